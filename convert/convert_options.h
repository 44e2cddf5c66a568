#pragma once

#include "picture_converter.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace convert {

// The converter's command line, read but not acted on.
struct TConvertOptions {
    enum class Mode {
        Convert, // INPUT OUTPUT
        Batch,   // --to KIND --out-dir DIR INPUT...
        Info,    // --info INPUT
        Help,
        Version,
    };
    Mode mode = Mode::Convert;
    TConvertSettings settings;
    TOutputKind kind = TOutputKind::Png; // Convert: from OUTPUT's extension; Batch: --to
    QString outDir;
    QStringList files; // Convert: input, output; Batch: the inputs; Info: the input
};

struct TParsedCommandLine {
    std::optional<TConvertOptions> options;
    // When options is empty: what was wrong, printed before the usage (may be empty).
    QString error;
};

// --help or --version anywhere wins over everything else on the line.
TParsedCommandLine ParseCommandLine(const QStringList &arguments);

} // namespace convert
