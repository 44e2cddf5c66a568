/*
 * Decodes a PNG held in memory into a 32-bit QImage, ready to draw. A first pass checks the chunks
 * and collects views of those the decoder needs; libspng then reads these views as one stream, so
 * the file's bytes must stay alive and unchanged until decoding ends. Palette images are coloured
 * here through a lookup table, while the other colour types arrive as RGBA8 and are converted
 * where they lie. When libspng fails, the compressed data is run through zlib once more to choose
 * the exception. Loading decodes at once, but a reference to a missing palette entry is kept back
 * until the next drawing.
 */
#include "png_object.h"

#include "image_limits.h"
#include "image_memory.h"
#include "messages.h"
#include "stream.h"

#include <QPainter>

#include <spng.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

QUILLANE_DEFINE_GRAPHIC_CLASS(TPNGObject, nullptr)

namespace {

constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Deflate never expands more than about 1032 to 1: image data shorter than that share of
// the raw scanlines cannot hold the image, whatever it announces.
constexpr int64_t MaxDeflateRatio = 1032;

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Chunk types in the file have no terminating zero, so exactly four bytes are compared.
bool isChunk(const uint8_t *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

// A view that owns nothing: the bytes belong to the file array or to Layout::greyHeader.
struct Segment {
    const uint8_t *data;
    size_t size;
};

// What the chunk scan learnt, and the chunks handed on to the decoder.
struct Layout {
    uint32_t width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    std::vector<QRgb> palette;   // colour type 3
    std::vector<uint8_t> alphas; // colour type 3 transparency chunk, as long as it was
    // Kept apart from `alphas` because a transparency chunk of length 0 leaves that vector empty
    // and still makes the image Blended rather than Opaque.
    bool hasPaletteAlpha = false;
    bool hasKey = false; // colour types 0 and 2
    // Whole chunks with length, type and CRC, in file order after the signature.
    std::vector<Segment> decoderChunks;
    std::vector<Segment> idat; // data only
    int64_t idatBytes = 0;
    // libspng 0.7.3 misdecodes interlaced palette images below 8 bits. Their samples
    // are the same as a grey image's of that depth: the decoder gets this header with
    // colour type 0 instead, and the indices come back from the scaled grey values.
    QByteArray greyHeader;
};

// Builds a complete chunk: a big-endian length that counts the body only, the type, the body, and
// a CRC over type and body. The CRC therefore starts at offset 4, past the length.
QByteArray chunkBytes(const char *type, const QByteArray &body)
{
    QByteArray out(4, '\0');
    const uint32_t length = uint32_t(body.size());
    for (int i = 0; i < 4; ++i)
        out[i] = char(length >> (24 - 8 * i));
    out += QByteArray(type, 4) + body;
    const uint32_t crc = uint32_t(
        crc32(0, reinterpret_cast<const Bytef *>(out.constData() + 4), uInt(out.size() - 4)));
    for (int i = 0; i < 4; ++i)
        out += char(crc >> (24 - 8 * i));
    return out;
}

QString zlibDescription(int code)
{
    switch (code) {
    case Z_ERRNO: return QStringLiteral("file error (-1)");
    case Z_STREAM_ERROR: return QStringLiteral("stream error (-2)");
    case Z_DATA_ERROR: return QStringLiteral("data error (-3)");
    case Z_MEM_ERROR: return QStringLiteral("insufficient memory (-4)");
    case Z_BUF_ERROR: return QStringLiteral("buffer error (-5)");
    case Z_VERSION_ERROR: return QStringLiteral("incompatible version (-6)");
    }
    // Reached by codes without a text of their own: a stream asking for a preset dictionary
    // (Z_NEED_DICT, 2) gives "(2)".
    return QStringLiteral("(%1)").arg(code);
}

[[noreturn]] void zlibFailure(int code)
{
    throw EPNGZLIBError(zlibDescription(code));
}

bool validDepth(int colorType, int depth)
{
    switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    }
    return false;
}

// Bytes of one unfiltered scanline, without its leading filter byte, rounded up to whole bytes: 10
// grey pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
int64_t rowBytes(const Layout &l, int64_t width)
{
    const int channels = l.colorType == 2 ? 3 : l.colorType == 4 ? 2 : l.colorType == 6 ? 4 : 1;
    return (width * channels * l.depth + 7) / 8;
}

// Walks the chunks, raising the message each defect names, and keeps the chunks the
// decoder needs. Ancillary chunks are checked (CRC) but not passed on: none of them
// changes what is drawn, and a damaged one must not stop the picture.
Layout scanChunks(const QByteArray &file)
{
    const auto *p = reinterpret_cast<const uint8_t *>(file.constData());
    const int64_t size = file.size();
    if (size < 8 || std::memcmp(p, Signature, 8) != 0)
        throw EPNGInvalidFileHeader();

    Layout l;
    l.decoderChunks.push_back({p, 8});
    int64_t pos = 8;
    bool first = true, sawIdat = false, idatEnded = false, sawPalette = false;
    for (;;) {
        // Bounds are tested against what is left, size - pos, which never goes negative, so an
        // announced length cannot overflow the sum. Eight bytes are needed here for length and
        // type, and 12 beyond the data once the CRC is counted.
        if (size - pos < 8)
            throw EPNGUnexpectedEnd();
        const uint32_t length = be32(p + pos);
        const uint8_t *type = p + pos + 4;
        if (length > 0x7fffffffu || int64_t(length) + 12 > size - pos)
            throw EPNGUnexpectedEnd();
        const uint8_t *data = type + 4;
        const Segment whole{p + pos, size_t(length) + 12};
        pos += int64_t(length) + 12;

        if (first && !isChunk(type, "IHDR"))
            throw EPNGIHDRNotFirst();
        // The CRC covers type and data but not the length. It is checked before any field is used,
        // so a damaged chunk raises the CRC message and not one about its contents.
        if (crc32(crc32(0, type, 4), data, length) != be32(data + length))
            throw EPNGInvalidCRC();
        for (int i = 0; i < 4; ++i)
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                throw EPNGUnknownCriticalChunk();
        // Image data must be contiguous: the first other chunk after it closes the run, and an
        // IDAT after that raises.
        if (sawIdat && !isChunk(type, "IDAT"))
            idatEnded = true;

        if (isChunk(type, "IHDR")) {
            if (!first || length != 13)
                throw EPNGInvalidIHDR();
            first = false;
            l.width = be32(data);
            l.height = be32(data + 4);
            l.depth = data[8];
            l.colorType = data[9];
            l.interlace = data[12];
            // The order of these tests decides which message a header with several defects raises;
            // a side past 65535 is reported ahead of a bad depth.
            if (l.width > 65535 || l.height > 65535)
                throw EPNGSizeExceeds();
            if (l.width == 0 || l.height == 0 || !validDepth(l.colorType, l.depth) || data[11] != 0)
                throw EPNGInvalidIHDR();
            if (data[10] != 0)
                throw EPNGUnknownCompression();
            if (l.interlace > 1)
                throw EPNGUnknownInterlace();
            ImageLimits::CheckDecodedSize(l.width, l.height);
            if (l.colorType == 3 && l.depth < 8 && l.interlace == 1) {
                QByteArray grey(reinterpret_cast<const char *>(data), 13);
                grey[9] = 0;
                l.greyHeader = chunkBytes("IHDR", grey);
                // This view points into greyHeader's own buffer. Moving the Layout keeps that
                // buffer in place, but greyHeader must not be modified from here on.
                l.decoderChunks.push_back(
                    {reinterpret_cast<const uint8_t *>(l.greyHeader.constData()),
                     size_t(l.greyHeader.size())});
            } else {
                l.decoderChunks.push_back(whole);
            }
        } else if (isChunk(type, "PLTE")) {
            if (length == 0 || length % 3 != 0 || length > 768)
                throw EPNGInvalidPalette();
            // Only the first palette before the image data counts, and only for
            // palette images; the others are suggestions we have no use for.
            if (l.colorType == 3 && !sawPalette && !sawIdat) {
                sawPalette = true;
                for (uint32_t i = 0; i < length; i += 3)
                    l.palette.push_back(qRgb(data[i], data[i + 1], data[i + 2]));
                // With the grey header the decoder sees colour type 0, which may not have a
                // palette, so the chunk is held back and only `palette` keeps the colours.
                if (l.greyHeader.isEmpty())
                    l.decoderChunks.push_back(whole);
            }
        } else if (isChunk(type, "tRNS")) {
            if (length > 256)
                throw EPNGInvalidPalette();
            // Only the first usable transparency chunk before the image data counts; later ones
            // are skipped, though they have passed the CRC and length checks.
            if (sawIdat || l.hasKey || l.hasPaletteAlpha)
                continue;
            if (l.colorType == 3) {
                // Applied here, not by the decoder: the keyed rule and entries beyond
                // the palette are ours to handle.
                l.hasPaletteAlpha = true;
                l.alphas.assign(data, data + length);
            } else if ((l.colorType == 0 && length == 2) || (l.colorType == 2 && length == 6)) {
                // The largest sample the depth can hold, 15 for 4 bits. A key with any sample
                // above it could match no pixel, so the chunk is dropped and the image stays
                // opaque.
                const uint32_t limit = (1u << l.depth) - 1;
                bool inRange = true;
                for (uint32_t i = 0; i < length; i += 2)
                    inRange = inRange && (uint32_t(data[i]) << 8 | data[i + 1]) <= limit;
                if (inRange) {
                    l.hasKey = true;
                    l.decoderChunks.push_back(whole);
                }
            }
        } else if (isChunk(type, "IDAT")) {
            if (idatEnded)
                throw EPNGMissingMultipleIDAT();
            if (l.colorType == 3 && !sawPalette)
                throw EPNGInvalidPalette();
            sawIdat = true;
            l.decoderChunks.push_back(whole);
            l.idat.push_back({data, length});
            l.idatBytes += length;
        } else if (isChunk(type, "IEND")) {
            if (!sawIdat)
                throw EPNGNoImageData();
            l.decoderChunks.push_back(whole);
            // The scan ends here, so bytes after IEND are neither checked nor decoded.
            break;
        } else if (!(type[0] & 0x20)) {
            throw EPNGUnknownCriticalChunk();
        }
    }
    // Refuses before any pixel is allocated. A 4000 x 4000 RGBA image of 8 bits has 64,000,000 raw
    // bytes, so it needs at least (64,000,000 - 65,536) / 1032 = 61,952 bytes of image data.
    const int64_t raw = int64_t(l.height) * rowBytes(l, l.width);
    if (raw > l.idatBytes * MaxDeflateRatio + 65536)
        zlibFailure(Z_BUF_ERROR);
    return l;
}

// Replays the image data through zlib to tell which failure the decoder met.
[[noreturn]] void explainDecodeFailure(const Layout &l)
{
    // The output is thrown away; only zlib's result code and its output count matter. Every path
    // ends in an exception, so callers need no code after the call.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        zlibFailure(Z_MEM_ERROR);
    std::array<uint8_t, 65536> scratch;
    // Past what any layout of the image needs, more output only costs time.
    const uint64_t enough = 2 * uint64_t(l.height) * uint64_t(rowBytes(l, l.width) + 1) + (1 << 20);
    int result = Z_OK;
    for (const Segment &s : l.idat) {
        z.next_in = const_cast<uint8_t *>(s.data);
        z.avail_in = uInt(s.size);
        while (z.avail_in > 0 && result == Z_OK) {
            z.next_out = scratch.data();
            z.avail_out = scratch.size();
            result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_BUF_ERROR && z.avail_out == scratch.size())
                break;
            // Output past the bound is called damaged data, which also ends the replay of a stream
            // that would go on expanding.
            if (result == Z_OK && z.total_out > enough)
                result = Z_DATA_ERROR;
        }
        if (result != Z_OK)
            break;
    }
    // The input is used up, but zlib may still hold output that did not fit the scratch buffer.
    // Draining goes on until the stream ends or a round yields nothing, which means the data
    // stopped early.
    while (result == Z_OK) {
        z.next_out = scratch.data();
        z.avail_out = scratch.size();
        result = inflate(&z, Z_SYNC_FLUSH);
        if (z.avail_out == scratch.size() && result == Z_OK)
            result = Z_BUF_ERROR;
        if (result == Z_OK && z.total_out > enough)
            result = Z_DATA_ERROR;
    }
    inflateEnd(&z);
    // A stream that inflates cleanly but holds too few or malformed scanlines is
    // damaged data all the same.
    zlibFailure(result == Z_STREAM_END  ? Z_DATA_ERROR
                : result == Z_BUF_ERROR ? Z_BUF_ERROR
                                        : result);
}

