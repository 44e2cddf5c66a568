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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Uncompressed rows are read this many bytes at a time (at least a row): few reads, and
// a block still in the cache when its rows are converted.
constexpr int64_t BlockBytes = 256 * 1024;

enum Compression : uint32_t {
    RGB = 0,
    RLE8 = 1,
    RLE4 = 2,
    BitFields = 3,
    AlphaBitFields = 6,
};

// Why a bitmap cannot be decoded; each caller turns it into its own failure. A header
// or table cut short raises ERecordMalformed from the reader instead.
struct EDibFailure {
    enum class Kind {
        Invalid,     // not a bitmap header this decoder knows
        Unsupported, // a valid header whose pixels we do not decode (JPEG or PNG inside)
        TooLarge,    // past ImageLimits
        Truncated,   // pixel data shorter than the rows need
    };
    Kind kind;
    int64_t width = 0;
    int64_t height = 0;
};

[[noreturn]] void fail(EDibFailure::Kind kind)
{
    throw EDibFailure{kind};
}

struct THeader {
    uint32_t headerSize = 0;
    bool core = false;
    int64_t width = 0;
    int64_t height = 0; // positive; topDown tells the order of the rows
    bool topDown = false;
    int bitsPerPixel = 0;
    uint32_t compression = RGB;
    uint32_t sizeImage = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    uint64_t tableOffset = 0; // after header and masks
    uint32_t tableStored = 0; // entries the colour table takes in the data
    uint32_t tableUsed = 0;   // entries of it that pixels can name
    uint32_t entrySize = 4;

    bool Rle() const { return compression == RLE8 || compression == RLE4; }
    uint64_t InfoSize() const { return tableOffset + uint64_t(tableStored) * entrySize; }
    int64_t Stride() const { return ((width * bitsPerPixel + 31) / 32) * 4; }
};

THeader ParseHeader(const TRecordReader &info, bool icon, uint32_t usage)
{
    THeader h;
    h.headerSize = info.U32(0);
    h.core = h.headerSize == 12;
    if (!h.core && (h.headerSize < 16 || h.headerSize > 1024))
        fail(EDibFailure::Kind::Invalid);
    info.Require(0, h.headerSize);
    uint32_t colorsUsed = 0;
    if (h.core) {
        h.width = info.U16(4);
        h.height = info.I16(6);
        h.bitsPerPixel = info.U16(10);
        h.entrySize = 3;
    } else {
        h.width = info.I32(4);
        h.height = info.I32(8);
        h.bitsPerPixel = info.U16(14);
        if (h.headerSize >= 20)
            h.compression = info.U32(16);
        if (h.headerSize >= 24)
            h.sizeImage = info.U32(20);
        if (h.headerSize >= 36)
            colorsUsed = info.U32(32);
    }
    // OS/2 2.x headers (any size but the Windows ones) number their compressions
    // differently: 3 is Huffman and 4 RLE24, neither of which we read.
    const uint32_t hs = h.headerSize;
    const bool windowsHeader = h.core || hs == 40 || hs == 52 || hs == 56 || hs == 108 || hs == 124;
    if (!windowsHeader && h.compression > RLE4)
        fail(EDibFailure::Kind::Invalid);

    const int bpp = h.bitsPerPixel;
    switch (h.compression) {
    case RGB:
        // 2 bits per pixel is Windows CE's; the rest are the desktop's.
        if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            fail(EDibFailure::Kind::Unsupported);
        break;
    case RLE8:
        if (bpp != 8 || icon)
            fail(EDibFailure::Kind::Unsupported);
        break;
    case RLE4:
        if (bpp != 4 || icon)
            fail(EDibFailure::Kind::Unsupported);
        break;
    case BitFields:
    case AlphaBitFields:
        if (bpp != 16 && bpp != 32)
            fail(EDibFailure::Kind::Unsupported);
        break;
    default: fail(EDibFailure::Kind::Unsupported);
    }

    if (icon)
        h.height /= 2;
    if (h.height < 0) {
        if (h.Rle())
            fail(EDibFailure::Kind::Unsupported);
        h.topDown = true;
        h.height = -h.height;
    }
    if (h.width < 0)
        fail(EDibFailure::Kind::Invalid);

    h.tableOffset = hs;
    if (h.compression == BitFields || h.compression == AlphaBitFields) {
        const uint32_t count = h.compression == AlphaBitFields ? 4 : 3;
        if (hs >= 40 + 4 * count) {
            for (uint32_t i = 0; i < count; ++i)
                h.masks[i] = info.U32(40 + 4 * i);
        } else {
            for (uint32_t i = 0; i < count; ++i)
                h.masks[i] = info.U32(hs + 4 * i);
            h.tableOffset += 4 * count;
        }
        if (hs >= 56)
            h.masks[3] = info.U32(52);
    } else if (bpp == 16) {
        h.masks[0] = 0x7c00;
        h.masks[1] = 0x03e0;
        h.masks[2] = 0x001f;
    } else if (bpp == 32) {
        h.masks[0] = 0x00ff0000;
        h.masks[1] = 0x0000ff00;
        h.masks[2] = 0x000000ff;
        h.masks[3] = hs >= 56 ? info.U32(52) : 0;
    }

    // A table meant for palette devices may come with any depth; it is stepped over.
    const uint32_t full = bpp <= 8 ? 1u << bpp : 0;
    h.tableStored = colorsUsed ? std::min<uint32_t>(colorsUsed, 256) : full;
    if (usage == TDibDecoder::NoColorTable)
        h.tableStored = 0; // monochrome brushes take their colours from the device
    h.tableUsed = std::min(h.tableStored, full);
    if (usage == TDibDecoder::PaletteIndices && !h.core)
        h.entrySize = 2;
    info.Require(h.tableOffset, uint64_t(h.tableUsed) * h.entrySize);
    return h;
}

