/*
 * Converts one loaded picture to the bytes of a PNG or XYZ file, writes them, and describes
 * pictures in text. ConvertFile loads the picture and passes it to ConvertGraphic, which first
 * asks OwnPalette for indices it can keep. Without them it works from the rendered pixels, stored
 * as 32-bit colour for PNG or brought down to a palette by ToPalette for XYZ. The bytes are
 * complete before WriteWhole opens the output, so a failed conversion does not touch it.
 */
#include "picture_converter.h"

#include "bitmap.h"
#include "convert_exceptions.h"
#include "convert_texts.h"
#include "picture.h"
#include "picture_conversion.h"
#include "png_object.h"
#include "png_writer.h"
#include "stream.h"

#include <QSaveFile>

#include <algorithm>
#include <array>
#include <unordered_set>

namespace convert {

namespace {

// Indices actually used, so a palette image is only reduced when it needs to be.
int UsedEntries(const QImage &indexed)
{
    // One slot for each value a byte can take, so an index past the colour table is still in
    // bounds.
    std::array<bool, 256> used{};
    for (int y = 0; y < indexed.height(); ++y) {
        const uchar *line = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width(); ++x)
            used[line[x]] = true;
    }
    return int(std::count(used.begin(), used.end(), true));
}

QByteArray EncodeXyz(QImage indexed, TXYZImage::CompressionLevel level)
{
    // Padding goes after the existing entries, so the pixel indices stay valid: a 16-colour
    // picture gets 240 black entries behind its own. The image is taken by value, which leaves the
    // caller's table alone.
    QList<QRgb> table = indexed.colorTable();
    table.resize(256, qRgb(0, 0, 0));
    indexed.setColorTable(table);
    TXYZImage xyz;
    xyz.SetCompressionLevel(level);
    xyz.SetImage(std::move(indexed), 8);
    TMemoryStream stream;
    xyz.SaveToStream(stream);
    return stream.Data();
}

QString TransparencyName(TGraphic &graphic, const QImage &rendered)
{
    // A PNG answers from its own transparency mode, without a look at the pixels.
    if (auto *png = dynamic_cast<TPNGObject *>(&graphic)) {
        switch (png->Transparency()) {
        case TPNGTransparency::Opaque: return QStringLiteral("none");
        case TPNGTransparency::Keyed: return QStringLiteral("keyed");
        case TPNGTransparency::Blended: return QStringLiteral("alpha");
        }
    }
    // Other kinds carry no mode of their own: what their drawing leaves uncovered tells.
    bool clear = false, partial = false;
    for (int y = 0; y < rendered.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rendered.constScanLine(y));
        for (int x = 0; x < rendered.width(); ++x) {
            const int a = qAlpha(line[x]);
            clear |= a == 0;
            partial |= a != 0 && a != 255;
        }
    }
    // Partial alpha outranks clear: one pixel of alpha 128 among fully clear ones makes the
    // picture "alpha".
    return partial ? QStringLiteral("alpha")
           : clear ? QStringLiteral("keyed")
                   : QStringLiteral("none");
}

} // namespace

QImage OwnPalette(const TGraphic &graphic)
{
    QImage indexed;
    if (auto *bitmap = dynamic_cast<const TBitmap *>(&graphic))
        indexed = bitmap->Image();
    else if (auto *png = dynamic_cast<const TPNGObject *>(&graphic))
        indexed = png->PaletteIndices();
    // A graphic of another kind leaves the image null, whose format is not Indexed8 either, so
    // this test covers both cases.
    if (indexed.format() != QImage::Format_Indexed8)
        return QImage();
    // A PNG may point past its palette (those pixels show black); an output palette
    // must cover every index it holds.
    int highest = -1;
    // The width test matters: max_element on an empty row would return its end, which must not be
    // read.
    for (int y = 0; indexed.width() > 0 && y < indexed.height(); ++y) {
        const uchar *line = indexed.constScanLine(y);
        highest = std::max<int>(highest, *std::max_element(line, line + indexed.width()));
    }
    // With 4 entries and a highest index of 9 the table grows to 10, entries 4 to 9 black. A
    // picture without pixels keeps highest at -1 and its table unchanged.
    if (highest >= indexed.colorCount()) {
        QList<QRgb> table = indexed.colorTable();
        table.resize(highest + 1, qRgb(0, 0, 0));
        indexed.setColorTable(table);
    }
    return indexed;
}

QByteArray ConvertGraphic(TGraphic &graphic, TOutputKind kind, const TConvertSettings &settings,
                          const QString &outputName, TConvertReport *report)
{
    const QImage own = OwnPalette(graphic);
    // PNG output has no colour limit, so it returns before any reduction and leaves the report as
    // it came.
    if (kind == TOutputKind::Png) {
        if (!own.isNull())
            return EncodeIndexedPng(own, outputName);
        return EncodeRgbaPng(conversion::RenderAtOwnSize(graphic), outputName);
    }
    // Used entries are what counts, not the table's size: a 256-entry table with 12 in use passes
    // a limit of 16 and keeps all its entries in place.
    if (!own.isNull() && UsedEntries(own) <= settings.reduction.colours)
        return EncodeXyz(own, settings.level);

    TPaletteResult palette = ToPalette(conversion::RenderAtOwnSize(graphic), settings.reduction);
    // The report is optional, and it has to be filled before the indexed image is moved into
    // EncodeXyz.
    if (report && palette.reduced) {
        report->reduced = true;
        report->coloursBefore = palette.coloursBefore;
        report->coloursAfter = int(palette.indexed.colorCount());
    }
    return EncodeXyz(std::move(palette.indexed), settings.level);
}

void WriteWhole(const QString &output, const QByteArray &bytes)
{
    QSaveFile file(output);
    // The tests run in order, so a short write skips commit; the QSaveFile then discards its
    // temporary file and the old output remains.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw ECannotWrite(output, file.errorString());
}

TConvertReport ConvertFile(const QString &input, const QString &output, TOutputKind kind,
                           const TConvertSettings &settings)
{
    TPicture picture;
    picture.LoadFromFile(input);
    TConvertReport report;
    // The picture owns the graphic and must stay alive until the conversion is done.
    WriteWhole(output, ConvertGraphic(*picture.Graphic(), kind, settings, output, &report));
    return report;
}

QStringList Describe(TGraphic &graphic)
{
    QStringList lines;
    lines << QStringLiteral("kind: %1").arg(QString::fromLatin1(graphic.ClassType().name))
          << QStringLiteral("width: %1").arg(graphic.Width())
          << QStringLiteral("height: %1").arg(graphic.Height());
    // This is the table's length, unused entries and OwnPalette's black padding included.
    if (const QImage own = OwnPalette(graphic); !own.isNull() && own.colorCount() > 0)
        lines << QStringLiteral("palette entries: %1").arg(own.colorCount());

    const QImage rendered = conversion::RenderAtOwnSize(graphic);
    std::unordered_set<QRgb> colours;
    for (int y = 0; y < rendered.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rendered.constScanLine(y));
        // Clear pixels may differ in RGB that nobody sees; mapping them to 0 counts them once.
        // Opaque black is 0xff000000 and stays a colour of its own.
        for (int x = 0; x < rendered.width(); ++x)
            colours.insert(qAlpha(line[x]) == 0 ? 0u : line[x]);
    }
    lines << QStringLiteral("colours: %1").arg(colours.size())
          << QStringLiteral("transparency: %1").arg(TransparencyName(graphic, rendered));
    return lines;
}

} // namespace convert