// Presents the separate views to libspng as one continuous stream. It keeps a pointer to the
// vector, which must outlive it and not change while decoding runs.
struct SegmentReader {
    const std::vector<Segment> *segments;
    size_t index = 0;
    size_t offset = 0;

    static int read(spng_ctx *, void *user, void *dst, size_t length)
    {
        auto *self = static_cast<SegmentReader *>(user);
        auto *out = static_cast<uint8_t *>(dst);
        while (length > 0) {
            if (self->index >= self->segments->size())
                return SPNG_IO_EOF;
            const Segment &s = (*self->segments)[self->index];
            // One request may span several views: 10 bytes asked with 8 left in the current one
            // copy 8, move on and take 2 from the next. Running out of views reports the end of
            // the file.
            const size_t n = std::min(length, s.size - self->offset);
            std::memcpy(out, s.data + self->offset, n);
            out += n;
            length -= n;
            self->offset += n;
            if (self->offset == s.size) {
                ++self->index;
                self->offset = 0;
            }
        }
        return 0;
    }
};

// Frees the context on every way out, including the exceptions thrown during decoding. Copying it
// would free the same context twice.
struct SpngContext {
    spng_ctx *ctx = spng_ctx_new(0);
    ~SpngContext() { spng_ctx_free(ctx); }
};

