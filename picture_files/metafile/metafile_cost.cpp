#include "metafile_cost.h"

#include "metafile_limits.h"

#include <QList>

#include <algorithm>
#include <array>
#include <cmath>

namespace MetafileCost {

namespace {

// Per-row cost of a row crossed by n edges (see the header's table).
double AliasedRow(double n)
{
    return n <= 0 ? 0 : 20 + std::min(2 * n * n, 3000 * n);
}

double AntialiasedRow(double n)
{
    return n <= 0 ? 0 : 200 + std::min(150 * n * n, 10000 * n);
}

// Edges counted per band of rows, from a difference array: O(edges + bands).
class TProfile {
public:
    // Bands enough for `edges` edges, and at least 64: a curve's chords are short, and in
    // bands much taller than them every band counts the chords of its neighbours (ellipses
    // were priced twice their cost with a band an edge).
    TProfile(const QRectF &rows, int edges)
        : bands_(std::clamp(edges, 64, MaxBands)), top_(rows.top()), bottom_(rows.bottom()),
          bandRows_(std::max(1.0, rows.height() / bands_))
    {
        std::fill_n(entering_.begin(), bands_ + 1, 0.0);
    }

    // An edge from a to b, `reach` more on either side (half a pen's width).
    void Add(QPointF a, QPointF b, double reach = 0)
    {
        ++edges_;
        const double y0 = a.y(), y1 = b.y();
        double lo = std::min(y0, y1) - reach, hi = std::max(y0, y1) + reach;
        if (!(hi >= top_) || !(lo <= bottom_)) // NaN and beyond the rows alike
            return;
        // The antialiasing scan converter keeps a cell for every pixel an edge touches;
        // beyond one a row, those are what an edge along the rows costs.
        const double across = std::min(std::abs(b.x() - a.x()), 4 * (bottom_ - top_) + 4096);
        if (across > hi - lo)
            cells_ += across - (hi - lo);
        lo = std::max(lo, top_);
        hi = std::min(hi, bottom_);
        const int first = std::clamp(int((lo - top_) / bandRows_), 0, bands_ - 1);
        const int last = std::clamp(int((hi - top_) / bandRows_), 0, bands_ - 1);
        entering_[size_t(first)] += 1;
        entering_[size_t(last) + 1] -= 1;
    }

    void AddEdges(int64_t count) { edges_ += count; }
    double MostAcrossARow() const
    {
        double n = 0, most = 0;
        for (int band = 0; band < bands_; ++band) {
            n += entering_[size_t(band)];
            most = std::max(most, n);
        }
        return most;
    }
    int64_t Edges() const { return edges_; }

    double RowCost(bool antialiased) const
    {
        double n = 0, cost = antialiased ? PerCell * cells_ : 0;
        for (int band = 0; band < bands_; ++band) {
            n += entering_[size_t(band)];
            cost += bandRows_ * (antialiased ? AntialiasedRow(n) : AliasedRow(n));
        }
        return cost;
    }

private:
    static constexpr int MaxBands = 256;
    int bands_;
    double top_, bottom_, bandRows_;
    std::array<double, MaxBands + 1> entering_;
    int64_t edges_ = 0;
    double cells_ = 0;
};

double Area(const QPainterPath &path, const QRectF &within)
{
    return MetafileLimits::Area(path.controlPointRect(), within);
}

// Calls `edge(from, to, extra)` for the chords of a cubic's pieces that run one way in x
// and in y, each halved, with `extra` edges in all. Such a piece crosses a row once, as
// its chord does, where the control polygon may cross it three times; the halves follow
// the curve's runs along the rows closely enough for the cells.
template <class F>
void ForEachCurveChord(QPointF p0, QPointF p1, QPointF p2, QPointF p3, int extra, F edge)
{
    std::array<double, 6> cuts{};
    int count = 0;
    const auto turns = [&](double a0, double a1, double a2, double a3) {
        // Where the derivative, a quadratic in t, is zero within (0, 1).
        const double a = a3 - 3 * a2 + 3 * a1 - a0, b = 2 * (a2 - 2 * a1 + a0), c = a1 - a0;
        const auto take = [&](double t) {
            if (t > 1e-9 && t < 1 - 1e-9)
                cuts[size_t(count++)] = t;
        };
        if (std::abs(a) < 1e-12) {
            if (std::abs(b) > 1e-12)
                take(-c / b);
            return;
        }
        const double d = b * b - 4 * a * c;
        if (d < 0)
            return;
        const double root = std::sqrt(d);
        take((-b + root) / (2 * a));
        take((-b - root) / (2 * a));
    };
    turns(p0.x(), p1.x(), p2.x(), p3.x());
    turns(p0.y(), p1.y(), p2.y(), p3.y());
    std::sort(cuts.begin(), cuts.begin() + count);
    const auto at = [&](double t) {
        const double u = 1 - t;
        return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
    };
    QPointF from = p0;
    double start = 0;
    int left = extra;
    for (int i = 0; i <= count; ++i) {
        const double end = i < count ? cuts[size_t(i)] : 1;
        const QPointF middle = at((start + end) / 2), to = i < count ? at(end) : p3;
        edge(from, middle, left);
        edge(middle, to, 0);
        left = 0;
        from = to;
        start = end;
    }
}

// Calls `edge(from, to, extraEdges)` for every edge of the path: lines, for curves (which
// the painter flattens into about 16 lines each) the control polygon or, with `chords`,
// the chords of ForEachCurveChord, and, when `closing`, the edge back to each subpath's
// start.
template <class F>
void ForEachEdge(const QPainterPath &path, bool closing, F edge, bool chords = false)
{
    QPointF start, at;
    bool open = false;
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (closing && open && at != start)
                edge(at, start, 0);
            start = at = e;
            open = true;
            break;
        case QPainterPath::LineToElement:
            edge(at, QPointF(e), 0);
            at = e;
            break;
        case QPainterPath::CurveToElement:
            if (i + 2 < count) {
                const QPointF c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
                if (chords) {
                    ForEachCurveChord(at, QPointF(e), c2, end, 16, edge);
                } else {
                    edge(at, QPointF(e), 16);
                    edge(QPointF(e), c2, 0);
                    edge(c2, end, 0);
                }
                at = end;
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement: break;
        }
    }
    if (closing && open && at != start)
        edge(at, start, 0);
}

double Clamped(double v, double limit)
{
    return std::isfinite(v) ? std::min(std::abs(v), limit) : limit;
}

} // namespace

