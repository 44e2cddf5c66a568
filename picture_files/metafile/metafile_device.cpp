/*
 * Starts a playing: the constructor sizes the one budget that the canvas and geometry then charge,
 * and the device mapping can be set afterwards.
 */
#include "metafile_device.h"

#include "metafile_device_detail.h"

#include <algorithm>
#include <cmath>

using namespace DeviceDetail;

// Clamping the target's area to 0 through 2^40 happens in double, before the cast, so a huge area
// cannot overflow the byte allowance.
TMetafileDevice::TMetafileDevice(QPainter *painter, const QRectF &target, Mapping mapping)
    : budget_(painter ? PlayCpuNanoseconds : CheckCpuNanoseconds,
              KeptBytes + KeptBytesPerPixel * int64_t(std::clamp(target.width() * target.height(),
                                                                 0.0, double(int64_t(1) << 40)))),
      canvas_(painter, budget_), geometry_(budget_), target_(target), mapping_(mapping)
{}

TMetafileDevice::~TMetafileDevice() = default;

void TMetafileDevice::SetDeviceToTarget(const QTransform &deviceToTarget, double pixelsPerMmX,
                                        double pixelsPerMmY)
{
    deviceToTarget_ = deviceToTarget;
    pixelsPerMmX_ = pixelsPerMmX;
    pixelsPerMmY_ = pixelsPerMmY;
}
