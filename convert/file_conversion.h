#pragma once

#include "colour_reduction.h"
#include "graphic.h"
#include "xyz_image.h"

#include <QByteArray>
#include <QString>

#include <optional>

class TGraphic;

// One picture file to PNG or XYZ: the converter's whole work on one file.
namespace convert {

enum class TOutputKind { Png, Xyz };

struct TConvertSettings {
    TXYZImage::CompressionLevel level = TXYZImage::CompressionLevel::None;
    TReduction reduction;
    // --dpi or --fit: the size metafiles are drawn at; other pictures keep theirs.
    TMetafileSizing metafileSizing;
    // --key: the colour whose pixels become see-through.
    std::optional<TKey> key;
    // --palette, or a batch's shared palette: every output takes it as it stands.
    std::optional<QList<QRgb>> palette;
    // A PNG too is a palette picture whose entry 0 is see-through (--key, --palette,
    // --shared-palette, --save-palette), the same palette and indices as the XYZ.
    bool palettePng = false;
};

struct TConvertReport {
    bool reduced = false;
    int coloursBefore = 0; // when reduced: the picture's distinct colours
    int coloursAfter = 0;  // when reduced: the palette entries used
    QList<QRgb> palette;   // the output's palette, when it has one (an XYZ's before padding)
};

// Refuses, before any work, what `kind` cannot hold: a picture without pixels
// (EEmptyPicture, naming `input`), and for XYZ one wider or taller than the format's
// 16-bit size (ETooLargeForXyz).
void CheckFits(const TGraphic &graphic, TOutputKind kind, const QString &input);

// The bytes of the output file. PNG: with settings.palettePng, the XYZ's palette and
// indices, entry 0 see-through; otherwise a palette graphic gives an 8-bit palette PNG
// with the same palette and indices (an XYZ's entry 0 see-through), any other the 32-bit
// picture a control shows. XYZ: see-through pixels on entry 0, whatever the input. With
// a palette given, ToGivenPalette. Otherwise a palette graphic that uses no more entries
// than allowed keeps its colours exactly and its entries in order, its see-through
// entries (with the key's: KeyEntries) merged into entry 0 (SeeThroughFirst); any other
// goes through ToPalette. Raises as the graphic's drawing, ToPalette and the writers do.
QByteArray ConvertGraphic(TGraphic &graphic, TOutputKind kind, const TConvertSettings &settings,
                          const QString &outputName, TConvertReport *report);

// Reads `input` through the picture registry (metafiles at settings.metafileSizing when
// chosen) and writes `output` whole or not at all
// (WriteReplacing). Raises the reader's failure, CheckFits' refusals or ECannotWrite;
// `output` is then untouched.
TConvertReport ConvertFile(const QString &input, const QString &output, TOutputKind kind,
                           const TConvertSettings &settings);

} // namespace convert
