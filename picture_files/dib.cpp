/*
 * Reads a device-independent bitmap from a stream into a QImage, taking header, bit masks, colour
 * table, pixels and an icon's AND mask in stream order. ReadDib settles depth, row order and
 * colours from the header before it allocates an image. Run-length data then goes to decodeRle,
 * which writes palette indices; other pixels are read straight into the image when the layouts
 * match, or unpacked row by row, with Channel scaling masked colours. The parts depend on the
 * stream position, so a read that takes too few or too many bytes shifts whatever follows it.
 */
#include "dib.h"

#include "exception.h"
#include "image_limits.h"
#include "image_memory.h"
#include "messages.h"
#include "stream.h"

#include <QByteArray>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// RLE4 is also the highest value accepted from headers that are not Windows ones.
enum Compression : uint32_t {
    RGB = 0,
    RLE8 = 1,
    RLE4 = 2,
    BitFields = 3,
    AlphaBitFields = 6,
};

// Putting the bytes together one by one makes the result independent of alignment and of the
// host's byte order.
uint16_t u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// The casts come before the shifts because a byte promoted to int could overflow when shifted by
// 24.
uint32_t u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

[[noreturn]] void invalid() { throw EInvalidGraphic(Messages::InvalidBitmap); }

// One colour channel described by a bit mask, widened to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;

    // A mask with gaps counts as its span: rare and never in a sane file.
    explicit Channel(uint32_t m = 0) : mask(m), shift(m ? std::countr_zero(m) : 0) {}
    uint32_t operator()(uint32_t pixel) const
    {
        // An absent channel yields 0; going on would divide by a zero `full`.
        if (!mask)
            return 0;
        // 64 bits leave room for the multiplication by 255 even when the mask covers the whole
        // pixel.
        const uint64_t v = (pixel & mask) >> shift;
        const uint64_t full = mask >> shift;
        // Scales so that the largest value becomes 255: mask 0x7c00 and pixel 0x4000 give v = 16
        // and full = 31, hence 16 * 255 / 31 = 131.
        return uint32_t(v * 255 / full);
    }
};

// Decodes pairs of bytes into an Indexed8 image. The caller fills the image beforehand, since
// skipped pixels are not written here. Input that ends early leaves the picture as far as it got
// instead of raising an error.
void decodeRle(const QByteArray &data, QImage &image, int bitsPerPixel)
{
    const auto *p = reinterpret_cast<const uint8_t *>(data.constData());
    const auto *end = p + data.size();
    const int width = image.width();
    const int height = image.height();
    int x = 0;
    int y = height - 1; // RLE bitmaps are always stored bottom-up
    auto put = [&](uint8_t index) {
        // Pixels outside the image are dropped, but x still advances.
        if (x < width && y >= 0)
            image.scanLine(y)[x] = index;
        ++x;
    };
    // A step needs two bytes; y falls below 0 once the top row has been passed.
    while (end - p >= 2 && y >= 0) {
        const uint8_t count = p[0];
        const uint8_t value = p[1];
        p += 2;
        if (count) {
            // The run is cut at the right edge: with width 10, x = 8 and count 5, two pixels are
            // written. There is no wrap to the next row; that takes an end-of-line or delta code.
            const int run = std::min<int>(count, std::max(0, width - x));
            if (bitsPerPixel == 8) {
                if (run > 0)
                    std::memset(image.scanLine(y) + x, value, size_t(run));
                x += count;
            } else {
                // The two nibbles alternate, high one first: value 0x3A with count 3 gives indices
                // 3, 10, 3.
                for (int i = 0; i < count && x < width; ++i)
                    put(i & 1 ? value & 0x0f : value >> 4);
            }
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            --y;
            break;
        case 1: // end of bitmap
            return;
        case 2: // delta
            if (end - p < 2)
                return;
            // The offsets are unsigned, so a delta moves right and up; y decreases because row 0
            // of the image is the top.
            x += p[0];
            y -= p[1];
            p += 2;
            break;
        default: { // absolute run of `value` pixels, padded to a 16-bit boundary
            // Five 4-bit pixels take 3 bytes and are padded to 4; five 8-bit pixels take 5 and are
            // padded to 6.
            const int bytes = bitsPerPixel == 8 ? value : (value + 1) / 2;
            const int padded = (bytes + 1) & ~1;
            // Just the pixel bytes are demanded here, so a final run without its padding byte is
            // still drawn.
            if (end - p < bytes)
                return;
            for (int i = 0; i < value; ++i) {
                const uint8_t index = bitsPerPixel == 8 ? p[i] : (i & 1 ? p[i / 2] & 0x0f : p[i / 2] >> 4);
                // Leaving the loop early does not lose the place in the input, because p moves on
                // by the full run below.
                if (x >= width)
                    break;
                put(index);
            }
            p += std::min<int64_t>(padded, end - p);
            break;
        }
        }
    }
}

} // namespace

