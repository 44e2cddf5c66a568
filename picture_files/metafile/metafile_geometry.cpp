#include "metafile_geometry.h"

#include "metafile_cost.h"
#include "metafile_limits.h"

#include <QPainterPathStroker>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace MetafileLimits;

namespace {

// Lengths of `path` from below and from above: the polygon through the points each
// element ends at (no flattening is shorter), and the polygon through every control
// point (no curve is longer).
struct TLengths {
    double low = 0, high = 0;
    // Segments of non-zero length: each gives an outline at least one element a side.
    int64_t segments = 0;
    int64_t subpaths = 0;
};

TLengths Lengths(const QPainterPath &path)
{
    TLengths lengths;
    QPointF last, lastOnCurve;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p(e.x, e.y);
        if (e.isMoveTo()) {
            last = lastOnCurve = p;
            ++lengths.subpaths;
            continue;
        }
        lengths.high += std::hypot(p.x() - last.x(), p.y() - last.y());
        last = p;
        // A curve ends at the last of its three points; the others are control points.
        const bool ends =
            e.isLineTo() || (i + 1 >= path.elementCount() ||
                             path.elementAt(i + 1).type != QPainterPath::CurveToDataElement);
        if (ends) {
            const double chord = std::hypot(p.x() - lastOnCurve.x(), p.y() - lastOnCurve.y());
            lengths.low += chord;
            if (chord > 0)
                ++lengths.segments;
            lastOnCurve = p;
        }
    }
    if (!std::isfinite(lengths.low))
        lengths.low = 1e300;
    if (!std::isfinite(lengths.high))
        lengths.high = 1e300;
    return lengths;
}

QPainterPath Box(const QRectF &rect)
{
    QPainterPath box;
    box.addRect(rect);
    box.setFillRule(Qt::WindingFill);
    return box;
}

// How far an outline reaches beyond its path: half the pen, or a miter's length.
double Reach(const QPen &pen)
{
    const double half = pen.widthF() / 2;
    return pen.joinStyle() == Qt::MiterJoin ? half * std::max(1.0, pen.miterLimit()) : half;
}

} // namespace

double TGeometry::Dashes(double length, const QList<qreal> &pattern, double unit)
{
    double period = 0;
    for (qreal d : pattern)
        period += d * unit;
    if (!(period > 0))
        return 0;
    // A pattern of dash and gap pairs; a dash of zero length is a dot, still a shape.
    return std::ceil(length / period) * double(std::max<qsizetype>(1, pattern.size() / 2));
}

bool TGeometry::Pay(int64_t work)
{
    paid_ = work;
    return budget_.Spend(work);
}

QPainterPath TGeometry::Made(QPainterPath path)
{
    if (TPaintCanvas::TWatch *watch = TPaintCanvas::Watching())
        watch->Built(paid_, path.elementCount());
    return path;
}

std::optional<QPainterPath> TGeometry::Widen(const QPainterPath &path, const QPen &pen)
{
    const double w = pen.widthF();
    const int64_t scan = MetafileCost::PerCombineSegment * int64_t(path.elementCount() + 1);
    if (path.elementCount() > MaxWidenedElements) {
        // Each element may become a dozen in the outline: a long path widens to its
        // bounding box, grown by the pen.
        if (!Pay(scan))
            return std::nullopt;
        return Made(Box(path.controlPointRect().adjusted(-w, -w, w, w)));
    }
    const TLengths lengths = Lengths(path);
    const bool dashed = pen.style() != Qt::SolidLine;
    const double unit = std::max(1.0, w);
    const double pairs = double(std::max<qsizetype>(1, pen.dashPattern().size() / 2));
    double period = 0;
    for (qreal d : pen.dashPattern())
        period += d * unit;
    // Every dash, and every segment of a solid pen, is at least an element on each side
    // of the outline; each figure may lose a period at its end. Past MaxClipElements the
    // outline could only become its bounding box, as a kept outline that long always did.
    const double fewest =
        dashed && period > 0
            ? 2 * pairs * std::max(0.0, std::floor(lengths.low / period) - double(lengths.subpaths))
            : 2 * double(lengths.segments);
    // Dashes along the control polygon, which no flattening passes, counted before one is
    // made; past a few times what an outline keeps, the box as well.
    const double most = dashed ? Dashes(lengths.high, pen.dashPattern(), unit) : 0;
    if (fewest > MaxClipElements || most > double(MaxWidenedDashes)) {
        if (!Pay(scan))
            return std::nullopt;
        return Made(
            Box(path.boundingRect().adjusted(-Reach(pen), -Reach(pen), Reach(pen), Reach(pen))));
    }
    if (!Pay(MetafileCost::PerWidenElement * int64_t(path.elementCount() + 1) +
             MetafileCost::PerDash * int64_t(most)))
        return std::nullopt;
    QPainterPathStroker stroker(pen);
    QPainterPath outline = stroker.createStroke(path);
    if (outline.elementCount() > MaxClipElements)
        outline = Box(outline.boundingRect());
    outline.setFillRule(Qt::WindingFill);
    return Made(outline);
}

