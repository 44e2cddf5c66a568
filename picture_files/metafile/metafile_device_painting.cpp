/*
 * Draws the records' lines, curves and shapes onto canvas_, or gathers them in path_ while a path
 * is open. Shapes are built in logical units, mapped by LogicalToTarget and passed to PaintTarget,
 * which applies the clip, sets the raster operation, fills and then strokes. FillShape and
 * StrokeShape price the work first and drop antialiasing when it costs too much, and geometry far
 * outside the picture is cut away before it reaches the painter. The current position stays in
 * state_ in logical units, whereas path_ holds target coordinates, so a later change of mapping
 * does not move what was already gathered.
 */
#include "metafile_device.h"

#include "metafile_cost.h"
#include "metafile_device_detail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

using namespace DeviceDetail;

namespace {

// The part of the segment a-b inside `box` (Liang-Barsky); false when none is.
bool CutSegment(QPointF &a, QPointF &b, const QRectF &box)
{
    // t0 and t1 bound the visible part as fractions of the segment. From (-10,5) to (10,5) in a
    // box from 0 to 8 both ways, the left edge raises t0 to 0.5 and the right one lowers t1 to
    // 0.9, leaving (0,5) to (8,5).
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - box.left(), box.right() - a.x(), a.y() - box.top(),
                         box.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge, the segment is either wholly beyond it or not limited by it, and
        // dividing would fail.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    // Equal bounds still count: a segment that touches the box in one point is kept as that point.
    if (!(t0 <= t1))
        return false;
    const QPointF from = a;
    a = from + QPointF(dx, dy) * t0;
    b = from + QPointF(dx, dy) * t1;
    return true;
}

// A thin pen's piece cut to `box`: one piece a visible run, each dashed from where the
// whole line would be at its start.
void CutThinStroke(const QPainterPath &piece, const QRectF &box, const QPen &pen, double dashLength,
                   const std::function<void(const TPaintCanvas::TStrokePiece &)> &out)
{
    // Qt measures dashes in pen widths, taking thin pens as one pixel wide; the lengths here are
    // in pixels.
    const double unit = std::max(1.0, pen.widthF());
    const double offset = pen.dashOffset() * unit;
    // Curves come out as short straight segments, and each subpath starts its dashes anew.
    for (const QPolygonF &polygon : piece.toSubpathPolygons()) {
        double travelled = 0;
        TPaintCanvas::TStrokePiece run{QPainterPath(), pen, false};
        bool open = false;
        const auto flush = [&] {
            if (open)
                out(run);
            open = false;
        };
        for (qsizetype i = 1; i < polygon.size(); ++i) {
            QPointF a = polygon[i - 1], b = polygon[i];
            const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
            // Such a length must not reach `travelled`, or every later dash offset of this subpath
            // would be lost.
            if (!std::isfinite(length)) {
                flush();
                continue;
            }
            const QPointF start = a;
            if (!CutSegment(a, b, box)) {
                flush();
                // Hidden segments still use up dashes, so their length counts.
                travelled += length;
                continue;
            }
            // A run goes on only while the cut segment starts where the last one ended; a line
            // that left the box and came back elsewhere starts a new run.
            if (!open || run.path.currentPosition() != a) {
                flush();
                run.path = QPainterPath(a);
                if (dashLength > 0) {
                    // The distance from the subpath's start to the entry point sets the phase:
                    // with dashes repeating every 24 pixels, 100 travelled and 10 more to the box,
                    // the run starts 14 pixels into the pattern.
                    const double at = offset + travelled + QLineF(start, a).length();
                    run.pen.setDashOffset(std::fmod(at, dashLength) / unit);
                }
                open = true;
            }
            run.path.lineTo(b);
            travelled += length;
        }
        flush();
    }
}

} // namespace

