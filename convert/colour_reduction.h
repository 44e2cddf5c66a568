#pragma once

#include <QImage>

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

// Maps `image` (any format) onto a palette. Fully transparent pixels take entry 0,
// whose colour no other entry has (magenta unless the picture uses it); every other
// pixel is composited over black, the colour of the empty stage, and takes the
// remaining entries. When the picture needs no more entries than allowed, every colour
// is kept exactly, in order of first appearance; otherwise libimagequant chooses the
// palette. Raises Exception ConvertTexts::TooManyColours under `exact`.
TPaletteResult ToPalette(const QImage &image, const TReduction &reduction);

// The colour an unused entry 0 takes: magenta, or the first colour none of `palette`
// (from index `from` on) has.
QRgb SeeThroughColour(const QList<QRgb> &palette, qsizetype from);

} // namespace convert