int64_t FillCost(const QPainterPath &path, const QRectF &rows, bool antialiased)
{
    // The painter fills an upright rectangle a span a row, without scan converting it.
    if (IsRectangle(path)) {
        const QRectF box = path.controlPointRect();
        const double height =
            std::min(box.bottom(), rows.bottom()) - std::max(box.top(), rows.top());
        const double spans = height > 0 ? std::min(height, rows.height()) : 0;
        return int64_t(std::min(4.0 * PerFillEdge + 4 * spans +
                                    (antialiased ? PerPixelSmooth : PerPixel) * Area(path, rows),
                                1e15));
    }
    const QRectF box = path.controlPointRect();
    TProfile profile(QRectF(rows.left(), std::max(rows.top(), box.top()), rows.width(),
                            std::max(0.0, std::min(rows.bottom(), box.bottom()) -
                                              std::max(rows.top(), box.top()))),
                     path.elementCount());
    ForEachEdge(
        path, true,
        [&](QPointF a, QPointF b, int extra) {
            profile.Add(a, b);
            profile.AddEdges(extra);
        },
        true);
    const double cost = profile.RowCost(antialiased) + double(PerFillEdge) * profile.Edges() +
                        (antialiased ? PerPixelSmooth : PerPixel) * Area(path, rows);
    return int64_t(std::min(cost, 1e15));
}

int64_t TextureCost(const QPainterPath &path, const QRectF &rows)
{
    return int64_t(std::min(PerTexturePixel * Area(path, rows), 1e15));
}

int64_t RasterOpCost(double pixels, double perPixel)
{
    return int64_t(std::min(perPixel * (std::isfinite(pixels) ? pixels : 1e15), 1e15));
}

double StrokePixels(const QPainterPath &path, const QRectF &rows, double width)
{
    double pixels = 0;
    ForEachEdge(path, false, [&](QPointF a, QPointF b, int) {
        pixels +=
            std::max(Clamped(b.x() - a.x(), rows.width()), Clamped(b.y() - a.y(), rows.height())) +
            1;
    });
    return pixels * std::max(1.0, std::min(width, rows.width() + rows.height()));
}

