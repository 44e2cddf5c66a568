/*
 * Decodes a BMP from a stream through TDibDecoder and paints it from a cached 32-bit copy. Loading
 * replaces only the source pixels and depth. The next paint compares the image's cache key and the
 * transparency flag with those of the copy, and rebuilds it when either differs.
 */
#include "bitmap.h"

#include "dib.h"
#include "exception.h"
#include "image_memory.h"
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
    const int64_t start = stream.Position();
    if (stream.Size() - start <= 0) {
        SetImage(QImage(), 32);
        return;
    }
    uint8_t fileHeader[14];
    stream.ReadBuffer(fileHeader, sizeof fileHeader);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
        throw EInvalidBitmap();
    // Little-endian offset of the pixels from the file's start: 54 with start at 100 seeks to 154.
    // Zero is passed as -1, and the decoder then takes the pixels right after the colour table.
    const uint32_t offBits = uint32_t(fileHeader[10]) | uint32_t(fileHeader[11]) << 8 |
                             uint32_t(fileHeader[12]) << 16 | uint32_t(fileHeader[13]) << 24;
    TDibImage dib = TDibDecoder::Read(stream, offBits ? start + offBits : -1, false);
    // A bitmap has no transparency of its own: its 16-, 24- and 32-bit pixels come
    // out opaque, whatever alpha bytes the file has.
    SetImage(std::move(dib.image), dib.bitsPerPixel);
}

const QImage &TBitmap::DrawingImage()
{
    const bool keyed = GetTransparent();
    if (!drawing_.isNull() && drawingKey_ == image_.cacheKey() && drawingKeyed_ == keyed)
        return drawing_;
    // Without memory for the copy nothing is drawn: the failure is raised instead, and the
    // next call tries again.
    drawing_ = QImage();
    drawingKey_ = image_.cacheKey();
    drawingKeyed_ = keyed;
    if (!keyed) {
        // An RGB32 image is shared, not copied.
        drawing_ = image_.format() == QImage::Format_RGB32
                       ? image_
                       : CheckedImage(image_.convertToFormat(QImage::Format_RGB32));
        return drawing_;
    }
    // Row 0 is the top, so height() - 1 is the bottom row. Alpha is forced to 255 here and in the
    // comparison, so colour alone decides a match.
    const QRgb key =
        (bitsPerPixel_ == 1 ? qRgb(255, 255, 255) : image_.pixel(0, image_.height() - 1)) |
        0xff000000u;
    QImage keyedImage = CheckedImage(image_.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    for (int y = 0; y < keyedImage.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(keyedImage.scanLine(y));
        for (int x = 0; x < keyedImage.width(); ++x)
            line[x] = (line[x] | 0xff000000u) == key ? 0 : line[x] | 0xff000000u;
    }
    drawing_ = std::move(keyedImage);
    return drawing_;
}

void TBitmap::Draw(QPainter &painter, const QRect &rect)
{
    // Must precede DrawingImage(), whose key lookup needs at least one pixel.
    if (image_.isNull() || rect.isEmpty())
        return;
    painter.drawImage(rect, DrawingImage());
}
