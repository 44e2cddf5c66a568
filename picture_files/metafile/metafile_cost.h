#pragma once

// What drawing a shape costs Qt's raster painter, in work units of about a nanosecond on
// the 2-core machine where it was measured (bench/bench_painter.cpp, a 1000 x 1000
// ARGB32-premultiplied image, Qt 6.4). Internal to the metafile engine.
//
// Both scan converters, the antialiased one and the aliased one, pay per row for the
// edges that cross it, and more than linearly: a row crossed by n edges cost (ns)
//
//     n          4     16     64    256   1024   4000
//     aliased  0.2    0.2    5.4     84   1160   4500
//     aa       2.6     43    362   2000   6800      -
//
// so a 1000-point zig-zag across 800 rows fills in 1.1 s aliased and 5.3 s antialiased,
// while a 16,000-point circle (two edges a row) fills in 2-3 ms either way. The model
// bounds those figures from above: per row 20 + min(2 n^2, 3000 n) aliased and
// 200 + min(150 n^2, 10000 n) antialiased, n counted per band of rows (an edge touching
// a band counts for all its rows), plus 200 an edge and 1 (aliased) or 2 (antialiased) a
// pixel of the shape's bounds.
//
// Strokes wider than a pixel are filled outlines: two edges a segment, each crossing the
// segment's rows plus the pen's width, and 2500 a vertex for the joins (a 16,000-point
// circle with a 3-pixel pen took 35 ms). Stroked whole, a zig-zag's outline crosses
// every row a thousand times (1.3 s aliased, 10 s antialiased for 1,000 points); stroked
// a piece at a time, as the device does for costly strokes, the same zig-zag took 7.6 ms
// aliased and 0.37 s antialiased. Pens up to one pixel go through the cosmetic stroker,
// which costs per pixel of length: 5 (aliased) to 30 (antialiased) a pixel, 100 a segment.
// Dashes are shapes of their own: 1000 each plus 200 (aliased) or 1200 (antialiased) a
// pixel of the pen's width (1.4 us aliased and 4.1 us antialiased for a 3-pixel pen,
// 6.7 and 37 us for 30 pixels; a one-pixel pen's dashes cost its pixels).
//
// Glyphs cost 4000 + 100 a pixel of height each (4.5 us at 12 pixels, 125 us at 1000
// pixels). A bitmap drawn scaled costs 2 a target pixel and 1.5 a source pixel read
// (17 ns a target pixel when reduced four times and smoothed, 1.3 when enlarged).

#include <QPainterPath>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace MetafileCost {

inline constexpr int64_t PerFillEdge = 200;
// A pixel of a shape's bounds: a solid fill of a 1000 x 1000 image takes about 0.09 ns a
// pixel while the image sits in the cache, 0.3 ns on a picture many times its size;
// the spans of a rasterised shape cost more, which its rows pay for.
inline constexpr double PerPixel = 0.5;
inline constexpr double PerPixelSmooth = 0.5;
// A pixel filled from a texture (hatched and pattern brushes) on top of the shape's own
// price: the painter fetches and converts the brush's pixels span by span, 0.6 ns a pixel
// for an 8 x 8 monochrome pattern where a solid fill takes 0.08 (bench_metafile_cost).
inline constexpr double PerTexturePixel = 1.5;
// A cell of the antialiasing scan converter beyond one a row an edge crosses: 100 to 250
// ns each (bench_metafile_cost, zig-zags across the rows; it searches a row's cells in a
// list).
inline constexpr double PerCell = 250;
inline constexpr int64_t PerStrokeVertex = 2500;
inline constexpr int64_t PerCosmeticSegment = 100;
// Steep antialiased one-pixel lines cost about twice a shallow one's (bench_metafile_cost).
inline constexpr double PerCosmeticPixel = 5;
inline constexpr double PerCosmeticPixelSmooth = 30;
inline constexpr int64_t PerDash = 1000;
// Widening a path with Qt's stroker, an element of the path (joins and caps included):
// at most about 1 us (bench_metafile_cost).
inline constexpr int64_t PerWidenElement = 2000;
// Merging rectangles into a region: each union walks the bands merged so far, a few ns
// a rectangle met (bench_metafile_cost).
inline constexpr int64_t PerMergeStep = 20;
inline constexpr int64_t PerGlyph = 4000;
inline constexpr int64_t PerGlyphPixel = 100; // of its height
// Looking at a glyph's outline, once a text record for each character it draws.
inline constexpr int64_t PerOutline = 20000;
inline constexpr double PerScaledTargetPixel = 2;
inline constexpr double PerSourcePixel = 1.5;
// Combining two clip paths (Qt 6.4): Qt's boolean operations flatten both paths into n
// segments, split them at their k crossings and scan every edge at each distinct height
// of a vertex (h of them), 1 to 2.5 ns a height and edge (4.5 for the smallest paths,
// which the segments pay for):
// 1.5 s for a 160-point zig-zag intersected with its transpose (h = 320, k = 26,000),
// 30 ms for a 1000-point zig-zag less a rectangle, 12 s for a 1000-point random polygon
// less a rectangle. Intersecting with a rectangle is a linear cut.
inline constexpr double PerCombinePair = 2.5; // per (h + k)(n + 2k)
inline constexpr int64_t PerCombineSegment = 400;
// Copying a bitmap's pixels, or converting them once, as keying and masking do.
inline constexpr int64_t PerPassPixel = 3;

