/*
 * Draws a metafile's bitmaps through the canvas, paid from the playing's budget. Both drawing
 * methods build one transform from source pixels to target, cut the source to the part that can
 * show, set the clip and hand the canvas the image with its price. Raster codes that need no
 * source fill the destination's outline instead and finish before the image is looked at. Nothing
 * is painted when checking, though DrawBitmap still records whether the destination is read.
 */
#include "metafile_device.h"

#include "gdi_records.h"
#include "metafile_cost.h"
#include "metafile_device_detail.h"

#include <algorithm>
#include <cmath>

using namespace DeviceDetail;

// The transform must be invertible, which both callers test first: Qt inverts a singular one to
// the identity, and the wrong pixels would be kept.
QRectF TMetafileDevice::VisibleSource(const QTransform &sourceToTarget, const QRectF &source) const
{
    // Only the source pixels that land near the target, whole, for the same reason as Tame.
    const QRectF wanted = sourceToTarget.inverted().mapRect(Reach());
    // Rounding outward plus one pixel leaves neighbours for smoothing at the edges: a wanted span
    // of 3.2 to 7.5 becomes 2 to 9.
    const QRectF aligned(QPointF(std::floor(wanted.left()) - 1, std::floor(wanted.top()) - 1),
                         QPointF(std::ceil(wanted.right()) + 1, std::ceil(wanted.bottom()) + 1));
    return source.intersected(aligned);
}

// Reducing 100 x 100 source pixels to 50 x 50 on the target costs 2 x 2500 + 1.5 x 10,000 =
// 20,000.
int64_t TMetafileDevice::ImageCost(const QTransform &sourceToTarget, const QRectF &visible) const
{
    const double target = Area(sourceToTarget.mapRect(visible), target_);
    const double source = visible.width() * visible.height();
    return int64_t(MetafileCost::PerScaledTargetPixel * target +
                   MetafileCost::PerSourcePixel * source);
}

void TMetafileDevice::DrawBitmap(const QRectF &destination, QImage image, const QRectF &rawSource,
                                 uint32_t rop)
{
    // Noted before the painting test, so that a checking run with a null painter learns it too.
    switch (rop) {
    case Rop::DstInvert:
    case Rop::PatInvert:
    case Rop::SrcAnd:
    case Rop::SrcPaint:
    case Rop::SrcInvert:
    case Rop::SrcErase:
    case Rop::NotSrcErase:
    case Rop::MergePaint: readsDestination_ = true; break;
    default: break;
    }
    if (!Painting())
        return;
    const QTransform t = LogicalToTarget();
    QPainterPath box;
    box.addRect(destination.normalized());
    const QPainterPath area = t.map(box);

    // The outline is cut by Tame only once its price is known to be affordable.
    auto fill = [&](const QBrush &brush, QPainter::CompositionMode mode) {
        if (!ApplyClip())
            return;
        const TPrice price = FillPrice(area);
        if (!budget_.Afford(price.cost))
            return;
        canvas_.Fill(price.cost, price.antialiased, Tame(area), brush, mode);
    };
    // These codes return here because a null image is valid for them; the test below would drop
    // them.
    switch (rop) {
    case Rop::Blackness: fill(Qt::black, QPainter::CompositionMode_SourceOver); return;
    case Rop::Whiteness: fill(Qt::white, QPainter::CompositionMode_SourceOver); return;
    case Rop::Nop: return;
    case Rop::DstInvert: fill(Qt::white, QPainter::RasterOp_NotDestination); return;
    case Rop::PatCopy:
        if (ApplyClip())
            FillShape(area, state_.brush);
        return;
    case Rop::PatInvert: fill(state_.brush.color, QPainter::RasterOp_SourceXorDestination); return;
    default: break;
    }
    if (image.isNull())
        return;
    // The part of the source outside the image is dropped, but the transform below keeps the raw
    // rectangle, so the remaining pixels stay in place.
    const QRectF source = rawSource.normalized().intersected(QRectF(image.rect()));
    if (source.isEmpty() || rawSource.width() == 0 || rawSource.height() == 0)
        return;

    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (rop) {
    case Rop::NotSrcCopy:
        // The whole image is charged, not just its visible part, since inversion touches every
        // pixel; the cast comes first so that the product is taken in 64 bits.
        if (!Spend(MetafileCost::PerPassPixel * int64_t(image.width()) * image.height()))
            return;
        image.invertPixels(); // in place: the device holds the only copy
        break;
    case Rop::SrcAnd: mode = QPainter::RasterOp_SourceAndDestination; break;
    case Rop::SrcPaint: mode = QPainter::RasterOp_SourceOrDestination; break;
    case Rop::SrcInvert: mode = QPainter::RasterOp_SourceXorDestination; break;
    case Rop::SrcErase: mode = QPainter::RasterOp_SourceAndNotDestination; break;
    case Rop::NotSrcErase: mode = QPainter::RasterOp_NotSourceAndNotDestination; break;
    case Rop::MergePaint: mode = QPainter::RasterOp_NotSourceOrDestination; break;
    default: break; // SRCCOPY and the rest: a plain copy
    }
    // Signs are kept so that negative extents mirror: with source x 20 and width -20 drawn to 0
    // through 40, pixel 5 moves to -15, then times -2 to 30.
    const QTransform place = QTransform::fromTranslate(-rawSource.x(), -rawSource.y()) *
                             QTransform::fromScale(destination.width() / rawSource.width(),
                                                   destination.height() / rawSource.height()) *
                             QTransform::fromTranslate(destination.x(), destination.y());
    const QTransform full = place * t;
    if (!Finite(full) || !full.isInvertible())
        return;
    // Tested before ApplyClip, which charges the operation, so a bitmap wholly out of reach costs
    // none of that.
    const QRectF visible = VisibleSource(full, source);
    if (visible.isEmpty())
        return;
    if (!ApplyClip())
        return;
    // Enlarged bitmaps keep their pixels sharp, as the Maker's pixel art needs; reduced
    // ones are smoothed.
    canvas_.DrawImage(ImageCost(full, visible), full, visible, image, mode, Scale(full) < 1);
}

void TMetafileDevice::AlphaBlend(const QRectF &destination, QImage image, const QRectF &rawSource,
                                 int constantAlpha)
{
    if (!Painting() || image.isNull() || rawSource.width() == 0 || rawSource.height() == 0)
        return;
    const QRectF source = rawSource.normalized().intersected(QRectF(image.rect()));
    if (source.isEmpty())
        return;
    const QTransform full = QTransform::fromTranslate(-rawSource.x(), -rawSource.y()) *
                            QTransform::fromScale(destination.width() / rawSource.width(),
                                                  destination.height() / rawSource.height()) *
                            QTransform::fromTranslate(destination.x(), destination.y()) *
                            LogicalToTarget();
    if (!Finite(full) || !full.isInvertible())
        return;
    const QRectF visible = VisibleSource(full, source);
    if (visible.isEmpty())
        return;
    if (!ApplyClip())
        return;
    // The opacity is clamped before scaling: 128 gives about 0.5, and 300 counts as 255, fully
    // opaque.
    canvas_.DrawImage(ImageCost(full, visible), full, visible, image,
                      QPainter::CompositionMode_SourceOver, Scale(full) < 1,
                      std::clamp(constantAlpha, 0, 255) / 255.0);
}