// Builds the Qt pen for the selected one, in target pixels. A cosmetic or zero-width pen is one
// pixel wide; others scale by the square root of the mapping's area factor, so a width of 3 under
// scales of 2 and 8 becomes 12 before the clamp.
QPen TMetafileDevice::TargetPen() const
{
    const TGdiPen &p = state_.pen;
    if (!p.visible || p.style == 5 || state_.rop2 == 11) // PS_NULL, R2_NOP
        return QPen(Qt::NoPen);
    double width = 1;
    if (!p.cosmetic && p.width > 0)
        width = p.width * Scale(LogicalToTarget());
    width = std::clamp(width, 1.0, MaxPenPixels);
    QPen pen(p.color, width, Qt::SolidLine, p.cap, p.join);
    pen.setMiterLimit(std::clamp(state_.miterLimit, 1.0, 100.0));
    // Dash lengths are in pen widths: {3, 1} on a pen 10 pixels wide draws 30 and skips 10. Thin
    // pens need the longer patterns to keep their gaps visible.
    QList<qreal> dashes;
    const bool thin = width <= ThinDashPenPixels;
    switch (p.style) {
    case 1: dashes = thin ? QList<qreal>{18, 6} : QList<qreal>{3, 1}; break;
    case 2:
    case 8: dashes = thin ? QList<qreal>{3, 3} : QList<qreal>{1, 1}; break;
    case 3: dashes = thin ? QList<qreal>{9, 6, 3, 6} : QList<qreal>{3, 1, 1, 1}; break;
    case 4: dashes = thin ? QList<qreal>{9, 3, 3, 3, 3, 3} : QList<qreal>{3, 1, 1, 1, 1, 1}; break;
    default: break;
    }
    if (!dashes.isEmpty()) {
        // Square or round caps would lengthen each dash at both ends and eat into the short gaps.
        if (thin)
            pen.setCapStyle(Qt::FlatCap);
        // Setting a pattern also changes the pen's style from SolidLine, which is how StrokeShape
        // knows the pen is dashed.
        pen.setDashPattern(dashes);
    }
    return pen;
}

// Two bounds with different outcomes: a single shape with too many points is merely turned away,
// while a running total past MaxPlayedPoints makes the budget refuse.
bool TMetafileDevice::AdmitPoints(uint64_t count)
{
    if (!Painting() || count > MaxShapePoints)
        return false;
    playedPoints_ += int64_t(count);
    if (playedPoints_ > MaxPlayedPoints) {
        budget_.Refuse();
        return false;
    }
    return true;
}

bool TMetafileDevice::PathRoom(int elements) const
{
    // Subtracting from the limit, rather than adding to the count, keeps a large `elements` from
    // overflowing.
    return path_.elementCount() <= MaxPathElements - elements;
}

bool TMetafileDevice::ApplyClip(const QPainterPath *extra)
{
    // The clip in force is remembered, so a run of shapes under the same clip pays for setting it
    // once. RestoreDC or CombineClip need not report a change, as the comparison finds it.
    if (clipApplied_ && !extra && appliedClip_ == state_.clip)
        return Spend(OperationCost);
    // The painter rasterises a clip path each time one is set, always with its
    // antialiasing scan converter (bench_metafile_cost: a 400-point zig-zag clip priced
    // as an aliased fill took nine times its charge), whatever the hint says.
    const QRectF rows = Reach();
    // The costs of the state's clip, the extra one and the caller's add up, whereas the factor
    // takes the largest of them.
    int64_t cost = OperationCost;
    double factor = 1;
    const std::array<const QPainterPath *, 3> clips{state_.clip ? &*state_.clip : nullptr, extra,
                                                    canvas_.CallerClip() ? &*canvas_.CallerClip()
                                                                         : nullptr};
    for (const QPainterPath *clip : clips) {
        if (clip) {
            cost += MetafileCost::FillCost(*clip, rows, true);
            factor = std::max(factor, MetafileCost::UnderClip(*clip, rows));
        }
    }
    const bool antialiased = cost <= AntialiasLimit;
    QPainterPath whole;
    whole.addRect(target_);
    const std::array<const QPainterPath *, 4> all{&whole, clips[0], clips[1], clips[2]};
    if (!canvas_.SetClip(cost, antialiased, state_.clip, target_, extra, factor,
                         MetafileCost::TClipWalk(all, rows)))
        return false;
    // An extra clip serves one drawing: marking the clip as not applied makes the next call set it
    // again without the extra.
    clipApplied_ = !extra;
    appliedClip_ = state_.clip;
    return true;
}