QImage allocate(int width, int height, QImage::Format format)
{
    QImage image = NewImage(width, height, format);
    if (image.isNull())
        throw EPNGOutMemory();
    return image;
}

// The rows of a non-interlaced image one at a time, each decoded into the place `rowAt`
// gives and handed to `finish` while it is still in the cache: the image is written once,
// and no whole-image buffer is needed beside it.
template <class RowAt, class Finish>
void decodeRows(spng_ctx *ctx, const Layout &l, size_t rowBytes, RowAt rowAt, Finish finish)
{
    int result = 0;
    do {
        // Needs a preceding spng_decode_image with SPNG_DECODE_PROGRESSIVE, which sets up the
        // row-by-row reading. The row number is checked before `rowAt` turns it into an address.
        spng_row_info info{};
        if (spng_get_row_info(ctx, &info) != 0 || info.row_num >= l.height)
            explainDecodeFailure(l);
        const int y = int(info.row_num);
        uint8_t *row = rowAt(y);
        result = spng_decode_row(ctx, row, rowBytes);
        // SPNG_EOI arrives together with the last row, which is valid, so it must pass through
        // `finish` before the loop ends.
        if (result != 0 && result != SPNG_EOI)
            explainDecodeFailure(l);
        finish(y, row);
    } while (result != SPNG_EOI);
}

