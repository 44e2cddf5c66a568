/*
 * Decodes the bitmaps found in metafile records into 32-bit images, working on byte ranges instead
 * of a stream. ReadHeader turns the different header forms into one THeader, and BottomUp,
 * BitsOffset and Decode all go through it, so they agree on where masks, table and bits lie.
 * Decode checks ranges and size limits before it allocates, then either lets DecodeRle fill an
 * index buffer and maps it through the colour table, or converts the rows directly. Malformed
 * input is raised as an exception, whereas an unsupported form gives a null image.
 */
#include "dib_decoder.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

enum Compression : uint32_t { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6 };

// Normalised header: the fields are filled by ReadHeader, which leaves the defaults where a core
// header has no such field.
struct THeader {
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0; // positive; topDown tells the order of the rows
    bool topDown = false;
    int bitCount = 0;
    uint32_t compression = Rgb;
    uint32_t sizeImage = 0;
    uint32_t colorsUsed = 0;
    bool core = false;
    // Red, green, blue, alpha; zero unless the compression is one of the bit-field kinds.
    uint32_t masks[4] = {0, 0, 0, 0};
    uint64_t tableOffset = 0; // after header and masks
    uint32_t tableCount = 0;
    // Bytes per table entry: 4 as a rule, 3 after a core header, 2 when the table holds palette
    // indices.
    uint32_t entrySize = 4;
};

THeader ReadHeader(const TRecordReader &info, uint32_t usage)
{
    THeader h;
    h.headerSize = info.U32(0);
    if (h.headerSize == 12) {
        h.core = true;
        h.width = info.U16(4);
        // Read as unsigned, so a core bitmap is bottom-up here and topDown keeps its default.
        h.height = info.U16(6);
        h.bitCount = info.U16(10);
        h.entrySize = 3;
    } else if (h.headerSize >= 40) {
        info.Require(0, h.headerSize);
        h.width = info.I32(4);
        const int32_t height = info.I32(8);
        h.topDown = height < 0;
        // Widened before the sign is changed, since -2147483648 has no positive counterpart in 32
        // bits.
        h.height = height < 0 ? -int64_t(height) : int64_t(height);
        h.bitCount = info.U16(14);
        h.compression = info.U32(16);
        h.sizeImage = info.U32(20);
        h.colorsUsed = info.U32(32);
    } else {
        throw ERecordMalformed();
    }
    if (h.width < 0)
        throw ERecordMalformed();

    h.tableOffset = h.headerSize;
    if (h.compression == BitFields || h.compression == AlphaBitFields) {
        const int count = h.compression == AlphaBitFields ? 4 : 3;
        // The header contains the masks if it reaches past them: 52 bytes for three, 56 for four.
        // Otherwise they stand behind it and push the table back, so a 40-byte header with three
        // masks has its table at 40 + 12 = 52.
        if (h.headerSize >= 40 + 4 * uint32_t(count)) {
            for (int i = 0; i < count; ++i)
                h.masks[i] = info.U32(40 + 4 * i);
        } else {
            for (int i = 0; i < count; ++i)
                h.masks[i] = info.U32(h.headerSize + 4 * i);
            h.tableOffset += 4 * count;
        }
    }
    if (h.bitCount <= 8) {
        // At 4 bits, a count of 0 or 300 gives 16 entries and a count of 10 gives 10.
        const uint32_t full = 1u << h.bitCount;
        h.tableCount = h.colorsUsed == 0 ? full : std::min(h.colorsUsed, full);
    } else {
        // Optional table meant for palette devices; skipped but accounted for.
        h.tableCount = std::min<uint32_t>(h.colorsUsed, 256);
    }
    if (usage == TDibDecoder::PaletteIndices && !h.core)
        h.entrySize = 2;
    if (usage == TDibDecoder::NoColorTable)
        h.tableCount = 0; // monochrome brushes take their colours from the device
    return h;
}