void TMetafileDevice::FillTarget(const TPrice &price, const QPainterPath &target,
                                 const TGdiBrush &brush)
{
    const auto fill = [&](const QBrush &with) {
        return canvas_.Fill(price.cost, price.antialiased, target, with);
    };
    switch (brush.kind) {
    case TGdiBrush::Kind::Null: return;
    case TGdiBrush::Kind::Solid: fill(brush.color); return;
    case TGdiBrush::Kind::Hatched: {
        static const Qt::BrushStyle styles[] = {Qt::HorPattern,   Qt::VerPattern,
                                                Qt::BDiagPattern, Qt::FDiagPattern,
                                                Qt::CrossPattern, Qt::DiagCrossPattern};
        // An opaque background is painted under the hatch first; if that fill is refused, the
        // hatch is left out too.
        if (state_.bkOpaque && !fill(state_.bkColor))
            return;
        // An unknown hatch number falls back to horizontal lines.
        const int hatch = (brush.hatch >= 0 && brush.hatch < 6) ? brush.hatch : 0;
        fill(QBrush(brush.color, styles[hatch]));
        return;
    }
    case TGdiBrush::Kind::Pattern:
        if (brush.pattern.isNull()) {
            fill(brush.color);
        } else if (brush.monochrome) {
            // Coloured once for each pair of colours, not once a fill.
            TPatternTile &tile = *brush.tile;
            const QRgb text = state_.textColor.rgb(), background = state_.bkColor.rgb();
            if (tile.image.isNull() || tile.text != text || tile.background != background) {
                // Coloured, the tile is a copy of the pattern's bits, kept as the brush is.
                if (tile.image.isNull() && !budget_.Keep(brush.pattern.sizeInBytes()))
                    return;
                tile.image = brush.pattern;
                // Pixels of value 0 take the text colour and those of 1 the background. Changing
                // the table detaches the tile, so the brush's own pattern keeps its colours.
                tile.image.setColorTable({text, background});
                tile.text = text;
                tile.background = background;
            }
            fill(QBrush(tile.image));
        } else {
            fill(QBrush(brush.pattern));
        }
        return;
    }
}

QRectF TMetafileDevice::Reach() const
{
    // A target of 800 by 600 gets a margin of 808 on all sides. Shapes inside it are drawn uncut,
    // and edges made by cutting fall well outside the picture.
    const double margin = std::max(target_.width(), target_.height()) + 8;
    return target_.adjusted(-margin, -margin, margin, margin);
}

QPainterPath TMetafileDevice::Tame(const QPainterPath &target) const
{
    // Qt's scan converter walks every row of a shape, clipped or not: a coordinate of 2^28
    // costs seconds. What lies beyond the target is cut away first.
    const QRectF reach = Reach();
    // The control points enclose every curve, so this cheap test never passes a shape that leaves
    // the reach.
    if (reach.contains(target.controlPointRect()))
        return target;
    // Refused, nothing is left to draw and the budget is spent.
    return geometry_.Cut(target, reach).value_or(QPainterPath());
}

TMetafileDevice::TPrice TMetafileDevice::FillPrice(const QPainterPath &target) const
{
    // Priced before the shape is cut to the reach: the model counts only the rows
    // within it, and cutting costs about as much as filling.
    const QRectF rows = Reach();
    // Returns the smooth price if it is within AntialiasLimit, else the price without
    // antialiasing; FillTarget must draw with the same flag it was priced for.
    const int64_t smooth = MetafileCost::FillCost(target, rows, true);
    if (smooth <= AntialiasLimit)
        return {smooth, true};
    return {MetafileCost::FillCost(target, rows, false), false};
}

