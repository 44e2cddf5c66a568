/*
 * Collects figures into a pending path, fills, strokes, widens or clips with it, and paints
 * gradient shapes straight onto the canvas. A path is begun, given points by PolyDraw already
 * mapped to target space, ended, and then used up by a painting or clipping method. While no path
 * is open, PolyDraw strokes its figure at once.
 */
#include "metafile_device.h"

#include "metafile_device_detail.h"

#include <QLinearGradient>

#include <algorithm>
#include <cmath>

using namespace DeviceDetail;

void TMetafileDevice::BeginPath()
{
    pathOpen_ = true;
    path_ = QPainterPath();
    pathHasPoint_ = false;
}

void TMetafileDevice::EndPath()
{
    // The collected path stays in path_: ending it only stops the collecting, and a later fill,
    // stroke or clip still needs it.
    pathOpen_ = false;
}

void TMetafileDevice::CloseFigure()
{
    if (!Painting())
        return;
    if (pathOpen_ && PathRoom(1))
        path_.closeSubpath();
}

void TMetafileDevice::AbortPath()
{
    pathOpen_ = false;
    path_ = QPainterPath();
    pathHasPoint_ = false;
}

void TMetafileDevice::FillPath()
{
    // The copy is taken before AbortPath clears the member, so the pending path is used up even if
    // painting then stops early.
    QPainterPath path = path_;
    AbortPath();
    path.setFillRule(state_.fillRule);
    PaintTarget(path, true, false);
}

void TMetafileDevice::StrokePath()
{
    const QPainterPath path = path_;
    AbortPath();
    PaintTarget(path, false, true);
}

void TMetafileDevice::StrokeAndFillPath()
{
    QPainterPath path = path_;
    AbortPath();
    path.setFillRule(state_.fillRule);
    PaintTarget(path, true, true);
}

void TMetafileDevice::SelectClipPath(int mode)
{
    if (!Painting())
        return;
    QPainterPath path = path_;
    AbortPath();
    path.setFillRule(state_.fillRule);
    CombineClip(path, mode);
}

void TMetafileDevice::WidenPath()
{
    const QPen pen = TargetPen();
    if (!Painting() || pen.style() == Qt::NoPen || path_.isEmpty())
        return;
    // When no outline comes back, path_ keeps its unwidened shape.
    if (std::optional<QPainterPath> outline = geometry_.Widen(path_, pen))
        path_ = std::move(*outline);
}

void TMetafileDevice::PolyDraw(const QPolygonF &points, const QList<uint8_t> &types)
{
    if (!Painting())
        return;
    const QTransform t = LogicalToTarget();
    QPainterPath path(t.map(state_.current));
    for (qsizetype i = 0; i < points.size() && i < types.size(); ++i) {
        if ((i & 1023) == 1023 && !Tick())
            return;
        // Bit 0 asks for the figure to be closed and is masked off to get the kind: type 3 becomes
        // 2, a line, and then closes the figure.
        switch (types[i] & ~1) {
        case 6: path.moveTo(t.map(points[i])); break;
        case 2: path.lineTo(t.map(points[i])); break;
        case 4:
            if (i + 2 < points.size()) {
                path.cubicTo(t.map(points[i]), t.map(points[i + 1]), t.map(points[i + 2]));
                i += 2;
            }
            break;
        default: break;
        }
        if (types[i] & 1)
            path.closeSubpath();
    }
    if (!points.isEmpty())
        state_.current = points.last();
    if (pathOpen_) {
        // The extra element allows for the moveTo below, needed when path_ has no point yet.
        if (PathRoom(path.elementCount() + 1)) {
            if (!pathHasPoint_)
                path_.moveTo(path.elementAt(0));
            ContinueFigure(path_, path);
            pathHasPoint_ = true;
        }
    } else {
        PaintTarget(path, false, true);
    }
}

void TMetafileDevice::GradientFill(const QList<TVertex> &vertices,
                                   const QList<QList<uint32_t>> &shapes, uint32_t mode)
{
    if (!Painting())
        return;
    const QTransform t = LogicalToTarget();
    if (!ApplyClip())
        return;
    for (const QList<uint32_t> &shape : shapes) {
        if (!Tick())
            return;
        // A shape that names a vertex outside the list is skipped before its indices are used;
        // later shapes are still drawn.
        bool inside = true;
        for (uint32_t index : shape)
            inside = inside && index < uint32_t(vertices.size());
        if (!inside)
            continue;
        if (mode == 2 && shape.size() == 3) {
            QPolygonF triangle;
            // The triangle gets one flat colour, the mean of its corners: reds of 255, 0 and 0
            // give 85.
            int r = 0, g = 0, b = 0;
            for (uint32_t index : shape) {
                triangle << t.map(vertices[index].point);
                r += vertices[index].color.red();
                g += vertices[index].color.green();
                b += vertices[index].color.blue();
            }
            QPainterPath path;
            path.addPolygon(triangle);
            path.closeSubpath();
            const TPrice price = FillPrice(path);
            if (!budget_.Afford(OperationCost + price.cost))
                return;
            if (!canvas_.Fill(OperationCost + price.cost, price.antialiased, Tame(path),
                              QColor(r / 3, g / 3, b / 3)))
                return;
        } else if (mode < 2 && shape.size() == 2) {
            const TVertex &a = vertices[shape[0]], &b = vertices[shape[1]];
            QPainterPath box;
            // Normalizing lets the two corners come in any order, while the gradient still runs
            // from a to b, so the colours keep to their own sides.
            box.addRect(QRectF(a.point, b.point).normalized());
            // Mode 0 runs along x and mode 1 along y: for corners (0, 0) and (100, 50) the
            // gradient ends at (100, 0) or at (0, 50).
            const QPointF end =
                mode == 0 ? QPointF(b.point.x(), a.point.y()) : QPointF(a.point.x(), b.point.y());
            QLinearGradient gradient(t.map(a.point), t.map(end));
            gradient.setColorAt(0, a.color);
            gradient.setColorAt(1, b.color);
            const QPainterPath mapped = t.map(box);
            const TPrice price = FillPrice(mapped);
            if (!budget_.Afford(OperationCost + price.cost))
                return;
            if (!canvas_.Fill(OperationCost + price.cost, price.antialiased, Tame(mapped),
                              gradient))
                return;
        }
    }
}