// A row of RGBA8 samples, as the decoder gives them, made the window's 32-bit pixels
// where it lies: opaque, see-through where the key colour was (alpha 0 or 255), or
// premultiplied.
void finishRgbaRow(uint8_t *line, int width, TPNGTransparency mode)
{
    auto *out = reinterpret_cast<QRgb *>(line);
    // Reads the four bytes of pixel x before the caller overwrites the same four, which is what
    // makes working in place possible. Bytes 10 20 30 ff (hex) become 0xff102030.
    const auto rgba = [&](int x) {
        const uint8_t *p = line + 4 * x;
        return qRgba(p[0], p[1], p[2], p[3]);
    };
    int x = 0;
    switch (mode) {
    case TPNGTransparency::Opaque:
#ifdef __SSE2__
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            // Red and blue trade places, green stays, alpha is set.
            const __m128i green = _mm_set1_epi32(0x0000ff00), low = _mm_set1_epi32(0x000000ff);
            const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
            // Four pixels at a time. Bytes 11 22 33 44 (hex) load as 0x44332211; red moves up to
            // 0x00110000, blue down to 0x33, green stays 0x2200, and with alpha set the pixel is
            // 0xff112233.
            for (; x + 4 <= width; x += 4) {
                auto *at = reinterpret_cast<__m128i *>(line + 4 * x);
                const __m128i v = _mm_loadu_si128(at);
                const __m128i red = _mm_slli_epi32(_mm_and_si128(v, low), 16);
                const __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
                _mm_storeu_si128(at, _mm_or_si128(_mm_or_si128(red, blue),
                                                  _mm_or_si128(_mm_and_si128(v, green), alpha)));
            }
        }
#endif
        // Continues where the vector loop stopped: for a width of 10 it did 8 pixels and 2 are
        // left. Without SSE2 this loop does the whole row.
        for (; x < width; ++x)
            out[x] = rgba(x) | 0xff000000u;
        break;
    case TPNGTransparency::Keyed:
        for (; x < width; ++x) {
            const QRgb c = rgba(x);
            // A see-through pixel must be all zero: in a premultiplied format, colour left under
            // alpha 0 would still be added to what lies beneath.
            out[x] = qAlpha(c) ? c : 0;
        }
        break;
    case TPNGTransparency::Blended:
        for (; x < width; ++x) {
            const QRgb c = rgba(x);
            const int a = qAlpha(c);
            // The two shortcuts give what qPremultiply would, without its arithmetic. In between,
            // red 200 at alpha 128 becomes 100.
            out[x] = a == 255 ? c : a == 0 ? 0 : qPremultiply(c);
        }
        break;
    }
}

} // namespace