std::optional<QPainterPath> TGeometry::Outline(const QPainterPath &piece, const QPen &solidPen)
{
    if (!Pay(MetafileCost::PerWidenElement * int64_t(piece.elementCount() + 1)))
        return std::nullopt;
    QPen solid = solidPen;
    solid.setStyle(Qt::SolidLine);
    QPainterPathStroker stroker(solid);
    QPainterPath outline = stroker.createStroke(piece);
    outline.setFillRule(Qt::WindingFill);
    return Made(outline);
}

std::optional<QPainterPath> TGeometry::Combine(const QPainterPath &current,
                                               const QPainterPath &area, int mode,
                                               const QPainterPath &base)
{
    // Each boolean operation is charged by the segments and crossings of its operands
    // (MetafileCost::CombineCost).
    const int64_t room = budget_.Room();
    const bool cut = MetafileCost::IsRectangle(current) || MetafileCost::IsRectangle(area);
    const auto general = [&] { return MetafileCost::CombineCost(current, area, false, room); };
    int64_t cost = MetafileCost::CombineCost(current, area, true, room);
    switch (mode) {
    case 1: cost += cut ? 0 : general(); break;
    case 2:
    case 4: cost += general(); break;
    case 3: cost += 3 * general(); break;
    default: break; // a cut to the picture's rectangle
    }
    if (!Pay(cost))
        return std::nullopt;
    switch (mode) {
    case 1: return Made(current.intersected(area));
    case 2: return Made(current.united(area).intersected(base));
    case 3:
        return Made(current.subtracted(area).united(area.subtracted(current)).intersected(base));
    case 4: return Made(current.subtracted(area));
    default: return Made(base.intersected(area));
    }
}

std::optional<QPainterPath> TGeometry::Cut(const QPainterPath &path, const QRectF &rect)
{
    QPainterPath box;
    box.addRect(rect);
    if (!Pay(MetafileCost::CombineCost(path, box, true, budget_.Room())))
        return std::nullopt;
    QPainterPath cut = path.intersected(box);
    cut.setFillRule(path.fillRule());
    return Made(cut);
}

std::optional<QPainterPath> TGeometry::Merge(const QList<QRect> &rects)
{
    // Merged in pairs, then pairs of pairs: each union walks both operands, and a region
    // of k rectangles holds at most k^2 / 4 + k, so the whole costs O(n^2) where one at
    // a time it would cost O(n^3).
    const int64_t n = rects.size();
    if (!Pay(MetafileCost::PerMergeStep * (n * n + n) + MetafileCost::PerCombineSegment * n))
        return std::nullopt;
    std::vector<QRegion> regions(rects.begin(), rects.end());
    while (regions.size() > 1) {
        std::vector<QRegion> merged;
        merged.reserve((regions.size() + 1) / 2);
        for (size_t i = 0; i + 1 < regions.size(); i += 2)
            merged.push_back(regions[i].united(regions[i + 1]));
        if (regions.size() % 2)
            merged.push_back(regions.back());
        regions = std::move(merged);
        budget_.Tick();
    }
    QPainterPath path;
    if (!regions.empty())
        path.addRegion(regions.front());
    return Made(path);
}