QList<QRgb> ColorTable(const TRecordReader &info, const THeader &h, uint32_t usage,
                       const QList<QRgb> *palette = nullptr)
{
    QList<QRgb> table;
    if (h.bitsPerPixel > 8)
        return table;
    table.resize(qsizetype(1) << h.bitsPerPixel, qRgb(0, 0, 0));
    if (usage == TDibDecoder::NoColorTable && h.bitsPerPixel == 1)
        table[1] = qRgb(255, 255, 255);
    for (uint32_t i = 0; i < h.tableUsed; ++i) {
        const uint64_t at = h.tableOffset + uint64_t(i) * h.entrySize;
        if (palette && h.entrySize == 2) {
            const uint16_t index = info.U16(at);
            table[i] = index < palette->size() ? (*palette)[index] : qRgb(0, 0, 0);
        } else {
            table[i] = qRgb(info.U8(at + 2), info.U8(at + 1), info.U8(at));
        }
    }
    return table;
}

// One colour channel described by a bit mask, widened to 8 bits. A mask with gaps counts
// as its span: rare and never in a sane file.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;

    explicit Channel(uint32_t m = 0) : mask(m), shift(m ? std::countr_zero(m) : 0) {}
    uint32_t operator()(uint32_t pixel) const
    {
        if (!mask)
            return 0;
        const uint64_t v = (pixel & mask) >> shift;
        const uint64_t full = mask >> shift;
        return uint32_t(v * 255 / full);
    }
};

uint16_t u16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A row of 24-bit pixels (blue, green, red), read into the start of its own line, made
// opaque 32-bit pixels where it lies. Going from the last pixel back, each write lands at
// or past the bytes of pixels still to come (4i >= 3i), so nothing is overwritten unread.
void ExpandRgb24InPlace(uint8_t *line, int width)
{
    auto *out = reinterpret_cast<uint32_t *>(line);
    int x = width;
    const auto one = [&](int i) {
        const uint8_t *in = line + 3 * i;
        out[i] = 0xff000000u | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
    };
#ifdef __SSE2__
    // Four pixels at a time: pixel k's three bytes shifted up k bytes land in lane k. The
    // load takes four bytes past the group, still inside the line and not yet written.
    for (; x & 3; --x)
        one(x - 1);
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    const __m128i lane0 = _mm_setr_epi32(0x00ffffff, 0, 0, 0);
    const __m128i lane1 = _mm_slli_si128(lane0, 4), lane2 = _mm_slli_si128(lane0, 8),
                  lane3 = _mm_slli_si128(lane0, 12);
    for (x -= 4; x >= 0; x -= 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 3 * x));
        const __m128i p = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(v, lane0), _mm_and_si128(_mm_slli_si128(v, 1), lane1)),
            _mm_or_si128(_mm_and_si128(_mm_slli_si128(v, 2), lane2),
                         _mm_and_si128(_mm_slli_si128(v, 3), lane3)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_or_si128(p, alpha));
    }
