#pragma once

#include <QImage>

#include <optional>

// Turning any picture into at most 256 palette entries, the way the Maker wants them.
namespace convert {

struct TReduction {
    int colours = 256;   // entries the result may use, the see-through one included (2 to 256)
    bool dither = false; // error diffusion when colours are reduced
    bool exact = false;  // refuse (TooManyColours) instead of reducing
};

struct TPaletteResult {
    // Format_Indexed8; its colour table is the palette, opaque, at most `colours` entries.
    QImage indexed;
    // Distinct colours of the input, all fully transparent pixels counting as one.
    int coloursBefore = 0;
    bool reduced = false;
};

// Maps `image` (any format) onto a palette. Fully transparent pixels take entry 0 and no
// visible pixel does; every other pixel is composited over black, the colour of the
// empty stage, and takes the remaining entries. When the picture needs no more entries
// than allowed, every colour is kept exactly, in order of first appearance; with room
// for one visible colour only, the visible pixels take their mean; otherwise
// libimagequant chooses the palette. Raises ETooManyColours under `exact`.
//
// `seeThrough`, given for a picture whose own palette has a see-through entry, keeps
// entry 0 for see-through pixels even when none is clear, and asks for that colour there.
// Entry 0's colour is one no visible entry has: the asked colour, else magenta, else the
// first colour free.
TPaletteResult ToPalette(QImage image, const TReduction &reduction,
                         std::optional<QRgb> seeThrough = std::nullopt);

// The colour an entry 0 for see-through pixels takes: `wanted` (magenta when not given)
// unless an entry of `palette` from index `from` on has it, then the first colour none has.
QRgb SeeThroughColour(const QList<QRgb> &palette, qsizetype from,
                      std::optional<QRgb> wanted = std::nullopt);

} // namespace convert
