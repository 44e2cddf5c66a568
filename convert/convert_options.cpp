/*
 * Turns the argument list into a TConvertOptions or an error text, without opening files or
 * printing. One loop gathers every option and file name into a single structure, its small parsers
 * answering nullopt for a value they refuse. Only when the whole line has been read are
 * combinations of options and the number of files judged, because options may come in any order.
 * The first thing found wrong ends the parse, and an empty error means that the usage alone is the
 * answer.
 */
#include "convert_options.h"

#include "convert_texts.h"
#include "palette_file.h"
#include "picture.h"

#include <algorithm>

namespace convert {

namespace {

// Matches the exact lower-case names, so "None" is refused, whereas ParseKind takes either case.
// The names are listed again in the usage and in UnknownLevel; a new level has to be added in all
// three.
std::optional<TXYZImage::CompressionLevel> ParseLevel(const QString &name)
{
    if (name == QLatin1String("none"))
        return TXYZImage::CompressionLevel::None;
    if (name == QLatin1String("fastest"))
        return TXYZImage::CompressionLevel::Fastest;
    if (name == QLatin1String("default"))
        return TXYZImage::CompressionLevel::Default;
    if (name == QLatin1String("maximum"))
        return TXYZImage::CompressionLevel::Max;
    return std::nullopt;
}

// Serves both the value of --to and the extension of OUTPUT. Case is ignored so that a file named
// in capitals, as SPRITE.PNG, is taken too.
std::optional<TOutputKind> ParseKind(const QString &name)
{
    if (name.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
        return TOutputKind::Png;
    if (name.compare(QLatin1String("xyz"), Qt::CaseInsensitive) == 0)
        return TOutputKind::Xyz;
    return std::nullopt;
}

// Refuses text that is no number, one too large for an int, zero and negatives alike; the caller
// words the error.
std::optional<int> ParsePositive(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1)
        return std::nullopt;
    return n;
}

// WIDTHxHEIGHT, "x" or "X".
std::optional<QSize> ParseSize(const QString &text)
{
    // Empty parts are kept so that a missing side is noticed: "x480" gives "" and "480", and the
    // empty one fails in ParsePositive. "640x480x2" gives three parts and is refused by the count.
    const QStringList sides = text.split(QLatin1Char('x'), Qt::KeepEmptyParts, Qt::CaseInsensitive);
    if (sides.size() != 2)
        return std::nullopt;
    const auto width = ParsePositive(sides[0]), height = ParsePositive(sides[1]);
    if (!width || !height)
        return std::nullopt;
    return QSize(*width, *height);
}

// RRGGBB or #RRGGBB in hexadecimal, or corner.
std::optional<TKey> ParseKey(const QString &text)
{
    if (text == QLatin1String("corner"))
        return TKey{true, 0};
    const QString hex = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    // The characters are checked first because toUInt in base 16 would also take a "0x" prefix:
    // "0x12ab" has six characters but is no colour. Six digits also keep the number within 24
    // bits, clear of the alpha added below.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](QChar c) {
            return c.isDigit() ||
                   (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
        }))
        return std::nullopt;
    // Alpha is set to opaque: "#FF00ff" becomes 0xffff00ff.
    return TKey{false, 0xff000000u | hex.toUInt(nullptr, 16)};
}

// Without a text the caller prints just the usage, which is how a wrong number of files is
// answered.
TParsedCommandLine Wrong(const QString &error = QString())
{
    return {std::nullopt, error};
}

} // namespace

