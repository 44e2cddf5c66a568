/*
 * Makes the bytes of a PNG or an XYZ from a loaded picture and writes them to disk. A PNG with no
 * palette option keeps the picture's own palette or becomes RGBA; everything else passes through
 * Indexed, which settles on one palette picture with the see-through entry first. The report
 * brings back the palette and any reduction for the caller to print or save.
 */
#include "file_conversion.h"

#include "convert_exceptions.h"
#include "output_file.h"
#include "palette_order.h"
#include "picture_source.h"
#include "png_writer.h"
#include "stream.h"

namespace convert {

namespace {

// The format's width and height are 16-bit numbers.
constexpr int XyzMaxSide = 65535;

// Pads the table to 256 entries with opaque black, as XYZ stores a palette of fixed length: a
// table of 5 colours gets 251 more. Alpha is forced here because the image still carries the table
// it came with, not the opaque copy made in ConvertGraphic.
QByteArray EncodeXyz(QImage indexed, TXYZImage::CompressionLevel level)
{
    QList<QRgb> table = indexed.colorTable();
    for (QRgb &c : table)
        c |= 0xff000000u;
    table.resize(256, qRgb(0, 0, 0));
    indexed.setColorTable(table);
    TXYZImage xyz;
    xyz.SetCompressionLevel(level);
    xyz.SetImage(std::move(indexed), 8);
    TMemoryStream stream;
    xyz.SaveToStream(stream);
    return stream.Data();
}

} // namespace

// Called before any encoding. Emptiness is refused for both kinds, size for XYZ alone: a side of
// 65535 passes and one of 65536 does not.
void CheckFits(const TGraphic &graphic, TOutputKind kind, const QString &input)
{
    if (graphic.Empty())
        throw EEmptyPicture(input);
    if (kind == TOutputKind::Xyz && (graphic.Width() > XyzMaxSide || graphic.Height() > XyzMaxSide))
        throw ETooLargeForXyz(graphic.Width(), graphic.Height());
}

namespace {

// The palette picture an output is written from (see ConvertGraphic).
QImage Indexed(TGraphic &graphic, const QImage &own, const TConvertSettings &settings,
               TConvertReport *report)
{
    // A given palette overrides the picture's own and the limit on colours. The report is left
    // alone, so no reduction is announced.
    if (settings.palette)
        return ToGivenPalette(ConverterPixels(graphic, own), *settings.palette,
                              settings.reduction.dither, settings.reduction.exact, settings.key)
            .indexed;
    const QImage keyed = !own.isNull() && settings.key ? KeyEntries(own, *settings.key) : own;
    const std::optional<QRgb> seeThrough = keyed.isNull() ? std::nullopt : SeeThroughEntry(keyed);
    if (!keyed.isNull()) {
        QImage ordered = SeeThroughFirst(keyed);
        // A palette of the picture's own that fits is kept, merely reordered. Under a limit of 16,
        // a count of 12 returns here, while 40 goes on to ToPalette.
        if (UsedEntries(ordered, seeThrough.has_value()) <= settings.reduction.colours)
            return ordered;
    }
    // The key is passed on because KeyEntries ran only for a picture with its own palette; for
    // others the key is applied here.
    TPaletteResult palette = ToPalette(ConverterPixels(graphic, keyed.isNull() ? own : keyed),
                                       settings.reduction, seeThrough, settings.key);
    if (report && palette.reduced) {
        report->reduced = true;
        report->coloursBefore = palette.coloursBefore;
        report->coloursAfter = int(palette.indexed.colorCount());
    }
    return std::move(palette.indexed);
}

} // namespace

QByteArray ConvertGraphic(TGraphic &graphic, TOutputKind kind, const TConvertSettings &settings,
                          const QString &outputName, TConvertReport *report)
{
    const QImage own = OwnPalette(graphic);
    // The limit on colours, dithering and `exact` have no effect on this path, and the report
    // stays empty. Saving a palette sets palettePng, so it does not come this way.
    if (kind == TOutputKind::Png && !settings.palettePng) {
        if (!own.isNull())
            return EncodeIndexedPng(own, outputName);
        return EncodeRgbaPng(RenderAtOwnSize(graphic), outputName);
    }
    QImage indexed = Indexed(graphic, own, settings, report);
    QList<QRgb> table = indexed.colorTable();
    for (QRgb &c : table)
        c |= 0xff000000u;
    // Taken before entry 0 loses its alpha below, so that the reported palette is opaque
    // throughout.
    if (report)
        report->palette = table;
    if (kind == TOutputKind::Png) {
        // PNG marks see-through pixels by alpha, so entry 0 loses it but keeps its colour:
        // 0xffff00ff becomes 0x00ff00ff.
        table[0] &= 0x00ffffffu;
        indexed.setColorTable(table);
        return EncodeIndexedPng(indexed, outputName);
    }
    return EncodeXyz(std::move(indexed), settings.level);
}

TConvertReport ConvertFile(const QString &input, const QString &output, TOutputKind kind,
                           const TConvertSettings &settings)
{
    const TPicture picture = LoadPicture(input, false, settings.metafileSizing);
    CheckFits(*picture.Graphic(), kind, input);
    TConvertReport report;
    // The bytes are complete before WriteReplacing is called, so a failure while converting leaves
    // an existing output as it was.
    WriteReplacing(output, ConvertGraphic(*picture.Graphic(), kind, settings, output, &report));
    return report;
}

} // namespace convert
