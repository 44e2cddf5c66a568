#include "xyz_image.h"

#include "image_limits.h"
#include "image_memory.h"
#include "messages.h"
#include "platform.h"
#include "stream.h"

#include <QPainter>

#include <array>
#include <cstdint>
#include <cstring>

QUILLANE_DEFINE_GRAPHIC_CLASS(TXYZImage, &TBitmap::Class)

namespace {

constexpr char Signature[4] = {'X', 'Y', 'Z', '1'};
constexpr int PaletteBytes = 768;
constexpr int MaxDimension = 65535;

// How much decompressed data past the last pixel is inflated to reach the Adler-32
// check value. Sound files have none; the bound keeps a stream padded with a huge
// surplus from making a read slow.
constexpr int64_t MaxSurplus = 65536;

// Below this many bytes of pixels an ordinary QImage is cheaper than a mapping.
constexpr qsizetype LazyThreshold = qsizetype(1) << 20;

struct TMapping {
    void *address;
    size_t length;
};

void ReleaseMapping(void *info)
{
    auto *mapping = static_cast<TMapping *>(info);
    Platform::ReleaseReserved(mapping->address, mapping->length);
    delete mapping;
}

[[noreturn]] void RaiseTooLarge(int width, int height)
{
    throw ENoRoomForImage(width, height);
}

// An uninitialised Format_Indexed8 image. Large ones live in an anonymous mapping that
// reserves address space only: the kernel commits a page when the decompressed data
// first reach it, so what a header announces costs nothing until the data prove it.
// The mapping is aligned to huge pages and asks for them, which makes first touch of a
// big image many times cheaper.
QImage AllocateIndexed8(int width, int height)
{
    if (width == 0 || height == 0)
        return QImage();
    const qsizetype bytesPerLine = (qsizetype(width) + 3) & ~qsizetype(3);
    const qsizetype size = bytesPerLine * height;
    if (size < LazyThreshold) {
        QImage image(width, height, QImage::Format_Indexed8);
        if (image.isNull())
            RaiseTooLarge(width, height);
        return image;
    }
    const size_t length = (size_t(size) + Platform::HugePage - 1) & ~(Platform::HugePage - 1);
    void *address = Platform::ReserveLazily(length);
    if (!address)
        RaiseTooLarge(width, height);

    auto *mapping = new TMapping{address, length};
    QImage image(static_cast<uchar *>(address), width, height, bytesPerLine,
                 QImage::Format_Indexed8, ReleaseMapping, mapping);
    if (image.isNull()) {
        ReleaseMapping(mapping);
        RaiseTooLarge(width, height);
    }
    return image;
}

// Spreads width x height bytes, read packed at the start of the pixel buffer, out to
// the image's 4-byte-aligned rows. Last row first, since each row moves forward.
void SpreadRows(QImage &image)
{
    const qsizetype width = image.width();
    const qsizetype bytesPerLine = image.bytesPerLine();
    if (bytesPerLine == width)
        return;
    uchar *bits = image.bits();
    for (qsizetype y = image.height() - 1; y > 0; --y)
        std::memmove(bits + y * bytesPerLine, bits + y * width, size_t(width));
}

// Inflates past the last pixel up to the end of the zlib stream, so that its Adler-32
// check value is verified wherever it lies, fetching further blocks as needed. A
// surplus beyond MaxSurplus, or a source that ends before the check value, is accepted
// unverified.
void ReadToStreamEnd(TDecompressionStream &zlib)
{
    std::array<unsigned char, 4096> scratch;
    for (int64_t surplus = 0; surplus < MaxSurplus && !zlib.StreamEnded();) {
        const int64_t asked = std::min<int64_t>(scratch.size(), MaxSurplus - surplus);
        const int64_t got = zlib.Read(scratch.data(), asked);
        if (got < asked)
            break;
        surplus += got;
    }
}

uint16_t ReadDimension(TStream &stream)
{
    unsigned char bytes[2];
    if (stream.Read(bytes, 2) != 2)
        throw EXYZHeaderError();
    return uint16_t(bytes[0] | bytes[1] << 8);
}

// The image as 8-bit indices with at most 256 colours, or a null image when it has no
// pixels. Indexed images are taken as they are: their pixels already name their
// colours' entries exactly.
QImage IndexedForWriting(const QImage &image)
{
    if (image.isNull() || image.format() == QImage::Format_Indexed8)
        return image;
    const QImage opaque =
        image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image;
    const QImage indexed = opaque.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    if (indexed.isNull())
        throw EOutOfMemory();
    return indexed;
}

void WriteHeaderPart(TStream &stream, const void *data, int64_t count)
{
    if (stream.Write(data, count) != count)
        throw EXYZWriteError();
}

void WriteCompressed(TCompressionStream &zlib, const void *data, int64_t count)
{
    if (zlib.Write(data, count) != count)
        throw EXYZWriteError();
}

} // namespace

