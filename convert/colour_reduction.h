#pragma once

#include <QImage>

#include <functional>
#include <optional>
#include <vector>

// Turning any picture into at most 256 palette entries, the way the Maker wants them.
namespace convert {

struct TReduction {
    int colours = 256;   // entries the result may use, the see-through one included (2 to 256)
    bool dither = false; // error diffusion when colours are reduced
    bool exact = false;  // refuse (TooManyColours) instead of reducing
};

// --key: every opaque pixel of one colour becomes see-through, before any palette is made.
struct TKey {
    bool corner = false; // the colour of the top-left pixel, when that one is opaque
    QRgb colour = 0;     // otherwise this one (its alpha ignored)
};

struct TPaletteResult {
    // Format_Indexed8; its colour table is the palette, opaque, at most `colours` entries.
    QImage indexed;
    // Distinct colours of the input, all fully transparent pixels counting as one.
    int coloursBefore = 0;
    bool reduced = false;
};

// Maps `image` (any format) onto a palette. Fully transparent pixels, and opaque ones of
// the `key` colour, take entry 0, which is kept for them even when there is none, and no
// visible pixel does; every other pixel is composited over black, the colour of the
// empty stage, and takes the remaining entries. When the picture needs no more entries
// than allowed, every colour is kept exactly, in order of first appearance; with room
// for one visible colour only, the visible pixels take their mean; otherwise
// libimagequant chooses the palette. Raises ETooManyColours under `exact`.
//
// Entry 0's colour is one no visible entry has: `seeThrough` (the colour of a palette
// input's own see-through entry) when given, else the key colour, else magenta, else the
// first colour free.
TPaletteResult ToPalette(QImage image, const TReduction &reduction,
                         std::optional<QRgb> seeThrough = std::nullopt,
                         std::optional<TKey> key = std::nullopt);

// Maps `image` onto `palette` (2 to 256 entries) as it stands: the result's colour table
// is `palette`, opaque; see-through pixels (as ToPalette takes them, `key` included) take
// entry 0 and every visible pixel the nearest of entries 1 and up, by libimagequant's
// remapping (error-diffused under `dither`) unless every visible colour is one of them,
// when each pixel takes the first entry of its own colour. Under `exact` a visible
// colour that no entry from 1 on has is refused (ENotInPalette).
TPaletteResult ToGivenPalette(QImage image, const QList<QRgb> &palette, bool dither, bool exact,
                              std::optional<TKey> key = std::nullopt);

// Calls `each` with the colour (0xRRGGBB, over black) of every visible pixel of `image`,
// row by row, as ToPalette sees them (`key` applied): what a palette for a whole set of
// pictures is made from.
void ForEachVisible(QImage image, std::optional<TKey> key,
                    const std::function<void(uint32_t rgb)> &each);

// Starts libimagequant's OpenMP threads for the calling thread now, one a processor, for
// its later reductions to reuse: libgomp ends the process, with a message of its own, when
// it cannot make a thread, as when memory runs short. Made at start-up, they are kept.
void KeepQuantiserThreads();

// A colour of a set of pictures and how many of their visible pixels have it.
struct TColourCount {
    uint32_t rgb; // 0xRRGGBB
    uint64_t count;
};

// libimagequant's palette of at most `entries` colours (2 to 255), opaque, for colours
// counted over many pictures; `counts` come in an order of the caller's, which the palette
// depends on.
QList<QRgb> PaletteForCounts(const std::vector<TColourCount> &counts, int entries);

// The colour of `palette`'s entries 1 and up that is nearest to `rgb` (squared distance),
// the first of equals; a palette's own colours map to themselves.
int NearestEntry(const QList<QRgb> &palette, QRgb rgb);

// The colour an entry 0 for see-through pixels takes: `wanted` (magenta when not given)
// unless an entry of `palette` from index `from` on has it, then the first colour none has.
QRgb SeeThroughColour(const QList<QRgb> &palette, qsizetype from,
                      std::optional<QRgb> wanted = std::nullopt);

} // namespace convert