void TMetafileDevice::FillShape(const QPainterPath &target, const TGdiBrush &brush)
{
    if (brush.kind == TGdiBrush::Kind::Null)
        return;
    const TPrice price = FillPrice(target);
    // The budget is asked before Tame, so a shape that cannot be paid for is not cut either.
    if (budget_.Afford(price.cost))
        FillTarget(price, Tame(target), brush);
}

void TMetafileDevice::StrokeShape(const QPainterPath &target, const QPen &pen)
{
    if (pen.style() == Qt::NoPen)
        return;
    const double w = pen.widthF();
    // Length of one round of the pattern in pixels; it stays 0 for a solid pen, which the code
    // below takes as no dashes.
    double dashLength = 0;
    if (pen.style() != Qt::SolidLine)
        for (double d : pen.dashPattern())
            dashLength += d * std::max(1.0, w);
    // Each dash of the pattern is a shape of its own: priced by the length between dashes.
    const double dashSpacing =
        dashLength /
        std::max<qsizetype>(1, pen.style() != Qt::SolidLine ? pen.dashPattern().size() / 2 : 1);
    const QRectF rows = Reach();
    // Antialiased while cheap, whole while cheap: the cheapest of the three that keeps
    // antialiasing, else pieces aliased.
    bool antialiased = true, whole = true;
    int64_t cost = MetafileCost::StrokeCost(target, rows, w, dashSpacing, true, true);
    if (cost > AntialiasLimit) {
        whole = false;
        cost = MetafileCost::StrokeCost(target, rows, w, dashSpacing, true, false);
        if (cost > AntialiasLimit) {
            antialiased = false;
            cost = MetafileCost::StrokeCost(target, rows, w, dashSpacing, false, false);
        }
    }
    // From here on BeginStroke has succeeded, so every way out must pass EndStroke; `add` skips
    // pieces when the budget runs out, but does not leave this method.
    if (!budget_.Afford(cost) || !canvas_.BeginStroke(cost, antialiased))
        return;
    const auto draw = [&](const TPaintCanvas::TStrokePiece &piece) { canvas_.StrokePiece(piece); };
    double travelled = 0; // keeps the dashes running on from piece to piece
    const auto add = [&](const QPainterPath &piece) {
        if (Exhausted() || !budget_.Tick())
            return;
        QPen piecePen = pen;
        if (!whole && dashLength > 0) {
            // Qt would start the pattern again at each piece. After 100 pixels of a 24-pixel
            // pattern the next piece starts 4 pixels into it, divided by the width as Qt expects.
            // A stroke drawn whole needs no such offset.
            piecePen.setDashOffset(std::fmod(travelled, dashLength) / std::max(1.0, w));
            travelled += piece.length();
        }
        // Widened by the full pen width, so that the ink, and not just its centre line, is tested
        // against the reach.
        if (Reach().contains(piece.controlPointRect().adjusted(-w, -w, w, w))) {
            draw({piece, piecePen, false});
        } else if (w <= CosmeticPenPixels) {
            // Priced by the pixels it walks: an outline of a one-pixel pen would be filled
            // with every row crossed by every segment. Cut to the reach instead, the
            // dashes kept in step.
            CutThinStroke(piece, Reach(), piecePen, dashLength, draw);
        } else {
            // Dashing a path that runs far beyond the picture would cut it into millions
            // of dashes before anything is clipped; such strokes are drawn solid.
            if (const std::optional<QPainterPath> outline = geometry_.Outline(piece, piecePen))
                draw({Tame(*outline), pen, true});
        }
    };
    if (whole)
        add(target);
    else
        MetafileCost::ForEachPiece(target, add);
    canvas_.EndStroke();
}