// The stream must stand at the size field of the header. On return from an icon it stands behind
// the AND mask; run-length data is read to the end of the stream.
TDibImage ReadDib(TStream &stream, int64_t pixelOffset, bool icon)
{
    // Zeroed, and large enough for the longest header whose fields are used here.
    uint8_t header[124] = {};
    stream.ReadBuffer(header, 4);
    const uint32_t headerSize = u32(header);
    const bool core = headerSize == 12;
    if (!core && (headerSize < 16 || headerSize > 1024))
        invalid();
    // Bytes beyond the buffer are skipped, not kept: a 200-byte header has 124 bytes read and 76
    // passed over, which leaves the stream at the masks or colour table.
    const uint32_t kept = std::min<uint32_t>(headerSize, sizeof header);
    stream.ReadBuffer(header + 4, kept - 4);
    if (headerSize > kept)
        stream.Seek(headerSize - kept, TStream::SeekOrigin::Current);

    // 64 bits let the most negative 32-bit height be negated further down and keep the size
    // arithmetic from overflowing.
    int64_t width, height;
    int bitsPerPixel;
    uint32_t compression = RGB, colorsUsed = 0;
    if (core) {
        width = u16(header + 4);
        height = int16_t(u16(header + 6));
        bitsPerPixel = u16(header + 10);
    } else {
        width = int32_t(u32(header + 4));
        height = int32_t(u32(header + 8));
        bitsPerPixel = u16(header + 14);
        // Shorter headers end before these fields, so the defaults stand: no compression and a
        // full colour table.
        if (headerSize >= 20)
            compression = u32(header + 16);
        if (headerSize >= 36)
            colorsUsed = u32(header + 32);
    }
    // OS/2 2.x headers (any size but the Windows ones) number their compressions
    // differently: 3 is Huffman and 4 RLE24, neither of which we read.
    const bool windowsHeader = core || headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                               headerSize == 108 || headerSize == 124;
    if (!windowsHeader && compression > RLE4)
        invalid();

    switch (compression) {
    case RGB:
        // 2 bits per pixel is Windows CE's; the rest are the desktop's.
        if (bitsPerPixel != 1 && bitsPerPixel != 2 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 &&
            bitsPerPixel != 24 && bitsPerPixel != 32)
            invalid();
        break;
    case RLE8:
        // Icons cannot be run-length coded here: that branch reads to the end of the stream and
        // returns before the AND mask is handled.
        if (bitsPerPixel != 8 || icon)
            invalid();
        break;
    case RLE4:
        if (bitsPerPixel != 4 || icon)
            invalid();
        break;
    case BitFields:
    case AlphaBitFields:
        if (bitsPerPixel != 16 && bitsPerPixel != 32)
            invalid();
        break;
    default:
        invalid();
    }

    const bool rle = compression == RLE8 || compression == RLE4;
    bool topDown = false;
    // Halving comes before the sign test, so a stored height of -64 becomes 32 rows, top-down.
    if (icon)
        height /= 2;
    if (height < 0) {
        if (rle)
            invalid();
        topDown = true;
        height = -height;
    }
    if (width < 0)
        invalid();

    uint32_t masks[4] = {0, 0, 0, 0};
    if (compression == BitFields || compression == AlphaBitFields) {
        // Headers of 52 bytes or more contain the masks. For shorter ones they follow in the
        // stream and must be read now, or the colour table would start with mask bytes.
        if (headerSize >= 52) {
            for (int i = 0; i < 3; ++i)
                masks[i] = u32(header + 40 + 4 * i);
            if (headerSize >= 56)
                masks[3] = u32(header + 52);
        } else {
            uint8_t raw[16];
            const int count = compression == AlphaBitFields ? 4 : 3;
            stream.ReadBuffer(raw, 4 * count);
            for (int i = 0; i < count; ++i)
                masks[i] = u32(raw + 4 * i);
        }
    } else if (bitsPerPixel == 16) {
        // Uncompressed 16-bit pixels hold five bits per channel; the top bit is ignored, as
        // masks[3] stays 0.
        masks[0] = 0x7c00;
        masks[1] = 0x03e0;
        masks[2] = 0x001f;
    } else if (bitsPerPixel == 32) {
        masks[0] = 0x00ff0000;
        masks[1] = 0x0000ff00;
        masks[2] = 0x000000ff;
        masks[3] = headerSize >= 56 ? u32(header + 52) : 0;
    }

    QList<QRgb> colorTable;
    if (bitsPerPixel <= 8) {
        const uint32_t full = 1u << bitsPerPixel;
        // A count of 0 or one too large for the depth means a full table: at 4 bits, 0 and 40 both
        // give 16, while 10 stays 10.
        uint32_t entries = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
        const int entrySize = core ? 3 : 4;
        std::vector<uint8_t> raw(size_t(entries) * entrySize);
        stream.ReadBuffer(raw.data(), int64_t(raw.size()));
        // The table gets its full size even when the file holds fewer entries, so an index read
        // from the pixels has a colour; the missing ones are black.
        colorTable.resize(full, qRgb(0, 0, 0));
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t *e = raw.data() + i * entrySize;
            // The file stores blue, green, red; a fourth byte, where present, is ignored.
            colorTable[i] = qRgb(e[2], e[1], e[0]);
        }
        // An icon's table may be longer than its depth needs; the pixels follow it.
        if (icon && colorsUsed > full && colorsUsed <= 256)
            stream.Seek(int64_t(colorsUsed - full) * entrySize, TStream::SeekOrigin::Current);
    }

    TDibImage result;
    result.bitsPerPixel = bitsPerPixel;
    // An empty bitmap is not an error, and the caller still learns its depth.
    if (width == 0 || height == 0)
        return result;
    // Must run before the sides are narrowed to int and before memory is taken for the pixels.
    ImageLimits::CheckDecodedSize(width, height);

    // An offset of 0 is treated like -1: the pixels are then expected right behind the colour
    // table.
    if (pixelOffset > 0)
        stream.SetPosition(pixelOffset);
    // Measured after the move above, so it counts from the first pixel byte.
    const int64_t available = stream.Size() - stream.Position();
    const int w = int(width), h = int(height);

    if (rle) {
        // Pixels a compressed run skips keep colour index 0.
        QByteArray data(std::max<int64_t>(available, 0), Qt::Uninitialized);
        // The header's data length is not consulted; decodeRle finds the end by its marker, the
        // top row or the last byte.
        stream.ReadBuffer(data.data(), data.size());
        QImage image = NewImage(w, h, QImage::Format_Indexed8);
        if (image.isNull())
            throw EOutOfMemory(Messages::OutOfMemory);
        image.fill(0);
        image.setColorTable(colorTable);
        decodeRle(data, image, bitsPerPixel);
        result.image = std::move(image);
        return result;
    }

    // Rows are padded to 4 bytes: 10 pixels of 4 bits are 40 bits, (40 + 31) / 32 = 2 words, so 8
    // bytes.
    const int64_t stride = ((width * bitsPerPixel + 31) / 32) * 4;
    const int64_t maskStride = icon ? ((width + 31) / 32) * 4 : 0;
    // A header that promises more rows than the stream holds fails here, before the image is
    // allocated.
    if (available < (stride + maskStride) * height)
        throw EReadError(Messages::StreamReadError);

    const QImage::Format format = bitsPerPixel <= 8 ? QImage::Format_Indexed8 : QImage::Format_ARGB32;
    QImage image = NewImage(w, h, format);
    if (image.isNull())
        throw EOutOfMemory(Messages::OutOfMemory);
    if (bitsPerPixel <= 8)
        image.setColorTable(colorTable);

    // Maps a row in file order to its image line; bottom-up, file row 0 lands on line h - 1.
    auto target = [&](int row) { return image.scanLine(topDown ? row : h - 1 - row); };
    // On a little-endian host ARGB32 lies in memory as blue, green, red, alpha, the file's own
    // order. The line lengths must agree too, because whole padded rows are read into the image.
    const bool direct = (bitsPerPixel == 8 || (bitsPerPixel == 32 && compression == RGB)) &&
                        image.bytesPerLine() == stride;
    uint32_t alphaSeen = 0;
    if (direct) {
        // The file's rows have the image's own layout: read them in place.
        for (int row = 0; row < h; ++row)
            stream.ReadBuffer(target(row), stride);
        if (bitsPerPixel == 32) {
            for (int row = 0; row < h; ++row) {
                const auto *line = reinterpret_cast<const uint32_t *>(image.constScanLine(row));
                for (int x = 0; x < w; ++x)
                    alphaSeen |= line[x];
            }
            // Drops the colour bits, so that just the alpha bytes decide alphaUsed.
            alphaSeen &= 0xff000000u;
        }
    } else {
        std::vector<uint8_t> rowBuffer(size_t(stride) + 4);
        const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
        for (int row = 0; row < h; ++row) {
            stream.ReadBuffer(rowBuffer.data(), stride);
            const uint8_t *in = rowBuffer.data();
            uint8_t *out = target(row);
            switch (bitsPerPixel) {
            case 1:
                // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted by 7 - 2 =
                // 5.
                for (int x = 0; x < w; ++x)
                    out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
                break;
            case 2:
                // Four pixels a byte, leftmost highest: x = 5 is in byte 1, shifted by 6 - 2 = 4.
                for (int x = 0; x < w; ++x)
                    out[x] = (in[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                break;
            case 4:
                for (int x = 0; x < w; ++x)
                    out[x] = x & 1 ? in[x >> 1] & 0x0f : in[x >> 1] >> 4;
                break;
            case 24: {
                auto *line = reinterpret_cast<uint32_t *>(out);
                for (int x = 0; x < w; ++x, in += 3)
                    line[x] = 0xff000000u | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
                break;
            }
            default: {
                auto *line = reinterpret_cast<uint32_t *>(out);
                const int step = bitsPerPixel / 8;
                for (int x = 0; x < w; ++x, in += step) {
                    const uint32_t pixel = step == 2 ? u16(in) : u32(in);
                    // Without an alpha mask the pixel is opaque, and alphaSeen is left alone so
                    // that the filled-in 0xff does not count as alpha from the file.
                    const uint32_t a = masks[3] ? alpha(pixel) : 0xff;
                    if (masks[3])
                        alphaSeen |= a;
                    line[x] = a << 24 | red(pixel) << 16 | green(pixel) << 8 | blue(pixel);
                }
                break;
            }
            }
        }
    }
    result.alphaUsed = alphaSeen != 0;

    if (icon) {
        QImage mask(w, h, QImage::Format_Mono);
        if (mask.isNull())
            throw EOutOfMemory(Messages::OutOfMemory);
        // The file's row and the image's line each have their own padding; the smaller length
        // keeps the copy inside both buffers.
        const int64_t copy = std::min<int64_t>(maskStride, mask.bytesPerLine());
        std::vector<uint8_t> rowBuffer(static_cast<size_t>(maskStride));
        for (int row = 0; row < h; ++row) {
            // The mask rows follow the colour rows directly and share their order, so this loop
            // has to come after the pixels are read.
            stream.ReadBuffer(rowBuffer.data(), maskStride);
            std::memcpy(mask.scanLine(topDown ? row : h - 1 - row), rowBuffer.data(), size_t(copy));
        }
        result.andMask = std::move(mask);
    }
    result.image = std::move(image);
    return result;
}