// Asked after run-length data has been recognised, so a run-length code that does not fit its
// depth is refused here.
bool SupportedDepth(const THeader &h)
{
    switch (h.bitCount) {
    case 1: case 4: case 8: return h.compression == Rgb;
    case 16: case 32:
        return h.compression == Rgb || h.compression == BitFields || h.compression == AlphaBitFields;
    case 24: return h.compression == Rgb;
    default: return false;
    }
}

// Number of zero bits below the mask: 0x03E0 gives 5. An empty mask gives 0, where the loop would
// otherwise not end.
int Shift(uint32_t mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Width of the block of ones that starts at the lowest set bit: 0x03E0 gives 5.
int Bits(uint32_t mask)
{
    int bits = 0;
    mask >>= Shift(mask);
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
    return bits;
}

uint8_t Channel(uint32_t pixel, uint32_t mask)
{
    if (!mask)
        return 0;
    const uint32_t value = (pixel & mask) >> Shift(mask);
    const int bits = Bits(mask);
    if (bits == 0)
        return 0;
    // Wide channels keep their top eight bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8)
        return uint8_t(value >> (bits - 8));
    // Narrow channels are stretched to 0..255: mask 0x07E0 and pixel 0x0400 give value 32 of 63,
    // hence 32 * 255 / 63 = 129.
    return uint8_t(value * 255 / ((1u << bits) - 1));
}

// Run-length decoding into palette indices; runs are cut at the bitmap's edges and
// each step consumes input, so a hostile stream ends with its bytes.
void DecodeRle(const TRecordReader &bits, size_t available, const THeader &h,
               std::vector<uint8_t> &indices)
{
    const int64_t w = h.width, ht = h.height;
    int64_t x = 0, y = 0; // y counts from the bottom row
    size_t pos = 0;
    auto put = [&](uint8_t index) {
        // The buffer runs from the top row down, so y is flipped: with w = 4 and ht = 3, x = 1 on
        // the bottom row is index 2 * 4 + 1 = 9.
        if (x < w && y < ht)
            indices[size_t((ht - 1 - y) * w + x)] = index;
        ++x;
    };
    const bool four = h.compression == Rle4;
    while (pos + 1 < available && y < ht) {
        const uint8_t count = bits.U8(pos), value = bits.U8(pos + 1);
        pos += 2;
        if (count > 0) {
            // The rest of a run beyond the right edge is discarded and does not wrap to the next
            // row.
            for (int i = 0; i < count && x < w; ++i)
                put(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta
            if (pos + 1 >= available)
                break;
            x += bits.U8(pos);
            y += bits.U8(pos + 1);
            pos += 2;
        } else { // absolute run of `value` pixels, padded to a word
            // Two pixels share a byte at 4 bits, so 5 pixels need 3 bytes, and pos then moves on
            // by 4.
            const size_t bytes = four ? (value + 1) / 2 : value;
            if (pos + bytes > available)
                break;
            for (int i = 0; i < value && x < w; ++i) {
                const uint8_t byte = bits.U8(pos + (four ? i / 2 : i));
                put(four ? ((i & 1) ? (byte & 0x0F) : (byte >> 4)) : byte);
            }
            // Advances by the stored length and not by the pixels drawn, so a run cut at the edge
            // leaves pos at the next code.
            pos += (bytes + 1) & ~size_t(1);
        }
    }
}

} // namespace

bool TDibDecoder::BottomUp(const TRecordReader &info)
{
    // The usage affects just the colour table, so any value would give the same row order.
    return !ReadHeader(info, RgbColors).topDown;
}

uint64_t TDibDecoder::BitsOffset(const TRecordReader &packed, uint32_t usage)
{
    const THeader h = ReadHeader(packed, usage);
    // A 40-byte header with 4-bit pixels and no colour count gives 40 + 16 * 4 = 104, or 40 + 16 *
    // 2 = 72 when the table holds palette indices.
    return h.tableOffset + uint64_t(h.tableCount) * h.entrySize;
}

QImage TDibDecoder::Decode(const TRecordReader &info, const TRecordReader &bits, uint32_t usage,
                           bool keepAlpha, bool checkOnly)
{
    const THeader h = ReadHeader(info, usage);
    info.Require(h.tableOffset, uint64_t(h.tableCount) * h.entrySize);
    // The sides are tested first, which keeps their product small enough not to overflow.
    if (h.width > MaxSide || h.height > MaxSide || h.width * h.height > MaxPixels)
        throw ERecordMalformed();
    const bool rle = (h.compression == Rle8 && h.bitCount == 8) ||
                     (h.compression == Rle4 && h.bitCount == 4);
    if (!rle && !SupportedDepth(h))
        return {};
    if (usage == PaletteIndices && h.bitCount <= 8)
        return {}; // indices into a palette the player does not keep
    const int64_t stride = ((h.width * h.bitCount + 31) / 32) * 4;
    size_t available = bits.Size();
    // Run-length data has no size that follows from the dimensions, so it is bounded by the range
    // and, when given, by the header's own length.
    if (rle) {
        if (h.sizeImage != 0)
            available = std::min<size_t>(available, h.sizeImage);
    } else {
        // Uncompressed rows must be there in full; the conversion loop below reads through a plain
        // pointer and relies on this.
        bits.Require(0, uint64_t(stride * h.height));
    }
    // Placed after the range checks, so that checkOnly and empty bitmaps go through them too.
    if (checkOnly || h.width == 0 || h.height == 0)
        return {};

    // Black with white at index 1 serves one-bit bitmaps that come without a table; table entries,
    // where present, overwrite it. Indices past the table stay black, except 1.
    std::array<QRgb, 256> table{};
    table.fill(qRgb(0, 0, 0));
    table[1] = qRgb(255, 255, 255);
    for (uint32_t i = 0; i < h.tableCount && h.bitCount <= 8; ++i) {
        const uint64_t at = h.tableOffset + uint64_t(i) * h.entrySize;
        table[i] = qRgb(info.U8(at + 2), info.U8(at + 1), info.U8(at));
    }

    QImage image(int(h.width), int(h.height), keepAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const int w = int(h.width), ht = int(h.height);

    if (rle) {
        // Starts at index 0, which is what pixels skipped by the run-length data keep.
        std::vector<uint8_t> indices(size_t(w) * ht, 0);
        DecodeRle(bits, available, h, indices);
        for (int y = 0; y < ht; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] = table[indices[size_t(y) * w + x]];
        }
        return image;
    }

    uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    // Uncompressed pixels carry no masks, so the fixed 5-5-5 and 8-8-8 layouts are filled in for
    // the shared conversion below.
    if (h.compression == Rgb) {
        if (h.bitCount == 16) {
            masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
        } else if (h.bitCount == 32) {
            masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF; masks[3] = keepAlpha ? 0xFF000000 : 0;
        }
    }
    const uint8_t *data = bits.Data();
    for (int row = 0; row < ht; ++row) {
        const uint8_t *src = data + size_t(row) * size_t(stride);
        const int y = h.topDown ? row : ht - 1 - row;
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            switch (h.bitCount) {
            case 1: line[x] = table[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
            // The left pixel is the high nibble: x = 5 is the low nibble of byte 2.
            case 4: line[x] = table[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
            case 8: line[x] = table[src[x]]; break;
            case 24: line[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]); break;
            case 16:
            case 32: {
                const uint32_t p = h.bitCount == 16
                    ? uint32_t(src[2 * x] | (src[2 * x + 1] << 8))
                    : uint32_t(src[4 * x]) | (uint32_t(src[4 * x + 1]) << 8) |
                          (uint32_t(src[4 * x + 2]) << 16) | (uint32_t(src[4 * x + 3]) << 24);
                // Opaque unless the caller wants alpha and the bitmap has a mask for it.
                const uint8_t alpha = (keepAlpha && masks[3]) ? Channel(p, masks[3]) : 255;
                line[x] = qRgba(Channel(p, masks[0]), Channel(p, masks[1]), Channel(p, masks[2]), alpha);
                break;
            }
            }
        }
    }
    return image;
}