// The work of filling `path` (target coordinates) whose rows lie within `rows`.
int64_t FillCost(const QPainterPath &path, const QRectF &rows, bool antialiased);

// The extra work of filling `path` whose rows lie within `rows` from a texture.
int64_t TextureCost(const QPainterPath &path, const QRectF &rows);

// A pixel drawn with a raster operation (GDI's ROP2 mixes and ternary raster codes), on
// top of its price: the painter combines such pixels one at a time, 3.5 to 4.4 ns a
// pixel of a 100 x 100 inversion or AND where a copy takes 0.1 (bench_metafile_cost).
inline constexpr double PerRasterOpPixel = 16;
// A pixel of a one-pixel line drawn so: the cosmetic stroker hands each pixel's span over
// alone, and each goes through the generic blend, part of it on Qt's thread pool (166 ns
// a pixel of process time for an XOR zig-zag, 24 times a plain fill's time a unit when
// priced as other raster-op pixels; bench_metafile_cost).
inline constexpr double PerRasterOpLinePixel = 350;
int64_t RasterOpCost(double pixels, double perPixel = PerRasterOpPixel);
// The pixels a stroke of `path` `width` pixels wide may touch within `rows`, at most.
double StrokePixels(const QPainterPath &path, const QRectF &rows, double width);

// The work of stroking `path` with a pen `width` pixels wide, whole when `whole` or else
// a piece at a time (see ForEachPiece); `dashLength` is the length in pixels from one dash
// to the next (the pattern's length over its dashes), 0 for a solid pen.
int64_t StrokeCost(const QPainterPath &path, const QRectF &rows, double width, double dashLength,
                   bool antialiased, bool whole);

// The work of combining two clip paths (target coordinates) by a boolean operation;
// `rectangleCut` when the operation is an intersection with a rectangle. At most
// `limit` is counted: a result above it means the combination cannot be paid for.
int64_t CombineCost(const QPainterPath &a, const QPainterPath &b, bool rectangleCut, int64_t limit);

// Whether `path` is an axis-aligned rectangle, as Qt's boolean operations recognise one.
bool IsRectangle(const QPainterPath &path);

// How many times its price a drawing costs under `clip` (target coordinates): the
// painter meets a clip that is not a rectangle span by span, looking each span up among
// the clip's spans of its row, and that grows with the square of the clip's edges across
// a row (bench_metafile_cost: a one-pixel stroke under a 20-point zig-zag clip took 0.4
// us a pixel, under a 50-point one 2.6 us).
double UnderClip(const QPainterPath &clip, const QRectF &rows);
inline constexpr double ClipSpanDivisor = 32; // 1 + n^2 / this, n edges across a row

// Where one-pixel lines under a clip walk the clip's spans. The painter cuts each batch of
// spans it draws under a clip that is not a rectangle against the clip's spans, finding a
// span's row through a table; but a span on a row where the clip has none, below a row
// where it has some, walks the clip's spans one at a time from the first (Qt 6.4). The
// cosmetic stroker hands over a batch wherever its line turns back (every step of an
// antialiased line, every row of an aliased one going up), so a one-pixel line across
// such rows pays for the clip's spans at each pixel: under a 37-point polygon clip of
// 13,000 spans, a 1,113-point antialiased polyline took 2.4 us a pixel, and 40 ns under
// the clip's complement, which has spans on every row. Filled shapes come in batches of
// hundreds of spans and are cut to the clip's bounds first: they never walk far.
class TClipWalk {
public:
    TClipWalk() = default;
    // The clip that all of `clips` make together (target coordinates), within `rows`.
    TClipWalk(std::span<const QPainterPath *const> clips, const QRectF &rows);
    // The work of stroking `path` with a one-pixel pen under the clip, beyond its price.
    int64_t CosmeticCost(const QPainterPath &path, bool antialiased) const;

private:
    // Rows from `from` to `to` on which a span walks: rows the clip leaves empty, below
    // its first row.
    double WalkedRows(double from, double to) const;

    double spans_ = 0;
    // The walked rows, as runs [start, end), with the rows in the runs before each.
    std::vector<std::pair<double, double>> runs_;
    std::vector<double> before_;
};
// A span walked over a pixel drawn on a walked row (bench_metafile_cost: 0.23 ns
// antialiased; an aliased line turns back once a row, not once a pixel).
inline constexpr double PerWalkedSpan = 0.6;
inline constexpr double PerWalkedSpanAliased = 0.06;

// The work of filling one glyph from its outline (target coordinates), antialiased.
int64_t GlyphCost(const QPainterPath &outline, double pixels);

// The pieces of a costly stroke: runs of at most MaxPieceSegments segments whose rows
// together cross each row about twice at most, so that no piece's outline crosses a row
// many times. A stroke drawn piece by piece loses only the joins between pieces.
inline constexpr int MaxPieceSegments = 256;
void ForEachPiece(const QPainterPath &path, const std::function<void(const QPainterPath &)> &use);

} // namespace MetafileCost