int64_t StrokeCost(const QPainterPath &path, const QRectF &rows, double width, double dashLength,
                   bool antialiased, bool whole)
{
    double cost = 0;
    if (width <= MetafileLimits::CosmeticPenPixels) {
        // The cosmetic stroker walks the visible pixels of each segment, dashed or not.
        const double perPixel = antialiased ? PerCosmeticPixelSmooth : PerCosmeticPixel;
        ForEachEdge(path, false, [&](QPointF a, QPointF b, int extra) {
            const double length = std::max(Clamped(b.x() - a.x(), rows.width()),
                                           Clamped(b.y() - a.y(), rows.height()));
            cost += perPixel * length + double(PerCosmeticSegment) * (1 + extra);
        });
        return int64_t(std::min(cost, 1e15));
    }
    const double reach = width / 2;
    double dashes = 0;
    const auto outline = [&](const QPainterPath &piece) {
        const QRectF box = piece.controlPointRect().adjusted(-reach, -reach, reach, reach);
        const QRectF within = rows.adjusted(-reach, -reach, reach, reach);
        TProfile profile(QRectF(within.left(), std::max(within.top(), box.top()), within.width(),
                                std::max(0.0, std::min(within.bottom(), box.bottom()) -
                                                  std::max(within.top(), box.top()))),
                         2 * piece.elementCount());
        int64_t vertices = 0;
        ForEachEdge(piece, false, [&](QPointF a, QPointF b, int extra) {
            // Both sides of the segment, as wide as the pen.
            profile.Add(a, b, reach);
            profile.Add(a, b, reach);
            profile.AddEdges(2 * extra);
            vertices += 1 + extra;
            if (dashLength > 0) {
                const double length = std::min(std::hypot(b.x() - a.x(), b.y() - a.y()),
                                               4 * (rows.width() + rows.height()));
                dashes += std::isfinite(length) ? length / dashLength : 0;
            }
        });
        cost += profile.RowCost(antialiased) + double(PerFillEdge) * profile.Edges() +
                double(PerStrokeVertex) * vertices;
    };
    if (whole) {
        outline(path);
    } else {
        ForEachPiece(path, outline);
    }
    cost += dashes * (double(PerDash) + (antialiased ? 1200 : 200) * width);
    cost += (antialiased ? PerPixelSmooth : PerPixel) *
            Area(path, rows.adjusted(-reach, -reach, reach, reach));
    return int64_t(std::min(cost, 1e15));
}

double UnderClip(const QPainterPath &clip, const QRectF &rows)
{
    if (IsRectangle(clip))
        return 1;
    const QRectF box = clip.controlPointRect();
    // Upright edges leave whole pixels, one span each between them; slanted ones leave a
    // span of partial coverage a pixel, which is where the lookups multiply.
    const QRectF band(
        rows.left(), std::max(rows.top(), box.top()), rows.width(),
        std::max(0.0, std::min(rows.bottom(), box.bottom()) - std::max(rows.top(), box.top())));
    TProfile upright(band, clip.elementCount()), slanted(band, clip.elementCount());
    ForEachEdge(clip, true, [&](QPointF a, QPointF b, int) {
        if (a.y() != b.y())
            (a.x() == b.x() ? upright : slanted).Add(a, b);
    });
    const double n = slanted.MostAcrossARow();
    return 1 + (n * n + upright.MostAcrossARow()) / ClipSpanDivisor;
}

TClipWalk::TClipWalk(std::span<const QPainterPath *const> clips, const QRectF &rows)
{
    const double top = std::floor(rows.top()), bottom = std::ceil(rows.bottom());
    if (!(top < bottom))
        return;
    // Rows the clip has spans on: those every clip's edges reach (the outline of an area
    // crosses each of its rows), each clip's as merged runs.
    std::vector<std::pair<double, double>> covered{{top, bottom}};
    bool walking = false;
    for (const QPainterPath *clip : clips) {
        if (!clip)
            continue;
        std::vector<std::pair<double, double>> reached;
        if (IsRectangle(*clip)) {
            const QRectF box = clip->controlPointRect();
            reached.push_back({std::floor(box.top()), std::ceil(box.bottom())});
            spans_ += std::clamp(box.height(), 0.0, bottom - top);
        } else {
            walking = true;
            ForEachEdge(
                *clip, true,
                [&](QPointF a, QPointF b, int) {
                    const double lo = std::max(std::floor(std::min(a.y(), b.y())), top);
                    const double hi = std::min(std::ceil(std::max(a.y(), b.y())), bottom);
                    if (!(lo < hi + 1))
                        return;
                    reached.push_back({lo, std::max(hi, lo + 1)});
                    // Spans of an antialiased clip: one a pixel where an edge runs along
                    // a row, one a row where it crosses it steeply, one between edges.
                    const double dy = Clamped(b.y() - a.y(), bottom - top);
                    spans_ +=
                        std::max(Clamped(b.x() - a.x(), 4 * (bottom - top) + rows.width()), dy) +
                        dy / 2 + 1;
                },
                true);
        }
        std::sort(reached.begin(), reached.end());
        std::vector<std::pair<double, double>> merged;
        for (const auto &run : reached) {
            if (!merged.empty() && run.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, run.second);
            else
                merged.push_back(run);
        }
        // What the clips before left, within this one's runs.
        std::vector<std::pair<double, double>> both;
        size_t i = 0, j = 0;
        while (i < covered.size() && j < merged.size()) {
            const double lo = std::max(covered[i].first, merged[j].first);
            const double hi = std::min(covered[i].second, merged[j].second);
            if (lo < hi)
                both.push_back({lo, hi});
            (covered[i].second < merged[j].second ? i : j) += 1;
        }
        covered = std::move(both);
    }
    if (!walking)
        spans_ = 0;
    if (!walking || covered.empty())
        return;
    // Rows above the clip's first never walk; every gap below it does.
    double at = covered.front().first, sum = 0;
    for (const auto &run : covered) {
        if (run.first > at) {
            runs_.push_back({at, run.first});
            before_.push_back(sum);
            sum += run.first - at;
        }
        at = run.second;
    }
    if (at < bottom) {
        runs_.push_back({at, bottom});
        before_.push_back(sum);
    }
}