// Paints a shape already in target coordinates, ignoring any open path. The fill goes first, so
// that the outline lies over its edge; a raster operation that draws nothing ends the call before
// the clip is set.
void TMetafileDevice::PaintTarget(const QPainterPath &target, bool fill, bool stroke)
{
    const std::optional<QPainter::CompositionMode> mix = Mix();
    if (!Painting() || !mix || !ApplyClip())
        return;
    canvas_.SetMix(*mix);
    if (fill)
        FillShape(target, state_.brush);
    if (stroke && !Exhausted())
        StrokeShape(target, TargetPen());
    // Other drawing, such as SetPixel, sets no mode of its own and relies on finding plain
    // painting here.
    canvas_.SetMix(QPainter::CompositionMode_SourceOver);
}

// While a path is open the shape is only added to it, and the fill and stroke flags have no
// effect. A shape that would take the path past its element limit is left out whole.
void TMetafileDevice::Paint(const QPainterPath &logical, bool fill, bool stroke)
{
    QPainterPath target = LogicalToTarget().map(logical);
    target.setFillRule(state_.fillRule);
    if (pathOpen_) {
        if (PathRoom(target.elementCount())) {
            path_.addPath(target);
            pathHasPoint_ = true;
        }
        return;
    }
    PaintTarget(target, fill, stroke);
}

void TMetafileDevice::MoveTo(QPointF point)
{
    if (!Painting())
        return;
    // The position moves even when the path has no room, so later records start from the right
    // place.
    state_.current = point;
    if (pathOpen_ && PathRoom(1)) {
        path_.moveTo(LogicalToTarget().map(point));
        pathHasPoint_ = true;
    }
}

void TMetafileDevice::LineTo(QPointF point)
{
    PolylineTo(QPolygonF{point});
}

