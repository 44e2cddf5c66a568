#pragma once

#include "file_conversion.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace convert {

// The converter's command line, read but not acted on.
struct TConvertOptions {
    enum class Mode {
        Convert,   // INPUT OUTPUT
        Batch,     // --to KIND --out-dir DIR INPUT...
        Info,      // --info INPUT
        Thumbnail, // --thumbnail SIZE INPUT OUTPUT
        Help,
        Version,
    };
    Mode mode = Mode::Convert;
    TConvertSettings settings;
    TOutputKind kind = TOutputKind::Png; // Convert: from OUTPUT's extension; Batch: --to
    QString outDir;
    int thumbnailSize = 0;
    QStringList files;   // Convert, Thumbnail: input, output; Batch: the inputs; Info: the input
    QString paletteFile; // --palette, read when the conversion starts
    QString savePalette; // --save-palette
    bool sharedPalette = false;
};

struct TParsedCommandLine {
    std::optional<TConvertOptions> options;
    // When options is empty: what was wrong, printed before the usage (may be empty).
    QString error;
};

// One parser for every mode: options in any order and position, --info, --thumbnail
// and --to choosing the mode (at most one of them); options that do not apply to the
// chosen mode are accepted and ignored (--dpi and --fit apply to converting, batches and
// --info, and to metafiles only; --key, --palette and --save-palette to converting and
// batches), but --shared-palette belongs to a batch and is wrong anywhere else, and so is
// --save-palette in a batch without one palette for all (--shared-palette or --palette).
// --help or --version anywhere wins over everything else on the line.
TParsedCommandLine ParseCommandLine(const QStringList &arguments);

} // namespace convert
