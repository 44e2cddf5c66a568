/*
 * Turns the coordinates of metafile records into target pixels and keeps the settings that decide
 * how. The setters store window, viewport, map mode and world transform in state_, refusing zero
 * extents, unknown modes and world transforms that are not finite. LogicalToTarget multiplies the
 * chain afresh at each call, so a change holds for whatever is mapped after it. A point passes the
 * world transform first, then the page mapping, then deviceToTarget_; a placeable mapping goes
 * from the window straight to the target instead.
 */
#include "metafile_device.h"

#include "metafile_device_detail.h"

#include <algorithm>
#include <cmath>

using namespace DeviceDetail;

QTransform TMetafileDevice::PageToTarget() const
{
    const TDcState &s = state_;
    // A zero extent counts as 1, as the scales below divide by it.
    const double wx = s.windowExt.width() != 0 ? s.windowExt.width() : 1;
    const double wy = s.windowExt.height() != 0 ? s.windowExt.height() : 1;
    if (mapping_ == Mapping::Placeable) {
        // The records' window spans the whole picture, whatever the map mode says.
        return QTransform::fromTranslate(-s.windowOrg.x(), -s.windowOrg.y()) *
               QTransform::fromScale((target_.width()) / wx, (target_.height()) / wy) *
               QTransform::fromTranslate(target_.left(), target_.top());
    }
    double sx = 1, sy = 1;
    // The metric modes count y upwards, hence the minus: at 4 pixels a millimetre, 10 units of
    // MM_LOMETRIC are 4 pixels to the right or 4 up.
    auto metric = [&](double mmPerUnit) {
        sx = pixelsPerMmX_ * mmPerUnit;
        sy = -pixelsPerMmY_ * mmPerUnit;
    };
    switch (s.mapMode) {
    case 2: metric(0.1); break;         // MM_LOMETRIC
    case 3: metric(0.01); break;        // MM_HIMETRIC
    case 4: metric(0.254); break;       // MM_LOENGLISH
    case 5: metric(0.0254); break;      // MM_HIENGLISH
    case 6: metric(25.4 / 1440); break; // MM_TWIPS
    case 7:                             // MM_ISOTROPIC
    case 8: {                           // MM_ANISOTROPIC
        sx = s.viewportExt.width() / wx;
        sy = s.viewportExt.height() / wy;
        if (s.mapMode == 7) {
            // The smaller scale serves both axes and each keeps its sign: 2 and -3 become 2 and
            // -2.
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    }
    default: break; // MM_TEXT
    }
    // Qt applies the left factor first, so the window origin goes to zero before scaling and the
    // viewport origin is added in device units.
    return QTransform::fromTranslate(-s.windowOrg.x(), -s.windowOrg.y()) *
           QTransform::fromScale(sx, sy) *
           QTransform::fromTranslate(s.viewportOrg.x(), s.viewportOrg.y()) * deviceToTarget_;
}

QTransform TMetafileDevice::LogicalToTarget() const
{
    const QTransform t = state_.world * PageToTarget();
    // A product that overflowed collapses the drawing to one point instead of handing infinities
    // to the path code.
    return Finite(t) ? t : QTransform::fromScale(0, 0);
}

double TMetafileDevice::DeviceScale() const
{
    return Scale(deviceToTarget_);
}

void TMetafileDevice::SetMapMode(int mode)
{
    if (mode >= 1 && mode <= 8)
        state_.mapMode = mode;
}

void TMetafileDevice::SetWindowOrg(QPointF origin)
{
    state_.windowOrg = origin;
}

void TMetafileDevice::SetWindowExt(QSizeF extent)
{
    if (extent.width() != 0 && extent.height() != 0)
        state_.windowExt = extent;
}

void TMetafileDevice::SetViewportOrg(QPointF origin)
{
    state_.viewportOrg = origin;
}

void TMetafileDevice::SetViewportExt(QSizeF extent)
{
    if (extent.width() != 0 && extent.height() != 0)
        state_.viewportExt = extent;
}

void TMetafileDevice::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom)
{
    // A zero numerator gives a zero extent, which SetWindowExt refuses, so the old one stays.
    if (xDenom != 0 && yDenom != 0)
        SetWindowExt(QSizeF(state_.windowExt.width() * xNum / xDenom,
                            state_.windowExt.height() * yNum / yDenom));
}

void TMetafileDevice::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom != 0 && yDenom != 0)
        SetViewportExt(QSizeF(state_.viewportExt.width() * xNum / xDenom,
                              state_.viewportExt.height() * yNum / yDenom));
}

void TMetafileDevice::SetWorldTransform(const QTransform &transform)
{
    if (Finite(transform))
        state_.world = transform;
}

void TMetafileDevice::ModifyWorldTransform(const QTransform &transform, uint32_t mode)
{
    switch (mode) {
    case 1: state_.world = QTransform(); break;                 // MWT_IDENTITY
    // The left factor acts before the current world, the right one after it; a product that is not
    // finite leaves the world unchanged.
    case 2: SetWorldTransform(transform * state_.world); break; // MWT_LEFTMULTIPLY
    case 3: SetWorldTransform(state_.world * transform); break; // MWT_RIGHTMULTIPLY
    case 4: SetWorldTransform(transform); break;                // MWT_SET
    default: break;
    }
}
