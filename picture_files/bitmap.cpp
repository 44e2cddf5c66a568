/*
 * Takes everything left in a stream as one BMP, lets Qt decode it, and paints the result stretched
 * to a rectangle. A successful load sets pixels and bit depth together; a transparent paint reads
 * both to choose the colour left out. That keyed copy is made anew at each such paint.
 */
#include "bitmap.h"

#include "exception.h"
#include "messages.h"
#include "stream.h"

#include <QPainter>

QUILLANE_DEFINE_GRAPHIC_CLASS(TBitmap, nullptr)

void TBitmap::SetImage(QImage image, int bitsPerPixel)
{
    image_ = std::move(image);
    bitsPerPixel_ = bitsPerPixel;
}

void TBitmap::LoadFromStream(TStream &stream)
{
    // Interim reader through Qt's BMP plugin.
    const int64_t size = stream.Size() - stream.Position();
    if (size <= 0) {
        image_ = QImage();
        return;
    }
    QByteArray data(size, Qt::Uninitialized);
    stream.ReadBuffer(data.data(), size);
    if (!data.startsWith("BM"))
        throw EInvalidGraphic(Messages::InvalidBitmap);
    // Decoded into a local, so a failure throws before image_ changes.
    QImage image;
    if (!image.loadFromData(data, "BMP"))
        throw EInvalidGraphic(Messages::InvalidBitmap);
    SetImage(image, image.depth());
}

void TBitmap::Draw(QPainter &painter, const QRect &rect)
{
    if (image_.isNull())
        return;
    if (!GetTransparent()) {
        painter.drawImage(rect, image_);
        return;
    }
    const QRgb key = bitsPerPixel_ == 1 ? qRgb(255, 255, 255)
                                        : image_.pixel(0, image_.height() - 1);
    // Alpha lets a matching pixel become 0, fully transparent, while image_ itself stays unkeyed.
    QImage keyed = image_.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < keyed.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            if ((line[x] | 0xff000000u) == (key | 0xff000000u))
                line[x] = 0;
    }
    painter.drawImage(rect, keyed);
}