// Draws without using or moving the current position, unlike PolylineTo.
void TMetafileDevice::Polyline(const QPolygonF &points)
{
    if (!Painting())
        return;
    if (points.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(points);
    Paint(path, false, true);
}

void TMetafileDevice::PolylineTo(const QPolygonF &points)
{
    if (!Painting())
        return;
    if (points.isEmpty())
        return;
    const QTransform t = LogicalToTarget();
    if (pathOpen_) {
        // The extra element is for the move that may open the figure.
        if (PathRoom(int(points.size()) + 1)) {
            // Without this move QPainterPath would start the figure at (0,0).
            if (!pathHasPoint_)
                path_.moveTo(t.map(state_.current));
            for (const QPointF &p : points)
                path_.lineTo(t.map(p));
            pathHasPoint_ = true;
        }
    } else {
        QPolygonF line;
        // Outside a path, the current position becomes the line's first point.
        line << state_.current << points;
        QPainterPath path;
        path.addPolygon(line);
        PaintTarget(t.map(path), false, true);
    }
    state_.current = points.last();
}

void TMetafileDevice::PolyBezier(const QPolygonF &points)
{
    if (!Painting())
        return;
    if (points.size() < 4)
        return;
    QPainterPath path(points[0]);
    // Each curve takes three points after the shared start: of 8 points, 1 to 3 and 4 to 6 make
    // two curves and the last is ignored.
    for (qsizetype i = 1; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    Paint(path, false, true);
}

void TMetafileDevice::PolyBezierTo(const QPolygonF &points)
{
    if (!Painting())
        return;
    if (points.size() < 3)
        return;
    QPainterPath path(state_.current);
    qsizetype i = 0;
    for (; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    // After the loop, i is the number of points used, so this is the end of the last whole curve:
    // with 7 points i is 6 and point 5 becomes current. The path already holds the old position,
    // so moving it here is harmless.
    state_.current = points[i - 1];
    StrokeFromCurrent(path);
}

// Strokes a path that starts at the old current position, or joins it to the open figure. Callers
// have already moved state_.current to the new end, so the start is read from the path's first
// element.
void TMetafileDevice::StrokeFromCurrent(const QPainterPath &logical)
{
    const QTransform t = LogicalToTarget();
    if (pathOpen_) {
        if (PathRoom(logical.elementCount() + 1)) {
            if (!pathHasPoint_)
                path_.moveTo(t.map(logical.elementAt(0)));
            // The figure under way goes on unbroken; adding the path as a shape would start a new
            // figure, and closing that would miss the earlier lines.
            ContinueFigure(path_, t.map(logical));
            pathHasPoint_ = true;
        }
    } else {
        PaintTarget(t.map(logical), false, true);
    }
}

void TMetafileDevice::PolyPolygon(const QList<QPolygonF> &polygons)
{
    if (!Painting())
        return;
    // All polygons share one path, so the fill rule decides where they overlap: with the alternate
    // rule an inner polygon makes a hole, which filling them one by one would cover.
    QPainterPath path;
    for (const QPolygonF &polygon : polygons) {
        if (polygon.size() < 2)
            continue;
        path.addPolygon(polygon);
        path.closeSubpath();
    }
    if (!path.isEmpty())
        Paint(path, true, true);
}

void TMetafileDevice::PolyPolyline(const QList<QPolygonF> &polylines)
{
    if (!Painting())
        return;
    QPainterPath path;
    for (const QPolygonF &polyline : polylines)
        if (polyline.size() >= 2)
            path.addPolygon(polyline);
    // With only polygons of fewer than two points nothing was added, and nothing is painted.
    if (!path.isEmpty())
        Paint(path, false, true);
}

void TMetafileDevice::Rectangle(const QRectF &box)
{
    if (!Painting())
        return;
    QPainterPath path;
    path.addRect(box.normalized());
    Paint(path, true, true);
}

void TMetafileDevice::RoundRect(const QRectF &box, QSizeF corner)
{
    if (!Painting())
        return;
    QPainterPath path;
    // The corner is the full size of its ellipse, Qt wants radii: 20 by 10 gives 10 and 5. A
    // negative size counts as positive.
    path.addRoundedRect(box.normalized(), std::abs(corner.width()) / 2,
                        std::abs(corner.height()) / 2);
    Paint(path, true, true);
}

void TMetafileDevice::Ellipse(const QRectF &box)
{
    if (!Painting())
        return;
    QPainterPath path;
    path.addEllipse(box.normalized());
    Paint(path, true, true);
}

QPainterPath TMetafileDevice::ArcPath(ArcKind kind, const QRectF &rawBox, QPointF start,
                                      QPointF end) const
{
    const QRectF box = rawBox.normalized();
    QPainterPath path;
    // A flat box has no angles, and EllipseAngle would divide by its zero radius.
    if (box.width() <= 0 || box.height() <= 0)
        return path;
    const double a0 = EllipseAngle(box, start);
    double sweep = EllipseAngle(box, end) - a0;
    // The sweep is brought to the arc direction's sign: from 170 to -170 degrees the difference of
    // -340 becomes 20 counterclockwise. From 0 to 90 degrees clockwise it becomes -270. Equal
    // start and end give a full turn.
    if (state_.clockwiseArcs) {
        if (sweep >= 0)
            sweep -= 360;
    } else if (sweep <= 0) {
        sweep += 360;
    }
    if (kind == ArcKind::Pie) {
        path.moveTo(box.center());
        // arcTo draws the first radius from the centre itself, and closing the figure draws the
        // second.
        path.arcTo(box, a0, sweep);
        path.closeSubpath();
        return path;
    }
    path.arcMoveTo(box, a0);
    path.arcTo(box, a0, sweep);
    if (kind == ArcKind::Chord)
        path.closeSubpath();
    return path;
}

void TMetafileDevice::Arc(ArcKind kind, const QRectF &box, QPointF start, QPointF end)
{
    if (!Painting())
        return;
    QPainterPath path = ArcPath(kind, box, start, end);
    if (path.isEmpty())
        return;
    switch (kind) {
    case ArcKind::Arc: Paint(path, false, true); break;
    case ArcKind::ArcTo: {
        // connectPath draws the line from the current position to the arc's start; the position
        // moves to the arc's end only after that. The other kinds leave it alone.
        QPainterPath joined(state_.current);
        joined.connectPath(path);
        state_.current = path.currentPosition();
        StrokeFromCurrent(joined);
        break;
    }
    case ArcKind::Chord:
    case ArcKind::Pie: Paint(path, true, true); break;
    }
}

void TMetafileDevice::AngleArc(QPointF centre, double radius, double startDegrees,
                               double sweepDegrees)
{
    if (!Painting())
        return;
    if (!std::isfinite(startDegrees) || !std::isfinite(sweepDegrees) || radius <= 0)
        return;
    // Ten turns either way at most, whatever the record says.
    sweepDegrees = std::clamp(sweepDegrees, -3600.0, 3600.0);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath arc;
    arc.arcMoveTo(box, startDegrees);
    arc.arcTo(box, startDegrees, sweepDegrees);
    // As with ArcTo, a line leads from the current position to the arc, whose end becomes the new
    // position.
    QPainterPath joined(state_.current);
    joined.connectPath(arc);
    state_.current = arc.currentPosition();
    StrokeFromCurrent(joined);
}

void TMetafileDevice::SetPixel(QPointF point, const QColor &color)
{
    if (!Painting())
        return;
    const QTransform t = LogicalToTarget();
    const QPointF at = t.map(point);
    // A pixel of the file is a device pixel, so its size follows deviceToTarget_ and not the map
    // mode, and never falls below one target pixel.
    const double size = std::max(1.0, DeviceScale());
    QPainterPath dot;
    dot.addRect(QRectF(at, QSizeF(size, size)));
    if (!ApplyClip())
        return;
    const TPrice price = FillPrice(dot);
    canvas_.FillRect(price.cost, price.antialiased, dot.boundingRect().intersected(Reach()), color);
}

void TMetafileDevice::SetRop2(int mode)
{
    // Stored unchecked, as Mix treats an unknown mode as plain painting. There is no test for
    // painting here, so a file that is only checked sets readsDestination_ too, and nothing here
    // clears it.
    state_.rop2 = mode;
    // All but black (1), white (16), the pen (13), its inverse (4) and no drawing (11)
    // combine with what lies beneath.
    if (mode >= 2 && mode <= 15 && mode != 4 && mode != 11 && mode != 13)
        readsDestination_ = true;
}

std::optional<QPainter::CompositionMode> TMetafileDevice::Mix() const
{
    // P is the pen or brush, D what lies beneath. Qt's raster operations keep the result
    // opaque, as GDI's bitmaps have no alpha.
    switch (state_.rop2) {
    // Modes 1 and 16 ignore the pen's colour and give solid black and white.
    case 1: return QPainter::RasterOp_ClearDestination;           // 0
    case 2: return QPainter::RasterOp_NotSourceAndNotDestination; // ~(P | D)
    case 3: return QPainter::RasterOp_NotSourceAndDestination;    // ~P & D
    case 4: return QPainter::RasterOp_NotSource;                  // ~P
    case 5: return QPainter::RasterOp_SourceAndNotDestination;    // P & ~D
    case 6: return QPainter::RasterOp_NotDestination;             // ~D
    case 7: return QPainter::RasterOp_SourceXorDestination;       // P ^ D
    case 8: return QPainter::RasterOp_NotSourceOrNotDestination;  // ~(P & D)
    case 9: return QPainter::RasterOp_SourceAndDestination;       // P & D
    case 10: return QPainter::RasterOp_NotSourceXorDestination;   // ~(P ^ D)
    // With white as 1 and black as 0, P & D leaves the picture where the brush is white and
    // blackens it where the brush is black.
    case 11: return std::nullopt;                                 // D
    case 12: return QPainter::RasterOp_NotSourceOrDestination;    // ~P | D
    // An empty result tells the callers to skip the drawing altogether, clip included.
    case 14: return QPainter::RasterOp_SourceOrNotDestination;    // P | ~D
    case 15: return QPainter::RasterOp_SourceOrDestination;       // P | D
    case 16: return QPainter::RasterOp_SetDestination;            // 1
    default: return QPainter::CompositionMode_SourceOver;         // R2_COPYPEN and unknown
    }
}
