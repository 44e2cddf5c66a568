/*
 * Reads palettes of 2 to 256 opaque colours out of text files or pictures, and turns a palette
 * back into text. ReadPalette picks the reader by file extension alone. Both text readers split
 * the file with Lines and parse each row with ColourLine, and all three sources end in CheckSize,
 * so a caller gets a whole palette or an exception, not a partial one. PaletteFileBytes goes the
 * other way and checks no size itself.
 */
#include "palette_file.h"

#include "convert_exceptions.h"
#include "convert_texts.h"
#include "picture.h"
#include "picture_source.h"
#include "stream.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace convert {

namespace {

// A palette file is a few kilobytes; anything far larger is not one.
constexpr int64_t MaxPaletteFileBytes = 1 << 20;

bool HasExtension(const QString &file, const char *extension)
{
    return TPicture::FileExtension(file).compare(QLatin1String(extension), Qt::CaseInsensitive) ==
           0;
}

QStringList Lines(const QString &file)
{
    TFileStream stream(file, TFileStream::Mode::OpenRead);
    const int64_t size = stream.Size();
    // Refused before the buffer is allocated, so a huge file costs no memory.
    if (size > MaxPaletteFileBytes)
        throw EBadPalette(file, ConvertTexts::PaletteTooLarge);
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    // The buffer starts uninitialised; cutting it to the count really read keeps stray bytes out
    // of the text.
    bytes.resize(qsizetype(stream.Read(bytes.data(), size)));
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    // With the CR dropped, CR LF and LF files give the same lines. A final line end still leaves
    // one empty line at the end of the list, which both readers have to tolerate.
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

// "R G B" at the start of `line` (followed by nothing, or by a GIMP colour's name when
// `named`).
std::optional<QRgb> ColourLine(const QString &line, bool named)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList words = line.trimmed().split(spaces, Qt::SkipEmptyParts);
    // "255 0 0 Bright red" passes when named and fails otherwise; extra words are dropped unread.
    if (words.size() < 3 || (!named && words.size() != 3))
        return std::nullopt;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        rgb[i] = words[i].toInt(&ok);
        // The range has to be tested here: qRgb keeps only the low 8 bits, so 256 would turn into
        // 0 without notice.
        if (!ok || rgb[i] < 0 || rgb[i] > 255)
            return std::nullopt;
    }
    return qRgb(rgb[0], rgb[1], rgb[2]);
}

// The upper bound is what a one-byte pixel index can address.
void CheckSize(const QString &file, qsizetype entries)
{
    if (entries > 256)
        throw EBadPalette(file, ConvertTexts::PaletteTooMany.arg(entries));
    if (entries < 2)
        throw EBadPalette(file, ConvertTexts::PaletteTooFew.arg(entries));
}

QList<QRgb> ReadJasc(const QString &file)
{
    QStringList lines = Lines(file);
    // Only blank lines at the end are forgiven; one between colours fails below as a bad line.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    if (lines.size() < 2 || lines[0].trimmed() != QLatin1String("JASC-PAL") ||
        lines[1].trimmed() != QLatin1String("0100"))
        throw EBadPalette(file, ConvertTexts::PaletteNotJasc);
    bool ok = false;
    // A missing third line leaves ok false, so it is refused just like a count that is not a
    // number.
    const int count = lines.size() > 2 ? lines[2].trimmed().toInt(&ok) : 0;
    if (!ok || count < 0)
        throw EBadPalette(file, ConvertTexts::PaletteBadCount);
    QList<QRgb> palette;
    for (qsizetype i = 3; i < lines.size(); ++i) {
        const std::optional<QRgb> c = ColourLine(lines[i], false);
        if (!c)
            throw EBadPalette(file, ConvertTexts::PaletteBadLine.arg(i + 1));
        palette.append(*c);
    }
    // Tested before the size, so a file that promises 300 colours and holds 16 is told of the
    // disagreement, while one that really holds 300 is told it has too many.
    if (palette.size() != count)
        throw EBadPalette(file, ConvertTexts::PaletteCountDisagrees.arg(count).arg(palette.size()));
    CheckSize(file, palette.size());
    return palette;
}

QList<QRgb> ReadGimp(const QString &file)
{
    const QStringList lines = Lines(file);
    if (lines.isEmpty() || lines[0].trimmed() != QLatin1String("GIMP Palette"))
        throw EBadPalette(file, ConvertTexts::PaletteNotGimp);
    QList<QRgb> palette;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        // These lines are skipped wherever they stand, also between colours, and take no palette
        // index.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1String("Name:")) || line.startsWith(QLatin1String("Columns:")))
            continue;
        const std::optional<QRgb> c = ColourLine(line, true);
        if (!c)
            throw EBadPalette(file, ConvertTexts::PaletteBadLine.arg(i + 1));
        palette.append(*c);
    }
    CheckSize(file, palette.size());
    return palette;
}

} // namespace

bool IsPaletteFileName(const QString &file)
{
    return HasExtension(file, "pal") || HasExtension(file, "gpl");
}

QList<QRgb> ReadPalette(const QString &file)
{
    if (HasExtension(file, "pal"))
        return ReadJasc(file);
    if (HasExtension(file, "gpl"))
        return ReadGimp(file);
    const TPicture picture = LoadPicture(file);
    const QImage own = OwnPalette(*picture.Graphic());
    if (own.isNull())
        throw ENoPalette(file);
    QList<QRgb> palette = own.colorTable();
    // OwnPalette hands over an XYZ's entry 0 with alpha 0, and a PNG's entries may be clear too.
    // Setting the alpha byte makes them opaque and leaves their RGB as it was.
    for (QRgb &c : palette)
        c |= 0xff000000u;
    CheckSize(file, palette.size());
    return palette;
}

// Any extension other than .gpl gives JASC-PAL. Neither form has room for alpha, so only the RGB
// of each entry is written.
QByteArray PaletteFileBytes(const QList<QRgb> &palette, const QString &file)
{
    QByteArray out;
    if (HasExtension(file, "gpl")) {
        out += "GIMP Palette\nName: " + QFileInfo(file).completeBaseName().toUtf8() +
               "\nColumns: 16\n#\n";
        // The text after the tab stands where a colour's name goes, so ReadGimp accepts these rows
        // again.
        for (qsizetype i = 0; i < palette.size(); ++i)
            out += QStringLiteral("%1 %2 %3\tIndex %4\n")
                       .arg(qRed(palette[i]), 3)
                       .arg(qGreen(palette[i]), 3)
                       .arg(qBlue(palette[i]), 3)
                       .arg(i)
                       .toLatin1();
        return out;
    }
    out += "JASC-PAL\r\n0100\r\n" + QByteArray::number(palette.size()) + "\r\n";
    for (QRgb c : palette)
        out += QByteArray::number(qRed(c)) + ' ' + QByteArray::number(qGreen(c)) + ' ' +
               QByteArray::number(qBlue(c)) + "\r\n";
    return out;
}

} // namespace convert