TParsedCommandLine ParseCommandLine(const QStringList &arguments)
{
    TConvertOptions o;
    // Looked for before the loop, so that no error elsewhere on the line can hide the help. It
    // counts even where a value is expected: "--level --help" shows the help. With --version also
    // present, the help wins.
    if (arguments.contains(QLatin1String("--help"))) {
        o.mode = TConvertOptions::Mode::Help;
        return {o, {}};
    }
    if (arguments.contains(QLatin1String("--version"))) {
        o.mode = TConvertOptions::Mode::Version;
        return {o, {}};
    }

    QString mode; // the option that chose it: --info, --thumbnail or --to
    // Accepts the first mode option and repeats of the same one. A different one is refused with
    // `mode` left as it was, so that the error can name both.
    auto choose = [&](const QString &option) {
        if (!mode.isEmpty() && mode != option)
            return false;
        mode = option;
        return true;
    };
    // Set whenever `mode` ends up as "--to", since a value that ParseKind refuses returns at once;
    // the dereference near the end relies on this.
    std::optional<TOutputKind> to;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // Options that take a value.
        if (a == QLatin1String("--level") || a == QLatin1String("--colors") ||
            a == QLatin1String("--to") || a == QLatin1String("--out-dir") ||
            a == QLatin1String("--thumbnail") || a == QLatin1String("--dpi") ||
            a == QLatin1String("--fit") || a == QLatin1String("--key") ||
            a == QLatin1String("--palette") || a == QLatin1String("--save-palette")) {
            // Steps over the value, whatever it looks like: "--out-dir --dither" names a folder
            // "--dither" and does not turn dithering on. An option that ends the line has no value
            // and is refused before the list is read past its end.
            if (++i == arguments.size())
                return Wrong(ConvertTexts::MissingValue.arg(a));
            const QString &value = arguments[i];
            if (a == QLatin1String("--level")) {
                const auto level = ParseLevel(value);
                if (!level)
                    return Wrong(ConvertTexts::UnknownLevel.arg(value));
                o.settings.level = *level;
            } else if (a == QLatin1String("--colors")) {
                bool ok = false;
                const int n = value.toInt(&ok);
                if (!ok || n < 2 || n > 256)
                    return Wrong(ConvertTexts::BadColours.arg(value));
                o.settings.reduction.colours = n;
            } else if (a == QLatin1String("--to")) {
                // The clash is tested before the value, so "--info --to gif" reports the two modes
                // and not the unknown format.
                if (!choose(a))
                    return Wrong(ConvertTexts::ModesClash.arg(mode, a));
                to = ParseKind(value);
                if (!to)
                    return Wrong(ConvertTexts::BadTarget.arg(value));
            } else if (a == QLatin1String("--thumbnail")) {
                if (!choose(a))
                    return Wrong(ConvertTexts::ModesClash.arg(mode, a));
                bool ok = false;
                o.thumbnailSize = value.toInt(&ok);
                if (!ok || o.thumbnailSize < 1)
                    return Wrong(ConvertTexts::BadThumbnailSize.arg(value));
            } else if (a == QLatin1String("--dpi") || a == QLatin1String("--fit")) {
                // Two ways of saying one size; a repeated option takes its last value.
                TMetafileSizing &sizing = o.settings.metafileSizing;
                const bool dpi = a == QLatin1String("--dpi");
                // Each option looks for the trace of the other: ParseSize and ParsePositive let
                // through only sides and resolutions of 1 or more, so a non-empty size means --fit
                // was read and a dpi above 0 means --dpi was.
                if (dpi ? !sizing.within.isEmpty() : sizing.dpi > 0)
                    return Wrong(ConvertTexts::ModesClash.arg(dpi ? "--fit" : "--dpi", a));
                if (dpi) {
                    const auto n = ParsePositive(value);
                    if (!n)
                        return Wrong(ConvertTexts::BadDpi.arg(value));
                    sizing.dpi = *n;
                } else {
                    const auto within = ParseSize(value);
                    if (!within)
                        return Wrong(ConvertTexts::BadFit.arg(value));
                    sizing.within = *within;
                }
            } else if (a == QLatin1String("--key")) {
                o.settings.key = ParseKey(value);
                if (!o.settings.key)
                    return Wrong(ConvertTexts::BadKey.arg(value));
            } else if (a == QLatin1String("--palette")) {
                o.paletteFile = value;
            } else if (a == QLatin1String("--save-palette")) {
                // Refused here, before any conversion starts, since the palette is written only
                // after the pictures are.
                if (!IsPaletteFileName(value))
                    return Wrong(ConvertTexts::UnknownPaletteOutput.arg(value));
                o.savePalette = value;
            } else {
                // What is left is --out-dir. An option added to the list of those with a value
                // needs a branch of its own above, or its value would end up here as the output
                // folder.
                o.outDir = value;
            }
        } else if (a == QLatin1String("--dither")) {
            o.settings.reduction.dither = true;
        } else if (a == QLatin1String("--exact")) {
            o.settings.reduction.exact = true;
        } else if (a == QLatin1String("--shared-palette")) {
            o.sharedPalette = true;
        } else if (a == QLatin1String("--info")) {
            if (!choose(a))
                return Wrong(ConvertTexts::ModesClash.arg(mode, a));
        } else if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
            // A bare "--" and words with a single dash are not taken for options; they go to the
            // files below.
            return Wrong(ConvertTexts::UnknownOption.arg(a));
        } else {
            o.files.append(a);
        }
    }

    // Worked out after the loop because any of four options asks for it. It makes a PNG go through
    // the palette path of ConvertGraphic, as an XYZ does, instead of keeping its own palette or
    // full colour.
    o.settings.palettePng =
        o.settings.key || !o.paletteFile.isNull() || !o.savePalette.isNull() || o.sharedPalette;
    if (o.sharedPalette && mode != QLatin1String("--to"))
        return Wrong(ConvertTexts::SharedNeedsBatch);
    // Without one palette for the whole batch each picture could have its own, and there would be
    // no single one to save.
    if (mode == QLatin1String("--to") && !o.savePalette.isNull() && !o.sharedPalette &&
        o.paletteFile.isNull())
        return Wrong(ConvertTexts::SaveNeedsOnePalette);
    // --out-dir belongs to --to alone.
    if (!o.outDir.isNull() && mode != QLatin1String("--to"))
        return Wrong(mode.isEmpty() ? ConvertTexts::BatchNeedsBoth
                                    : ConvertTexts::ModesClash.arg(mode, "--out-dir"));
    if (mode == QLatin1String("--info")) {
        if (o.files.size() != 1)
            return Wrong();
        o.mode = TConvertOptions::Mode::Info;
        return {o, {}};
    }
    if (mode == QLatin1String("--thumbnail")) {
        if (o.files.size() != 2)
            return Wrong();
        o.mode = TConvertOptions::Mode::Thumbnail;
        return {o, {}};
    }
    if (mode == QLatin1String("--to")) {
        // Covers both --out-dir left out and --out-dir given an empty value.
        if (o.outDir.isEmpty())
            return Wrong(ConvertTexts::BatchNeedsBoth);
        if (o.files.isEmpty())
            return Wrong();
        o.mode = TConvertOptions::Mode::Batch;
        o.kind = *to;
        return {o, {}};
    }
    // No mode option was given, so `mode` keeps its default, Convert, and the two files are input
    // and output in that order.
    if (o.files.size() != 2)
        return Wrong();
    const auto kind = ParseKind(TPicture::FileExtension(o.files[1]));
    if (!kind)
        return Wrong(ConvertTexts::UnknownOutput.arg(o.files[1]));
    o.kind = *kind;
    return {o, {}};
}

} // namespace convert
