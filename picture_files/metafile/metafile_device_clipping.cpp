#include "metafile_device.h"

#include "metafile_cost.h"
#include "metafile_device_detail.h"

#include <algorithm>
#include <cmath>

using namespace DeviceDetail;

namespace {

// GDI keeps a clip as a region of device pixels, a rectangle's edges rounded to the
// nearest pixel boundary, so a strip thinner than a pixel cuts nothing or a whole row.
// Files that clip to a shape by excluding it one logical row at a time (hundreds of
// strips) otherwise build a path past MaxClipElements, which Bounded replaces by its
// bounding box. Only upright rectangles are rounded; turned ones are cut as they are.
QPainterPath ClipRectangle(const QTransform &logicalToTarget, const QRectF &logical)
{
    QPainterPath path;
    if (logicalToTarget.type() > QTransform::TxScale) {
        path.addRect(logical.normalized());
        return logicalToTarget.map(path);
    }
    const QRectF r = logicalToTarget.mapRect(logical.normalized());
    path.addRect(QRectF(QPointF(std::round(r.left()), std::round(r.top())),
                        QPointF(std::round(r.right()), std::round(r.bottom()))));
    return path;
}

} // namespace

void TMetafileDevice::CombineClip(const QPainterPath &rawArea, int mode)
{
    // Only painting needs the clip; checking a file does not build it.
    if (!Painting() || mode < 1 || mode > 5)
        return;
    QPainterPath base;
    base.addRect(target_);
    const QPainterPath area = Bounded(rawArea);
    const QPainterPath &current = state_.clip ? *state_.clip : base;
    // Without a clip, every mode but RGN_DIFF takes the area within the picture. A
    // combination that cannot be paid for leaves the clip as it was.
    const int operation = !state_.clip && mode != 4 ? 5 : mode;
    if (!Spend(OperationCost))
        return;
    if (std::optional<QPainterPath> result = geometry_.Combine(current, area, operation, base))
        state_.clip = Bounded(*result);
}

void TMetafileDevice::IntersectClipRect(const QRectF &logical)
{
    if (!Painting())
        return;
    CombineClip(ClipRectangle(LogicalToTarget(), logical), 1);
}

void TMetafileDevice::ExcludeClipRect(const QRectF &logical)
{
    if (!Painting())
        return;
    const QPainterPath area = ClipRectangle(LogicalToTarget(), logical);
    // Excluding no pixel leaves the clip as it was, and costs no combination.
    if (area.boundingRect().isEmpty())
        return;
    CombineClip(area, 4);
}

void TMetafileDevice::OffsetClip(QPointF logicalOffset)
{
    if (!state_.clip)
        return;
    const QTransform t = LogicalToTarget();
    const QPointF shift = t.map(logicalOffset) - t.map(QPointF(0, 0));
    state_.clip->translate(shift);
}

void TMetafileDevice::ResetClip()
{
    state_.clip.reset();
}

QPainterPath TMetafileDevice::RegionPath(const QList<QRectF> &rects, bool outline) const
{
    // Regions are unions of rectangles in device pixels. The mapped rectangles are cut to
    // a margin around the target first, so that the integer region never meets coordinates
    // beyond its range.
    const QTransform t = mapping_ == Mapping::Placeable ? PageToTarget() : deviceToTarget_;
    const QRectF reach = target_.adjusted(-2, -2, 2, 2);
    QList<QRect> cut;
    for (qsizetype i = 0; i < rects.size() && i < MaxRegionRects; ++i) {
        if ((i & 1023) == 1023)
            geometry_.Tick();
        const QRectF mapped = t.mapRect(rects[i].normalized()).intersected(reach);
        if (!mapped.isEmpty())
            cut << mapped.toAlignedRect();
    }
    QPainterPath path;
    if (cut.size() <= MaxMergedRects) {
        // Each union costs time in the rectangles merged so far: MaxMergedRects bounds it.
        const std::optional<QPainterPath> merged = geometry_.Merge(cut);
        return merged ? Bounded(*merged) : path;
    }
    if (outline) {
        // More than any clip keeps apart (see Bounded): their bounding box.
        QRect box;
        for (const QRect &rect : cut)
            box |= rect;
        path.addRect(box);
        return path;
    }
    // Filled with the winding rule, overlapping rectangles paint their union once.
    path.setFillRule(Qt::WindingFill);
    for (const QRect &rect : cut)
        path.addRect(rect);
    return path;
}

void TMetafileDevice::SelectClipRegion(const QList<QRectF> &deviceRects, int mode)
{
    if (deviceRects.isEmpty()) {
        if (mode == 5)
            ResetClip();
        return;
    }
    // Only painting needs the clip; checking a file does not build it.
    if (!Painting())
        return;
    CombineClip(RegionPath(deviceRects, true), mode);
}

void TMetafileDevice::FillRegion(const QList<QRectF> &deviceRects, const TGdiBrush &brush)
{
    const std::optional<QPainter::CompositionMode> mix = Mix();
    if (!Painting() || deviceRects.isEmpty() || !mix || !ApplyClip())
        return;
    canvas_.SetMix(*mix);
    FillShape(RegionPath(deviceRects, false), Realised(brush));
    canvas_.SetMix(QPainter::CompositionMode_SourceOver);
}

void TMetafileDevice::FrameRegion(const QList<QRectF> &deviceRects, const TGdiBrush &brush,
                                  QSizeF logicalSize)
{
    const std::optional<QPainter::CompositionMode> mix = Mix();
    if (!Painting() || deviceRects.isEmpty() || brush.kind == TGdiBrush::Kind::Null || !mix ||
        !ApplyClip())
        return;
    const QTransform t = LogicalToTarget();
    const double width = std::clamp(
        Length(t.map(QPointF(logicalSize.width(), 0)) - t.map(QPointF(0, 0))), 1.0, MaxPenPixels);
    canvas_.SetMix(*mix);
    StrokeShape(RegionPath(deviceRects, true), QPen(Realised(brush).color, width));
    canvas_.SetMix(QPainter::CompositionMode_SourceOver);
}
