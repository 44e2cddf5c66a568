#pragma once

// Every bound and threshold of metafile playing, in one place: the work budget and what
// the painter is trusted with, the geometry a playing may build, the thresholds where
// the painter changes algorithm. Internal to the metafile engine; metafile_cost.h prices
// the work in the same units.

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace MetafileLimits {

// Work units are about a nanosecond of painting on the machine measured: about a second.
inline constexpr int64_t WorkBudget = int64_t(1) << 30;
// Every painting call pays this for itself, whatever it draws.
inline constexpr int64_t OperationCost = 8192;
// Shapes are antialiased while that costs at most this, aliased beyond.
inline constexpr int64_t AntialiasLimit = int64_t(1) << 25;
// A decoded bitmap pixel is written twice into fresh memory (indices, then colours):
// 0.7-0.8 s for a run-length bitmap at the pixel limit.
inline constexpr int64_t DecodedPixelCost = 12;

// The backstop under the cost model: CPU time of the playing thread. A playing stops, as
// when the budget is spent, once it has used this much, whatever the model charged; the
// loading check, which only reads records, stops (and accepts what it read) at its own.
// Well above the slowest corpus playing (bench_metafile_cost prints the margin) and,
// with the check's, within the 2 s that loading and a first drawing may take.
inline constexpr int64_t PlayCpuNanoseconds = 1'400'000'000;
inline constexpr int64_t CheckCpuNanoseconds = 400'000'000;
// Bytes a playing may keep beyond the picture it draws into (pattern tiles, palettes,
// saved states' clips, the open path): spending it stops playing as the budget does.
// With the transient geometry of one shape (some 40 MiB at MaxShapePoints) this stays
// within 64 MiB + 8 B an announced pixel.
inline constexpr int64_t KeptBytes = int64_t(16) << 20;
inline constexpr int64_t KeptBytesPerPixel = 2;

inline constexpr int MaxSaveLevels = 1024;
inline constexpr uint32_t MaxObjects = 65536;
// Points of one shape, elements of the open path, points of one playing.
inline constexpr uint32_t MaxShapePoints = 1u << 18;
inline constexpr int MaxPathElements = 1 << 18;
inline constexpr int64_t MaxPlayedPoints = int64_t(1) << 22;

// Clip and region paths beyond this many elements are replaced by their bounding box:
// Qt's boolean path operations grow quadratically, and every combination is charged
// by the segments and crossings of both operands (MetafileCost::CombineCost).
inline constexpr int MaxClipElements = 1024;
// Rectangles of one region that are taken into account.
inline constexpr int64_t MaxRegionRects = 16384;
// Rectangles of one region merged into its outline; more are drawn or clipped without merging.
inline constexpr int64_t MaxMergedRects = 256;
// Characters of one text record that are drawn.
inline constexpr int64_t MaxTextChars = 2048;
// Text whose characters would be larger than this many pixels is not drawn.
inline constexpr double MaxFontPixels = 1024;
// Paths longer than this widen to their bounding box: the outline of each element may
// take a dozen.
inline constexpr int MaxWidenedElements = 16384;
// Dashes a widened path may be cut into, counted along its control polygon before
// any is made: four times the elements a kept outline may have (MaxClipElements).
inline constexpr int64_t MaxWidenedDashes = 4 * 1024;
// Pens wider than this many pixels cover any picture the tool shows anyway.
inline constexpr double MaxPenPixels = 16384;

// Qt's raster engine strokes with its cosmetic stroker (per pixel of length) only pens
// at most this wide on the target; wider ones become filled outlines.
inline constexpr double CosmeticPenPixels = 1;
// Pens up to this wide dash in GDI's fixed pixel pattern; wider ones dash in multiples
// of their width. A look, not a cost: the cost follows CosmeticPenPixels.
inline constexpr double ThinDashPenPixels = 1.5;
// Glyphs up to this many pixels tall are rasterised once into Qt's glyph cache and then
// copied; taller ones are filled from their outline every time they are drawn.
inline constexpr double CachedGlyphPixels = 64;
// Pattern brushes keep at most this many pixels: GDI's are 8 x 8, and a larger tile
// is cut to its top-left part.
inline constexpr int MaxPatternSide = 1024;
// Entries of one logical palette that are kept (a record may state 65535); an index
// past them names black, as one past the palette does.
inline constexpr uint32_t MaxPaletteEntries = 1024;

// The pixels of `within` that a shape of these bounds may touch.
inline double Area(const QRectF &bounds, const QRectF &within)
{
    const QRectF touched = bounds.intersected(within);
    const double area = touched.width() * touched.height();
    // A shape whose bounds are not even finite may touch everything.
    return std::isfinite(area) ? std::max(area, 0.0) : within.width() * within.height();
}

} // namespace MetafileLimits