#else
    for (; x > 0; --x)
        one(x - 1);
#endif
}

// A row of 32-bit pixels (blue, green, red, alpha), read into its own line, in the
// image's byte order with the bits of `set` put in; returns the alpha bits seen.
uint32_t FinishBgra32InPlace(uint8_t *line, int width, uint32_t set)
{
    auto *out = reinterpret_cast<uint32_t *>(line);
    uint32_t seen = 0;
    int x = 0;
#ifdef __SSE2__
    __m128i seen4 = _mm_setzero_si128();
    const __m128i set4 = _mm_set1_epi32(int(set));
    for (; x + 4 <= width; x += 4) {
        auto *at = reinterpret_cast<__m128i *>(out + x);
        const __m128i v = _mm_loadu_si128(at);
        seen4 = _mm_or_si128(seen4, v);
        _mm_storeu_si128(at, _mm_or_si128(v, set4));
    }
    seen4 = _mm_or_si128(seen4, _mm_srli_si128(seen4, 8));
    seen4 = _mm_or_si128(seen4, _mm_srli_si128(seen4, 4));
    seen = uint32_t(_mm_cvtsi128_si32(seen4));
#endif
    for (; x < width; ++x) {
        const uint32_t pixel = u32(line + 4 * x);
        seen |= pixel;
        out[x] = pixel | set;
    }
    return seen & 0xff000000u;
}

// Where the pixel bytes come from: a range in memory, or the rest of a stream read a row
// or a block at a time, so that the pixels are never held twice.
class TPixelSource {
public:
    virtual ~TPixelSource() = default;
    virtual int64_t Available() = 0;
    // Exactly `bytes`; the caller checked Available() first.
    virtual void ReadRow(uint8_t *row, int64_t bytes) = 0;
    // Up to `bytes`, fewer at the end.
    virtual int64_t ReadSome(uint8_t *buffer, int64_t bytes) = 0;
    // `count` rows of `bytes`, each into its own place; the caller checked Available().
    virtual void ReadRows(uint8_t *const *rows, int count, int64_t bytes)
    {
        for (int i = 0; i < count; ++i)
            ReadRow(rows[i], bytes);
    }
};