double TClipWalk::WalkedRows(double from, double to) const
{
    if (runs_.empty() || !(from <= to))
        return 0;
    // Walked rows up to y, from the runs' prefix sums.
    const auto upTo = [&](double y) {
        const auto it = std::upper_bound(runs_.begin(), runs_.end(), y,
                                         [](double v, const auto &run) { return v < run.first; });
        if (it == runs_.begin())
            return 0.0;
        const size_t k = size_t(it - runs_.begin()) - 1;
        return before_[k] + std::clamp(y - runs_[k].first, 0.0, runs_[k].second - runs_[k].first);
    };
    return upTo(to) - upTo(from);
}

int64_t TClipWalk::CosmeticCost(const QPainterPath &path, bool antialiased) const
{
    if (runs_.empty() || spans_ <= 0)
        return 0;
    const double limit = runs_.back().second - runs_.front().first;
    double pixels = 0;
    ForEachEdge(path, false, [&](QPointF a, QPointF b, int extra) {
        const double lo = std::floor(std::min(a.y(), b.y()));
        const double hi = std::max(std::ceil(std::max(a.y(), b.y())), lo + 1);
        const double walked = WalkedRows(lo, hi);
        if (!(walked > 0))
            return;
        // A line's pixels spread evenly over its rows.
        const double length =
            std::max(Clamped(b.x() - a.x(), 4 * limit + 4096), Clamped(b.y() - a.y(), limit)) + 1 +
            extra;
        pixels += length * walked / (hi - lo);
    });
    const double cost = pixels * spans_ * (antialiased ? PerWalkedSpan : PerWalkedSpanAliased);
    return int64_t(std::min(cost, 1e15));
}

bool IsRectangle(const QPainterPath &path)
{
    // Five elements, the first side horizontal, back to the start: what QPainterPath's
    // addRect makes, and all that Qt's clipper takes for a rectangle.
    if (path.elementCount() != 5 || !path.elementAt(0).isMoveTo())
        return false;
    for (int i = 1; i < 5; ++i)
        if (!path.elementAt(i).isLineTo())
            return false;
    const QPainterPath::Element p0 = path.elementAt(0), p1 = path.elementAt(1),
                                p2 = path.elementAt(2), p3 = path.elementAt(3),
                                p4 = path.elementAt(4);
    return p1.y == p0.y && p2.x == p1.x && p3.x == p0.x && p3.y == p2.y && p4.x == p0.x &&
           p4.y == p0.y;
}

