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
    : canvas_(painter, budget_), target_(target), mapping_(mapping)
{}

TMetafileDevice::~TMetafileDevice() = default;

void TMetafileDevice::SetDeviceToTarget(const QTransform &deviceToTarget, double pixelsPerMmX,
                                        double pixelsPerMmY)
{
    deviceToTarget_ = deviceToTarget;
    pixelsPerMmX_ = pixelsPerMmX;
    pixelsPerMmY_ = pixelsPerMmY;
}