// Scans first, so structural defects raise before the decoder or an image exists. Afterwards
// palette images take one branch and all other colour types the second; within each,
// non-interlaced files go row by row.
TPNGDecoded DecodePng(const QByteArray &file, bool withIndices)
{
    const Layout l = scanChunks(file);
    SpngContext c;
    if (!c.ctx)
        throw EPNGOutMemory();
    SegmentReader reader{&l.decoderChunks};
    // The scan has checked every CRC already.
    spng_set_crc_action(c.ctx, SPNG_CRC_USE, SPNG_CRC_USE);
    spng_set_image_limits(c.ctx, 65535, 65535);
    spng_set_chunk_limits(c.ctx, 0x7fffffff, 1 << 20);
    spng_set_png_stream(c.ctx, &SegmentReader::read, &reader);

    const int w = int(l.width), h = int(l.height);
    // Interlaced images come in passes, each row finished only by the last: those are
    // decoded whole first.
    const bool progressive = l.interlace == 0;
    TPNGDecoded out;
    if (l.colorType == 3) {
        const bool viaGrey = !l.greyHeader.isEmpty();
        // By way of grey, the decoder expands each sample to 0-255 in RGBA8; otherwise the indices
        // come packed as the file has them.
        const int format = viaGrey ? SPNG_FMT_RGBA8 : SPNG_FMT_PNG;
        size_t size = 0;
        if (spng_decoded_image_size(c.ctx, format, &size) != 0)
            explainDecodeFailure(l);
        const size_t stride = size / size_t(h);

        // Colour of each index, already in the transparency mode's terms.
        const size_t paletteSize = l.palette.size();
        std::array<QRgb, 256> lut;
        std::array<bool, 256> missing;
        // Counts the entries that are not fully opaque. Alphas {255, 0, 255} give 1 and select
        // Keyed, with palette entry 1 as the key; {0, 128} give 2 and select Blended.
        int partial = 0;
        for (uint8_t a : l.alphas)
            partial += a != 255;
        if (!l.hasPaletteAlpha)
            out.transparency = TPNGTransparency::Opaque;
        else
            out.transparency = partial == 1 ? TPNGTransparency::Keyed : TPNGTransparency::Blended;
        QRgb key = qRgb(0, 0, 0);
        if (out.transparency == TPNGTransparency::Keyed) {
            for (size_t i = 0; i < l.alphas.size(); ++i) {
                if (l.alphas[i] == 0) {
                    if (i < paletteSize)
                        key = l.palette[i];
                    else
                        out.missingPaletteEntry = true;
                    break;
                }
            }
        }
        // All 256 slots are filled, whatever the palette's length, so any index byte can be looked
        // up without a range check.
        for (size_t i = 0; i < 256; ++i) {
            missing[i] = i >= paletteSize;
            const QRgb colour = missing[i] ? qRgb(0, 0, 0) : l.palette[i];
            switch (out.transparency) {
            case TPNGTransparency::Opaque: lut[i] = colour; break;
            // Keying goes by colour, not by index: another palette entry with the key's colour
            // vanishes too. Missing entries stay opaque black even when the key is black.
            case TPNGTransparency::Keyed: lut[i] = colour == key && !missing[i] ? 0 : colour; break;
            case TPNGTransparency::Blended:
                lut[i] =
                    qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour),
                                       i < l.alphas.size() && !missing[i] ? l.alphas[i] : 255));
                break;
            }
        }
        QImage image = allocate(w, h,
                                out.transparency == TPNGTransparency::Opaque
                                    ? QImage::Format_RGB32
                                    : QImage::Format_ARGB32_Premultiplied);
        QImage indices = withIndices ? allocate(w, h, QImage::Format_Indexed8) : QImage();
        // The table handed out with the indices keeps the file's colours and alphas
        // unpremultiplied, unlike `lut`.
        QList<QRgb> table(static_cast<qsizetype>(paletteSize));
        for (size_t i = 0; i < paletteSize; ++i)
            table[i] = qRgba(qRed(l.palette[i]), qGreen(l.palette[i]), qBlue(l.palette[i]),
                             i < l.alphas.size() ? l.alphas[i] : 255);
        if (withIndices)
            indices.setColorTable(table);
        std::vector<uint8_t> scratch(withIndices ? 0 : size_t(w));
        bool sawMissing = false;
        const int depth = l.depth;
        const int perByte = 8 / depth;
        const uint8_t mask = uint8_t((1 << depth) - 1);
        const auto paletteRow = [&](int y, const uint8_t *in) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            // Without indices the line goes to a scratch row the pixels never read.
            uint8_t *indexLine = withIndices ? indices.scanLine(y) : scratch.data();
            if (viaGrey) {
                // Undoes the grey scaling: the step is 255, 85 or 17 for 1, 2 or 4 bits. At 4 bits
                // index 9 arrives as 153, and 153 / 17 = 9. Red is read, as the three colour bytes
                // of a grey pixel are equal.
                const int step = 255 / mask;
                for (int x = 0; x < w; ++x) {
                    const uint8_t index = uint8_t(in[4 * x] / step);
                    indexLine[x] = index;
                    line[x] = lut[index];
                    sawMissing |= missing[index];
                }
            } else if (depth == 8) {
                if (withIndices)
                    std::memcpy(indexLine, in, size_t(w));
                for (int x = 0; x < w; ++x) {
                    line[x] = lut[in[x]];
                    sawMissing |= missing[in[x]];
                }
            } else {
                for (int x = 0; x < w; ++x) {
                    // The leftmost pixel sits in the highest bits. At 2 bits, x = 5 is in byte 5 /
                    // 4 = 1 with shift 8 - 2 * (1 + 1) = 4.
                    const int shift = 8 - depth * (x % perByte + 1);
                    const uint8_t index = (in[x / perByte] >> shift) & mask;
                    indexLine[x] = index;
                    line[x] = lut[index];
                    sawMissing |= missing[index];
                }
            }
        };
        if (progressive) {
            // One row buffer serves the whole image, since paletteRow is done with it before the
            // next row is decoded.
            std::vector<uint8_t> row(stride);
            if (spng_decode_image(c.ctx, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE) != 0)
                explainDecodeFailure(l);
            decodeRows(
                c.ctx, l, stride, [&](int) { return row.data(); },
                [&](int y, const uint8_t *in) { paletteRow(y, in); });
        } else {
            // The non-throwing form lets a failed allocation raise the PNG exception instead of
            // std::bad_alloc.
            std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[size]);
            if (!packed)
                throw EPNGOutMemory();
            if (spng_decode_image(c.ctx, packed.get(), size, format, 0) != 0)
                explainDecodeFailure(l);
            for (int y = 0; y < h; ++y)
                paletteRow(y, packed.get() + size_t(y) * stride);
        }
        // Indices beyond the palette only matter to the drawing of images with a
        // transparency chunk; plain palette images show them black.
        out.missingPaletteEntry = l.hasPaletteAlpha && (out.missingPaletteEntry || sawMissing);
        out.image = std::move(image);
        out.indices = std::move(indices);
        return out;
    }

    const bool alpha = l.colorType == 4 || l.colorType == 6;
    out.transparency = alpha      ? TPNGTransparency::Blended
                       : l.hasKey ? TPNGTransparency::Keyed
                                  : TPNGTransparency::Opaque;
    // Decoded as RGBA8 straight into the image, which has the same size, and made the
    // window's pixels row by row where they lie.
    QImage image = allocate(w, h,
                            out.transparency == TPNGTransparency::Opaque
                                ? QImage::Format_RGB32
                                : QImage::Format_ARGB32_Premultiplied);
    // The sizes agree only if the image's rows have no padding, which is what lets the decoder
    // write the whole picture straight into its memory.
    size_t size = 0;
    if (spng_decoded_image_size(c.ctx, SPNG_FMT_RGBA8, &size) != 0 ||
        size != size_t(image.sizeInBytes()))
        explainDecodeFailure(l);
    // Makes the decoder turn the key colour into alpha 0, which finishRgbaRow then reads in Keyed
    // mode.
    const int flags = l.hasKey ? SPNG_DECODE_TRNS : 0;
    const auto finish = [&](int, uint8_t *row) { finishRgbaRow(row, w, out.transparency); };
    if (progressive) {
        if (spng_decode_image(c.ctx, nullptr, 0, SPNG_FMT_RGBA8, flags | SPNG_DECODE_PROGRESSIVE) !=
            0)
            explainDecodeFailure(l);
        decodeRows(
            c.ctx, l, size_t(image.bytesPerLine()), [&](int y) { return image.scanLine(y); },
            finish);
    } else {
        if (spng_decode_image(c.ctx, image.bits(), size, SPNG_FMT_RGBA8, flags) != 0)
            explainDecodeFailure(l);
        for (int y = 0; y < h; ++y)
            finish(y, image.scanLine(y));
    }
    out.image = std::move(image);
    return out;
}