namespace {

struct TSegment {
    QPointF a, b;
    double left, right, top, bottom;
};

void AddSegments(const QPainterPath &path, std::vector<TSegment> &out)
{
    for (const QPolygonF &polygon : path.toSubpathPolygons()) {
        const qsizetype n = polygon.size();
        // The clipper closes every subpath.
        for (qsizetype i = 0; i < n && n > 1; ++i) {
            const QPointF a = polygon[i], b = polygon[(i + 1) % n];
            if (a == b)
                continue;
            out.push_back({a, b, std::min(a.x(), b.x()), std::max(a.x(), b.x()),
                           std::min(a.y(), b.y()), std::max(a.y(), b.y())});
        }
    }
}

double Cross(QPointF o, QPointF a, QPointF b)
{
    return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// Whether two segments meet, ends included.
bool Meet(const TSegment &s, const TSegment &t)
{
    const double d1 = Cross(s.a, s.b, t.a), d2 = Cross(s.a, s.b, t.b);
    const double d3 = Cross(t.a, t.b, s.a), d4 = Cross(t.a, t.b, s.b);
    return ((d1 <= 0 && d2 >= 0) || (d1 >= 0 && d2 <= 0)) &&
           ((d3 <= 0 && d4 >= 0) || (d3 >= 0 && d4 <= 0));
}

} // namespace

int64_t CombineCost(const QPainterPath &a, const QPainterPath &b, bool rectangleCut, int64_t limit)
{
    std::vector<TSegment> segments;
    AddSegments(a, segments);
    AddSegments(b, segments);
    const double n = double(segments.size());
    const double linear = double(PerCombineSegment) * (n + 1);
    if (rectangleCut)
        return int64_t(std::min(linear, 1e15));
    // The clipper scans every edge at each distinct height of a vertex; crossings add a
    // vertex and split two edges each.
    std::vector<double> heights;
    heights.reserve(segments.size() * 2);
    for (const TSegment &s : segments) {
        heights.push_back(s.a.y());
        heights.push_back(s.b.y());
    }
    std::sort(heights.begin(), heights.end());
    const double levels = double(std::unique(heights.begin(), heights.end()) - heights.begin());
    const auto cost = [&](double crossings) {
        return linear + PerCombinePair * (levels + crossings) * (n + 2 * crossings) +
               n * n / 2; // counting them walks each pair at most once
    };
    if (cost(0) > double(limit))
        return limit + 1;
    std::sort(segments.begin(), segments.end(),
              [](const TSegment &s, const TSegment &t) { return s.left < t.left; });
    double crossings = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const TSegment &s = segments[i];
        for (size_t j = i + 1; j < segments.size() && segments[j].left <= s.right; ++j) {
            const TSegment &t = segments[j];
            const bool joined = s.a == t.a || s.a == t.b || s.b == t.a || s.b == t.b;
            if (!joined && t.top <= s.bottom && s.top <= t.bottom && Meet(s, t))
                ++crossings;
        }
        if (cost(crossings) > double(limit))
            return limit + 1;
    }
    // NaN coordinates meet nothing and count as segments.
    const double total = cost(crossings);
    return std::isfinite(total) ? int64_t(std::min(total, 1e15)) : limit + 1;
}

int64_t GlyphCost(const QPainterPath &outline, double pixels)
{
    const QRectF box = outline.controlPointRect().adjusted(-1, -1, 1, 1);
    return PerGlyph + int64_t(PerGlyphPixel * pixels) + FillCost(outline, box, true);
}

void ForEachPiece(const QPainterPath &path, const std::function<void(const QPainterPath &)> &use)
{
    QPainterPath piece;
    int segments = 0;
    double rowsCrossed = 0, lo = 0, hi = 0;
    QPointF at;
    const auto startAt = [&](QPointF point) {
        if (segments > 0)
            use(piece);
        piece = QPainterPath(point);
        segments = 0;
        rowsCrossed = 0;
        lo = hi = point.y();
    };
    // Before a segment spanning [y0, y1]: a new piece when this one would cross its rows
    // more than about twice.
    const auto admit = [&](double y0, double y1, double span) {
        const double newLo = std::min({lo, y0, y1}), newHi = std::max({hi, y0, y1});
        if (segments > 0 &&
            (segments >= MaxPieceSegments || rowsCrossed + span > 2 * (newHi - newLo) + 64)) {
            startAt(at);
            lo = std::min(y0, y1);
            hi = std::max(y0, y1);
        } else {
            lo = newLo;
            hi = newHi;
        }
        rowsCrossed += span;
        ++segments;
    };
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (segments == 0) {
                piece = QPainterPath(e);
                lo = hi = e.y;
            } else {
                piece.moveTo(e);
            }
            at = e;
            break;
        case QPainterPath::LineToElement:
            admit(at.y(), e.y, std::abs(e.y - at.y()));
            piece.lineTo(e);
            at = e;
            break;
        case QPainterPath::CurveToElement:
            if (i + 2 < count) {
                const QPointF c1 = e, c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
                const double span = std::abs(c1.y() - at.y()) + std::abs(c2.y() - c1.y()) +
                                    std::abs(end.y() - c2.y());
                admit(std::min({at.y(), c1.y(), c2.y(), end.y()}),
                      std::max({at.y(), c1.y(), c2.y(), end.y()}), span);
                piece.cubicTo(c1, c2, end);
                at = end;
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement: break;
        }
    }
    if (segments > 0)
        use(piece);
}

} // namespace MetafileCost
