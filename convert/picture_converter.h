#pragma once

#include "colour_reduction.h"
#include "xyz_image.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

class TGraphic;

// One picture file to PNG or XYZ: the converter's whole work on one file.
namespace convert {

enum class TOutputKind { Png, Xyz };

struct TConvertSettings {
    TXYZImage::CompressionLevel level = TXYZImage::CompressionLevel::None;
    TReduction reduction;
};

struct TConvertReport {
    bool reduced = false;
    int coloursBefore = 0; // when reduced: the picture's distinct colours
    int coloursAfter = 0;  // when reduced: the palette entries used
};

// The palette the graphic holds of its own, as indices over a colour table that covers
// every index used (entries past a short palette are black): XYZ and palette bitmaps,
// and palette PNGs (alpha from their transparency chunk). Null for any other kind.
QImage OwnPalette(const TGraphic &graphic);

// The bytes of the output file. PNG: a palette graphic gives an 8-bit palette PNG with
// the same palette and indices, any other the 32-bit picture a control shows. XYZ: a
// palette graphic that uses no more entries than allowed keeps its palette and indices
// (padded to 256 entries); any other goes through ToPalette. Raises as the graphic's
// drawing, ToPalette and the writers do.
QByteArray ConvertGraphic(TGraphic &graphic, TOutputKind kind, const TConvertSettings &settings,
                          const QString &outputName, TConvertReport *report);

// Reads `input` through the picture registry and writes `output` whole or not at all
// (a temporary file beside it, renamed when complete). Raises the reader's failure or
// ConvertTexts::CannotWrite; `output` is then untouched.
TConvertReport ConvertFile(const QString &input, const QString &output, TOutputKind kind,
                           const TConvertSettings &settings);

// Writes `bytes` to `output` through a temporary file renamed when complete.
void WriteWhole(const QString &output, const QByteArray &bytes);

// What --info prints of a loaded picture, one "name: value" a line: kind, width,
// height, palette entries (palette kinds only), colours (distinct, fully transparent
// pixels counting as one) and transparency (none, keyed or alpha).
QStringList Describe(TGraphic &graphic);

} // namespace convert