class TMemoryPixels : public TPixelSource {
public:
    TMemoryPixels(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    int64_t Available() override { return int64_t(size_ - pos_); }
    void ReadRow(uint8_t *row, int64_t bytes) override
    {
        // The caller checked Available() for all rows.
        std::memcpy(row, data_ + pos_, size_t(bytes));
        pos_ += size_t(bytes);
    }
    int64_t ReadSome(uint8_t *buffer, int64_t bytes) override
    {
        const int64_t n = std::min(bytes, Available());
        ReadRow(buffer, n);
        return n;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

class TStreamPixels : public TPixelSource {
public:
    explicit TStreamPixels(TStream &stream) : stream_(stream) {}
    int64_t Available() override
    {
        return std::max<int64_t>(0, stream_.Size() - stream_.Position());
    }
    void ReadRow(uint8_t *row, int64_t bytes) override { stream_.ReadBuffer(row, bytes); }
    void ReadRows(uint8_t *const *rows, int count, int64_t bytes) override
    {
        stream_.ReadScattered(rows, count, bytes);
    }
    int64_t ReadSome(uint8_t *buffer, int64_t bytes) override
    {
        return stream_.Read(buffer, bytes);
    }

private:
    TStream &stream_;
};

// Run-length data taken a block at a time: one record needs at most 2 + 256 bytes.
class TRleInput {
public:
    explicit TRleInput(TPixelSource &source) : source_(source), buffer_(Block + 512) {}

    // Whether `bytes` more are there; afterwards Data() holds at least that many.
    bool Need(size_t bytes)
    {
        if (end_ - pos_ >= bytes)
            return true;
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (!ended_ && end_ < bytes) {
            const int64_t got =
                source_.ReadSome(buffer_.data() + end_, int64_t(buffer_.size() - end_));
            ended_ = got <= 0;
            end_ += size_t(std::max<int64_t>(got, 0));
        }
        return end_ - pos_ >= bytes;
    }
    const uint8_t *Data() const { return buffer_.data() + pos_; }
    void Skip(size_t bytes) { pos_ += std::min(bytes, end_ - pos_); }

private:
    static constexpr size_t Block = 64 * 1024;
    TPixelSource &source_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
};

// Run-length data into palette indices. Runs are cut at the row's end and the column and
// row are clamped there, so neither can pass the image whatever the data say; each step
// consumes input, so the loop ends with the bytes (at most MaxFileBytes / 2 steps).
void DecodeRle(TRleInput &in, QImage &image, bool four)
{
    const int64_t width = image.width();
    int64_t x = 0;
    int64_t y = image.height() - 1; // run-length bitmaps are always stored bottom-up
    auto advance = [&](int64_t by) { x = std::min(x + by, width); };
    while (y >= 0 && in.Need(2)) {
        const uint8_t count = in.Data()[0];
        const uint8_t value = in.Data()[1];
        in.Skip(2);
        if (count) {
            const int64_t run = std::min<int64_t>(count, width - x);
            uint8_t *line = image.scanLine(int(y));
            if (!four) {
                std::memset(line + x, value, size_t(run));
            } else {
                for (int64_t i = 0; i < run; ++i)
                    line[x + i] = i & 1 ? value & 0x0f : value >> 4;
            }
            advance(count);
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
            if (!in.Need(2))
                return;
            advance(in.Data()[0]);
            y -= in.Data()[1];
            in.Skip(2);
            break;
        default: { // absolute run of `value` pixels, padded to a 16-bit boundary
            const int64_t bytes = four ? (value + 1) / 2 : value;
            if (!in.Need(size_t(bytes)))
                return;
            const uint8_t *p = in.Data();
            const int64_t run = std::min<int64_t>(value, width - x);
            uint8_t *line = image.scanLine(int(y));
            for (int64_t i = 0; i < run; ++i)
                line[x + i] = four ? (i & 1 ? p[i / 2] & 0x0f : p[i / 2] >> 4) : p[i];
            advance(value);
            in.Need(
                size_t((bytes + 1) & ~int64_t(1))); // the padding byte may be missing at the end
            in.Skip(size_t((bytes + 1) & ~int64_t(1)));
            break;
        }
        }
    }
}

TDibImage DecodePixels(const THeader &h, QList<QRgb> colorTable, TPixelSource &source, bool icon,
                       bool opaque)
{
    TDibImage result;
    result.bitsPerPixel = h.bitsPerPixel;
    if (h.width == 0 || h.height == 0)
        return result;
    if (h.height != 0 && h.width > ImageLimits::MaxPixels / h.height)
        throw EDibFailure{EDibFailure::Kind::TooLarge, h.width, h.height};
    const int w = int(h.width), ht = int(h.height);

    if (h.Rle()) {
        // Read a block at a time, but bounded all the same: the data's length bounds the time.
        ImageLimits::CheckFileSize(source.Available());
        TRleInput in(source);
        QImage image = NewImage(w, ht, QImage::Format_Indexed8);
        if (image.isNull())
            throw EOutOfMemory();
        image.fill(0); // pixels a compressed run skips keep colour index 0
        image.setColorTable(colorTable);
        DecodeRle(in, image, h.compression == RLE4);
        result.image = std::move(image);
        return result;
    }

    const int64_t stride = h.Stride();
    const int64_t maskStride = icon ? ((h.width + 31) / 32) * 4 : 0;
    if (source.Available() < (stride + maskStride) * h.height)
        fail(EDibFailure::Kind::Truncated);

    const int bpp = h.bitsPerPixel;
    const QImage::Format format = bpp <= 8 ? QImage::Format_Indexed8
                                  : opaque ? QImage::Format_RGB32
                                           : QImage::Format_ARGB32;
    QImage image = NewImage(w, ht, format);
    if (image.isNull())
        throw EOutOfMemory();
    if (bpp <= 8)
        image.setColorTable(colorTable);

    auto target = [&](int row) { return image.scanLine(h.topDown ? row : ht - 1 - row); };
    uint32_t alphaSeen = 0;
    const bool plain32 = bpp == 32 && h.compression == RGB;
    if ((bpp == 8 || bpp == 24 || plain32) && image.bytesPerLine() >= stride) {
        // Rows are read straight into their lines, a block of them a call, and finished
        // there while the block is in the cache: the kernel's copy is the only pass over
        // fresh memory, and 24-bit pixels are widened in place.
        const int blockRows = int(std::clamp<int64_t>(BlockBytes / stride, 1, ht));
        std::vector<uint8_t *> lines(size_t(blockRows), nullptr);
        for (int first = 0; first < ht; first += blockRows) {
            const int rows = std::min(blockRows, ht - first);
            for (int i = 0; i < rows; ++i)
                lines[size_t(i)] = target(first + i);
            source.ReadRows(lines.data(), rows, stride);
            for (int i = 0; i < rows; ++i) {
                if (bpp == 24)
                    ExpandRgb24InPlace(lines[size_t(i)], w);
                else if (bpp == 32)
                    alphaSeen |= FinishBgra32InPlace(lines[size_t(i)], w, opaque ? 0xff000000u : 0);
            }
        }
    } else {
        // Rows are read a block at a time and converted while the block is in the cache:
        // one pass over the image, and few reads.
        const int blockRows = int(std::clamp<int64_t>(BlockBytes / stride, 1, ht));
        std::vector<uint8_t> block(size_t(stride) * size_t(blockRows));
        const uint32_t *masks = h.masks;
        const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
        for (int first = 0; first < ht; first += blockRows) {
            const int rows = std::min(blockRows, ht - first);
            source.ReadRow(block.data(), stride * rows);
            for (int row = first; row < first + rows; ++row) {
                const uint8_t *in = block.data() + size_t(row - first) * size_t(stride);
                uint8_t *out = target(row);
                switch (bpp) {
                case 1:
                    for (int x = 0; x < w; ++x)
                        out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
                    break;
                case 2:
                    for (int x = 0; x < w; ++x)
                        out[x] = (in[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                    break;
                case 4:
                    for (int x = 0; x < w; ++x)
                        out[x] = x & 1 ? in[x >> 1] & 0x0f : in[x >> 1] >> 4;
                    break;
                default: {
                    auto *line = reinterpret_cast<uint32_t *>(out);
                    const int step = bpp / 8;
                    for (int x = 0; x < w; ++x, in += step) {
                        const uint32_t pixel = step == 2 ? u16(in) : u32(in);
                        const uint32_t a = masks[3] ? alpha(pixel) : 0xff;
                        if (masks[3])
                            alphaSeen |= a;
                        line[x] = (opaque ? 0xffu : a) << 24 | red(pixel) << 16 |
                                  green(pixel) << 8 | blue(pixel);
                    }
                    break;
                }
                }
            }
        }
    }
    result.alphaUsed = alphaSeen != 0;

    if (icon) {
        QImage mask(w, ht, QImage::Format_Mono);
        if (mask.isNull())
            throw EOutOfMemory();
        const int64_t copy = std::min<int64_t>(maskStride, mask.bytesPerLine());
        std::vector<uint8_t> rowBuffer(static_cast<size_t>(maskStride));
        for (int row = 0; row < ht; ++row) {
            source.ReadRow(rowBuffer.data(), maskStride);
            std::memcpy(mask.scanLine(h.topDown ? row : ht - 1 - row), rowBuffer.data(),
                        size_t(copy));
        }
        result.andMask = std::move(mask);
    }
    result.image = std::move(image);
    return result;
}

} // namespace

TDibImage TDibDecoder::Read(TStream &stream, int64_t pixelOffset, bool icon)
{
    // The header, masks and colour table take at most this much; read them at once.
    constexpr int64_t MaxInfoBytes = 1024 + 16 + 256 * 4;
    try {
        const int64_t infoStart = stream.Position();
        const int64_t infoBytes = std::clamp<int64_t>(stream.Size() - infoStart, 0, MaxInfoBytes);
        QByteArray infoData(qsizetype(infoBytes), Qt::Uninitialized);
        stream.ReadBuffer(infoData.data(), infoData.size());
        const TRecordReader info(reinterpret_cast<const uint8_t *>(infoData.constData()),
                                 size_t(infoData.size()));
        const THeader h = ParseHeader(info, icon, RgbColors);
        stream.SetPosition(pixelOffset > 0 ? pixelOffset : infoStart + int64_t(h.InfoSize()));
        TStreamPixels pixels(stream);
        return DecodePixels(h, ColorTable(info, h, RgbColors), pixels, icon, !icon);
    } catch (const ERecordMalformed &) {
        throw EReadError();
    } catch (const EDibFailure &e) {
        switch (e.kind) {
        case EDibFailure::Kind::Truncated: throw EReadError();
        case EDibFailure::Kind::TooLarge: throw EImageTooLarge(e.width, e.height);
        default: throw EInvalidBitmap();
        }
    }
}

QImage TDibDecoder::Decode(const TRecordReader &info, const TRecordReader &bits, uint32_t usage,
                           bool keepAlpha, bool checkOnly,
                           const std::function<bool(int64_t pixels)> &admit,
                           const QList<QRgb> *palette)
{
    try {
        THeader h = ParseHeader(info, false, usage);
        // Blending reads the byte the colour masks leave free as alpha, as it reads the
        // fourth byte of plain 32-bit pixels.
        if (keepAlpha && h.bitsPerPixel == 32 && h.compression == BitFields && h.masks[3] == 0 &&
            ((h.masks[0] | h.masks[1] | h.masks[2]) & 0xFF000000u) == 0)
            h.masks[3] = 0xFF000000u;
        if (usage == PaletteIndices && h.bitsPerPixel <= 8 && !palette)
            return {}; // indices into a palette the caller does not give
        if (h.height != 0 && h.width > ImageLimits::MaxPixels / h.height)
            throw ERecordMalformed();
        size_t available = bits.Size();
        if (h.Rle() && h.sizeImage != 0)
            available = std::min<size_t>(available, h.sizeImage);
        else if (!h.Rle())
            bits.Require(0, uint64_t(h.Stride()) * uint64_t(h.height));
        if (checkOnly || (admit && !admit(h.width * h.height)))
            return {};
        TMemoryPixels pixels(bits.Data(), available);
        QImage image =
            DecodePixels(h, ColorTable(info, h, usage, palette), pixels, false, !keepAlpha).image;
        if (image.isNull())
            return image;
        if (image.format() == QImage::Format_Indexed8)
            return image.convertToFormat(keepAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        return image;
    } catch (const EDibFailure &e) {
        if (e.kind == EDibFailure::Kind::Unsupported)
            return {};
        throw ERecordMalformed();
    } catch (const EOutOfMemory &) {
        return {};
    }
}

bool TDibDecoder::BottomUp(const TRecordReader &info)
{
    // The height's sign alone: whatever follows (a table of 16-bit palette indices) need
    // not be read. Core headers' heights are unsigned.
    return !info.Fits(0, 12) || info.U32(0) == 12 || info.I32(8) >= 0;
}

uint64_t TDibDecoder::BitsOffset(const TRecordReader &packed, uint32_t usage)
{
    try {
        return ParseHeader(packed, false, usage).InfoSize();
    } catch (const EDibFailure &e) {
        if (e.kind == EDibFailure::Kind::Unsupported)
            return packed.Size(); // nothing to draw: no bits
        throw ERecordMalformed();
    }
}
