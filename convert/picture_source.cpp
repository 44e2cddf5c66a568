/*
 * Loads a picture, names its kind and supplies the pixels or palette that a conversion starts
 * from. LoadPicture yields the graphic, and OwnPalette extracts its indices and colour table if it
 * has them. ConverterPixels takes that result and either expands it to 32-bit colour or, when it
 * is null, draws the graphic with RenderAtOwnSize.
 */
#include "picture_source.h"

#include "bitmap.h"
#include "icon.h"
#include "image_memory.h"
#include "jpeg_image.h"
#include "metafile.h"
#include "picture.h"
#include "png_object.h"
#include "stream.h"
#include "xyz_image.h"

#include <QFile>
#include <QPainter>

#include <algorithm>

namespace convert {

TPicture LoadPicture(const QString &input, bool xyzBySignature, const TMetafileSizing &sizing)
{
    TPicture picture;
    // Here the content decides and not the name, so an XYZ file with a foreign extension still
    // loads. A file that cannot be opened or is shorter than four bytes falls through to
    // LoadFromFile, which then deals with it.
    if (xyzBySignature) {
        QFile probe(input);
        if (probe.open(QIODevice::ReadOnly) && probe.read(4) == "XYZ1") {
            probe.close();
            auto xyz = std::make_unique<TXYZImage>();
            TFileStream stream(input, TFileStream::Mode::OpenRead);
            xyz->LoadFromStream(stream);
            picture.Assign(std::move(xyz));
            return picture;
        }
    }
    TLoadOptions options;
    options.keepPaletteIndices = true;
    options.metafileSizing = sizing;
    picture.LoadFromFile(input, options);
    return picture;
}

QString KindName(const TGraphic &graphic)
{
    const TGraphicClass &kind = graphic.ClassType();
    // Has to come before the bitmap test: an XYZ is also a TBitmap, which OwnPalette relies on,
    // and would be named bmp.
    if (kind.InheritsFrom(TXYZImage::Class))
        return QStringLiteral("xyz");
    if (kind.InheritsFrom(TBitmap::Class))
        return QStringLiteral("bmp");
    if (kind.InheritsFrom(TPNGObject::Class))
        return QStringLiteral("png");
    if (kind.InheritsFrom(TJPEGImage::Class))
        return QStringLiteral("jpeg");
    if (kind.InheritsFrom(TIcon::Class))
        return QStringLiteral("icon");
    // Both metafile kinds share one class, so the object itself has to be asked.
    if (auto *metafile = dynamic_cast<const TMetafile *>(&graphic))
        return metafile->Enhanced() ? QStringLiteral("emf") : QStringLiteral("wmf");
    return QString::fromLatin1(kind.name);
}

QImage RenderAtOwnSize(TGraphic &graphic, bool premultiplied)
{
    QImage image = CheckedImage(
        QImage(graphic.Width(), graphic.Height(), QImage::Format_ARGB32_Premultiplied));
    // Masks ANDed and ORed in, inversions and XORed pens only show on what they read.
    const auto *metafile = dynamic_cast<const TMetafile *>(&graphic);
    // On the white canvas, whatever such a metafile leaves undrawn comes out opaque white instead
    // of clear.
    image.fill(metafile && metafile->ReadsDestination() ? Qt::white : Qt::transparent);
    // This changes the caller's graphic, and the setting stays off after the call.
    graphic.SetTransparent(false);
    QPainter painter(&image);
    graphic.Draw(painter, QRect(0, 0, graphic.Width(), graphic.Height()));
    // The painter has to let go of the image before its format is converted.
    painter.end();
    // In place: a second canvas would double what the largest picture costs.
    if (!premultiplied)
        image.convertTo(QImage::Format_ARGB32);
    return CheckedImage(std::move(image));
}

QImage OwnPalette(const TGraphic &graphic)
{
    QImage indexed;
    if (auto *bitmap = dynamic_cast<const TBitmap *>(&graphic))
        indexed = bitmap->Image();
    else if (auto *png = dynamic_cast<const TPNGObject *>(&graphic))
        indexed = png->PaletteIndices();
    if (indexed.format() != QImage::Format_Indexed8)
        return QImage();
    // A PNG may point past its palette (those pixels show black); an output palette
    // must cover every index it holds.
    int highest = -1;
    for (int y = 0; indexed.width() > 0 && y < indexed.height(); ++y) {
        const uchar *line = indexed.constScanLine(y);
        highest = std::max<int>(highest, *std::max_element(line, line + indexed.width()));
    }
    QList<QRgb> table = indexed.colorTable();
    if (highest >= table.size())
        table.resize(highest + 1, qRgb(0, 0, 0));
    // Only alpha is cleared: 0xff204060 becomes 0x00204060, so the colour can still be recovered,
    // as SeeThroughEntry does.
    if (dynamic_cast<const TXYZImage *>(&graphic) && !table.isEmpty())
        table[0] &= 0x00ffffffu;
    // Setting a table detaches the image from the graphic's shared pixels, so an unchanged table
    // is left alone to spare the copy.
    if (table != indexed.colorTable())
        indexed.setColorTable(table);
    return indexed;
}

// ownPalette has to be OwnPalette's result for this same graphic. Expanding it carries the table's
// alpha into the pixels, so those on an XYZ's entry 0 come out clear, and nothing is drawn.
QImage ConverterPixels(TGraphic &graphic, const QImage &ownPalette)
{
    if (ownPalette.isNull())
        return RenderAtOwnSize(graphic);
    return CheckedImage(ownPalette.convertToFormat(QImage::Format_ARGB32));
}

} // namespace convert
