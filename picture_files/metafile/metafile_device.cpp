#include "metafile_device.h"

#include "metafile_device_detail.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRegion>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

using namespace DeviceDetail;

TMetafileDevice::TMetafileDevice(QPainter *painter, const QRectF &target, Mapping mapping)
    : painter_(painter), target_(target), mapping_(mapping)
{
    if (painter_) {
        painter_->save();
        base_ = painter_->transform();
        if (painter_->hasClipping())
            callerClip_ = painter_->clipPath();
        painter_->setRenderHint(QPainter::Antialiasing);
        painter_->setRenderHint(QPainter::TextAntialiasing);
        painter_->setRenderHint(QPainter::SmoothPixmapTransform);
    }
}

TMetafileDevice::~TMetafileDevice()
{
    if (painter_)
        painter_->restore();
}

void TMetafileDevice::SetDeviceToTarget(const QTransform &deviceToTarget, double pixelsPerMmX,
                                        double pixelsPerMmY)
{
    deviceToTarget_ = deviceToTarget;
    pixelsPerMmX_ = pixelsPerMmX;
    pixelsPerMmY_ = pixelsPerMmY;
}