// Gives one format whatever the file's transparency. The missing-entry flag is dropped, so such
// pixels simply show black and nothing is raised for them.
QImage DecodePngImage(const QByteArray &file)
{
    TPNGDecoded decoded = DecodePng(file);
    return CheckedImage(decoded.image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TPNGObject::LoadFromStream(TStream &stream)
{
    const int64_t size = stream.Size() - stream.Position();
    ImageLimits::CheckFileSize(size);
    QByteArray data(std::max<int64_t>(size, 0), Qt::Uninitialized);
    stream.ReadBuffer(data.data(), data.size());
    // The members are assigned only after decoding has succeeded, so a file that raises leaves the
    // previous picture in place.
    TPNGDecoded decoded = DecodePng(data, loadOptions_.keepPaletteIndices);
    image_ = std::move(decoded.image);
    transparency_ = decoded.transparency;
    indices_ = std::move(decoded.indices);
    pendingPaletteError_ = decoded.missingPaletteEntry;
}

void TPNGObject::Draw(QPainter &painter, const QRect &rect)
{
    // Cleared before the throw, so one Draw after the load raises without painting, even for an
    // empty rectangle, and later ones paint the picture with the missing entries black.
    if (pendingPaletteError_) {
        pendingPaletteError_ = false;
        throw EPNGNoSuchPaletteEntry();
    }
    if (image_.isNull() || rect.isEmpty())
        return;
    painter.drawImage(rect, image_);
}