void TXYZImage::LoadFromStream(TStream &stream)
{
    char signature[4];
    if (stream.Read(signature, 4) != 4 || std::memcmp(signature, Signature, 4) != 0)
        throw EXYZHeaderError();
    const int width = ReadDimension(stream);
    const int height = ReadDimension(stream);
    ImageLimits::CheckDecodedSize(width, height);

    QImage image = AllocateIndexed8(width, height);
    {
        TDecompressionStream zlib(stream);
        unsigned char raw[PaletteBytes];
        QList<QRgb> palette(256);
        if (zlib.Read(raw, PaletteBytes) != PaletteBytes)
            throw EXYZPaletteError();
        for (int i = 0; i < 256; ++i)
            palette[i] = qRgb(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);

        if (!image.isNull()) {
            image.setColorTable(palette);
            const int64_t pixels = int64_t(width) * height;
            if (zlib.Read(image.bits(), pixels) != pixels)
                throw EXYZFileSizeError();
            SpreadRows(image);
        }
        ReadToStreamEnd(zlib);

        // The file must end within the input fetched: bytes beyond the last block are
        // no part of the image and betray a damaged or foreign file.
        if (stream.Position() < stream.Size())
            throw EXYZFileSizeError();
    }
    SetImage(std::move(image), 8);
}

void TXYZImage::SaveToStream(TStream &stream)
{
    // The header holds 16 bits per side; cutting a larger size would write another picture.
    if (image_.width() > MaxDimension || image_.height() > MaxDimension)
        throw EXYZWriteError();
    const QImage indexed = IndexedForWriting(image_);
    const int width = indexed.width();
    const int height = indexed.height();

    const unsigned char widthBytes[2] = {uchar(width & 0xff), uchar(width >> 8)};
    const unsigned char heightBytes[2] = {uchar(height & 0xff), uchar(height >> 8)};
    WriteHeaderPart(stream, Signature, 4);
    WriteHeaderPart(stream, widthBytes, 2);
    WriteHeaderPart(stream, heightBytes, 2);

    TCompressionStream zlib(compressionLevel_, stream);
    unsigned char palette[PaletteBytes] = {};
    const QList<QRgb> table = indexed.colorTable();
    for (qsizetype i = 0; i < std::min<qsizetype>(table.size(), 256); ++i) {
        palette[3 * i] = uchar(qRed(table[i]));
        palette[3 * i + 1] = uchar(qGreen(table[i]));
        palette[3 * i + 2] = uchar(qBlue(table[i]));
    }
    WriteCompressed(zlib, palette, PaletteBytes);

    if (width > 0 && height > 0) {
        if (indexed.bytesPerLine() == width) {
            WriteCompressed(zlib, indexed.constBits(), int64_t(width) * height);
        } else {
            for (int y = 0; y < height; ++y)
                WriteCompressed(zlib, indexed.constScanLine(y), width);
        }
    }
    zlib.Finish();
}

void TXYZImage::Draw(QPainter &painter, const QRect &rect)
{
    if (image_.isNull() || rect.isEmpty())
        return;
    if (drawCache_.isNull() || drawCacheKey_ != image_.cacheKey()) {
        // Opaque whatever the source: an alpha channel (only possible in an image set
        // from outside) is dropped first.
        const QImage opaque =
            image_.hasAlphaChannel() ? image_.convertToFormat(QImage::Format_RGB32) : image_;
        // Without memory for the copy the painter would need as much to convert the
        // indices itself, and drawing nothing is no answer.
        drawCache_ = CheckedImage(opaque.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        drawCacheKey_ = image_.cacheKey();
    }
    painter.drawImage(rect, drawCache_);
}
