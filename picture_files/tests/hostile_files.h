#pragma once

// Crafted files whose harm depends on their size, made at test time (never kept), and
// picture_probe run on them in a child process: shared by tst_hostile_files, which
// bounds what the probe counts, and bench_hostile, which times it. Each case names the
// outcome it must have and the pixels it announces within the limit.

#include "image_limits.h"
#include "messages.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QPoint>
#include <QRgb>
#include <QString>
#include <QTemporaryFile>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace hostile {

constexpr int64_t Limit = ImageLimits::MaxPixels;
constexpr int Side = 8192; // the limit as a square

// ---- Little-endian and big-endian writers ---------------------------------------------------

struct TOut {
    QByteArray d;
    TOut &u8(uint32_t v)
    {
        d.append(char(v));
        return *this;
    }
    TOut &u16(uint32_t v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
    TOut &u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    TOut &be32(uint32_t v)
    {
        return u8(v >> 24).u8((v >> 16) & 0xff).u8((v >> 8) & 0xff).u8(v & 0xff);
    }
    TOut &bytes(const QByteArray &b)
    {
        d.append(b);
        return *this;
    }
};

// A file: its bytes, then `zeros` more zero bytes left as a hole, which costs no disk
// (most such files must be refused before they are read; the few that load read zeros).
struct TFile {
    QByteArray head;
    int64_t zeros = 0;
};

// zlib stream of `prefix` then `count` copies of `unit`, made a block at a time.
inline QByteArray Deflated(const QByteArray &prefix, const QByteArray &unit, int64_t count)
{
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray out;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    auto feed = [&](const QByteArray &in, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    };
    feed(prefix, Z_NO_FLUSH);
    QByteArray block;
    const int64_t perBlock = std::max<int64_t>(1, (1 << 20) / std::max<qsizetype>(1, unit.size()));
    for (int64_t done = 0; done < count;) {
        const int64_t n = std::min(perBlock, count - done);
        if (block.size() != n * unit.size())
            block = unit.repeated(qsizetype(n));
        feed(block, Z_NO_FLUSH);
        done += n;
    }
    feed(QByteArray(), Z_FINISH);
    deflateEnd(&z);
    return out;
}

// ---- BMP ------------------------------------------------------------------------------------

inline TFile Bmp(int32_t width, int32_t height, int bpp, uint32_t compression,
                 const QByteArray &pixels, int64_t zeros = 0)
{
    const int entries = bpp <= 8 ? 1 << bpp : 0;
    const uint32_t offBits = 14 + 40 + 4 * entries;
    TOut o;
    o.u8('B').u8('M').u32(uint32_t(offBits + pixels.size() + zeros)).u32(0).u32(offBits);
    o.u32(40)
        .u32(uint32_t(width))
        .u32(uint32_t(height))
        .u16(1)
        .u16(bpp)
        .u32(compression)
        .u32(0)
        .u32(0)
        .u32(0)
        .u32(0)
        .u32(0);
    for (int i = 0; i < entries; ++i)
        o.u32(i * 0x010101u);
    o.bytes(pixels);
    return {o.d, zeros};
}

// Run-length records that advance the column, or skip ahead by deltas, until the column
// has passed 2^31; no end of line ever comes.
inline QByteArray ColumnFlood(bool delta)
{
    const int64_t steps = (int64_t(1) << 31) / 255 + 1000;
    const QByteArray unit = delta ? QByteArray("\x00\x02\xff\x00", 4) : QByteArray("\xff\x07", 2);
    return unit.repeated(qsizetype(steps));
}

// Absolute runs of 255 pixels (128 bytes each for 4 bits) up to the file limit: past
// 2^31 columns would take gigabytes, which the limit refuses.
inline QByteArray AbsoluteFlood(bool four)
{
    const int bytes = four ? 128 : 256;
    const int64_t steps = (ImageLimits::MaxFileBytes - 2048) / (2 + bytes);
    QByteArray unit(2 + bytes, '\x11');
    unit[0] = 0;
    unit[1] = char(255);
    return unit.repeated(qsizetype(steps));
}

// ---- PNG ------------------------------------------------------------------------------------

inline QByteArray Chunk(const char *type, const QByteArray &body)
{
    TOut o;
    o.be32(uint32_t(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    o.bytes(typed);
    o.be32(
        uint32_t(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))));
    return o.d;
}

// A grey 8-bit image whose rows are all zero: deflate packs it about a thousand to one.
inline TFile PngBomb(uint32_t width, uint32_t height, bool withData = true)
{
    TOut ihdr;
    ihdr.be32(width).be32(height).u8(8).u8(0).u8(0).u8(0).u8(0);
    QByteArray file("\x89PNG\r\n\x1a\n", 8);
    file += Chunk("IHDR", ihdr.d);
    if (withData)
        file +=
            Chunk("IDAT", Deflated(QByteArray(), QByteArray(qsizetype(width) + 1, '\0'), height));
    file += Chunk("IEND", QByteArray());
    return {file};
}

// ---- XYZ ------------------------------------------------------------------------------------

// `rows` rows of index 1 follow the palette (fewer than the height cut the data short).
inline TFile Xyz(uint16_t width, uint16_t height, int rows)
{
    TOut o;
    o.bytes("XYZ1").u16(width).u16(height);
    o.bytes(Deflated(QByteArray(768, '\x40'), QByteArray(width, '\x01'), rows));
    return {o.d};
}

// ---- Metafiles ------------------------------------------------------------------------------

inline QByteArray WmfHeader(int16_t right, int16_t bottom, uint16_t unitsPerInch, uint16_t objects,
                            int64_t bodyBytes)
{
    TOut p;
    p.u32(0x9AC6CDD7)
        .u16(0)
        .u16(0)
        .u16(0)
        .u16(uint16_t(right))
        .u16(uint16_t(bottom))
        .u16(unitsPerInch)
        .u32(0);
    uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= uint16_t(uint8_t(p.d[2 * i]) | (uint8_t(p.d[2 * i + 1]) << 8));
    p.u16(checksum);
    p.u16(1).u16(9).u16(0x300).u32(uint32_t((18 + bodyBytes) / 2)).u16(objects).u32(64).u16(0);
    return p.d;
}

inline QByteArray WmfRecord(uint16_t function, std::initializer_list<int> words)
{
    TOut r;
    r.u32(uint32_t(3 + words.size())).u16(function);
    for (int w : words)
        r.u16(uint16_t(w));
    return r.d;
}

inline TFile Wmf(int16_t right, int16_t bottom, uint16_t objects, const QByteArray &records,
                 bool eof = true)
{
    const QByteArray body = records + (eof ? WmfRecord(0, {}) : QByteArray());
    return {WmfHeader(right, bottom, 96, objects, body.size()) + body};
}

// Full-picture rectangles, `count` of them.
inline TFile WmfRectangleFlood(int count)
{
    return Wmf(1000, 1000, 8, WmfRecord(0x041B, {1000, 1000, 0, 0}).repeated(count));
}

// The object table filled, then slot 0 deleted and created again over and over: a search
// for the free slot from the table's start costs the whole table every time.
inline TFile WmfObjectChurn()
{
    const QByteArray brush = WmfRecord(0x02FC, {0, 0xff, 0, 0});
    QByteArray records = brush.repeated(65535);
    records += (WmfRecord(0x01F0, {0}) + brush).repeated(300000);
    return Wmf(100, 100, 65535, records);
}

inline QByteArray EmfRecord(uint32_t type, std::initializer_list<int32_t> params)
{
    TOut r;
    r.u32(type).u32(uint32_t(8 + 4 * params.size()));
    for (int32_t v : params)
        r.u32(uint32_t(v));
    return r.d;
}

// Frame in 0.01 mm on a reference device of 10 pixels a millimetre: 10 units a pixel.
inline TFile Emf(int32_t frameRight, int32_t frameBottom, const QByteArray &records)
{
    const QByteArray body = records + EmfRecord(14, {0, 16, 20});
    TOut h;
    h.u32(1).u32(88).u32(0).u32(0).u32(100).u32(100);
    h.u32(0).u32(0).u32(uint32_t(frameRight)).u32(uint32_t(frameBottom));
    h.u32(0x464D4520).u32(0x10000).u32(uint32_t(88 + body.size())).u32(0);
    h.u16(8).u16(0).u32(0).u32(0).u32(0);
    h.u32(10000).u32(10000).u32(1000).u32(1000);
    return {h.d + body};
}

// Full-frame rectangles under a clip region of many rectangles, saved and restored states
// around each.
inline TFile EmfFlood(int count)
{
    TOut region; // EMR_EXTSELECTCLIPRGN, RGN_AND, 4000 little rectangles
    const int rects = 4000;
    region.u32(75).u32(uint32_t(16 + 32 + 16 * rects)).u32(uint32_t(32 + 16 * rects)).u32(1);
    region.u32(32).u32(1).u32(rects).u32(16 * rects).u32(0).u32(0).u32(10000).u32(10000);
    for (int i = 0; i < rects; ++i)
        region.u32(i % 200 * 50).u32(i / 200 * 50).u32(i % 200 * 50 + 40).u32(i / 200 * 50 + 40);
    const QByteArray shape =
        EmfRecord(33, {}) + EmfRecord(43, {0, 0, 10000, 10000}) + EmfRecord(34, {-1});
    return Emf(10000, 10000, region.d + shape.repeated(count));
}

// Geometry floods: shapes whose edges cross the picture from top to bottom, which the
// painter's scan converters pay for per edge and per row crossed.

inline QByteArray EmfRaw(uint32_t type, const QByteArray &payload)
{
    TOut r;
    r.u32(type).u32(uint32_t(8 + payload.size())).bytes(payload);
    return r.d;
}

// `count` points zig-zagging between heights `low` and `high` from x0 to x1.
inline QList<QPoint> ZigZag(int count, int low, int high, int x0 = 10, int x1 = 990)
{
    QList<QPoint> points;
    points.reserve(count);
    for (int i = 0; i < count; ++i)
        points << QPoint(x0 + int(int64_t(x1 - x0) * i / std::max(1, count - 1)),
                         i % 2 ? high : low);
    return points;
}

inline QByteArray Points16(const QList<QPoint> &points)
{
    TOut p;
    for (const QPoint &point : points)
        p.u16(uint16_t(point.x())).u16(uint16_t(point.y()));
    return p.d;
}

// EMR_POLYLINE16 87, EMR_POLYGON16 86, EMR_POLYBEZIER16 85, EMR_POLYLINETO16 89.
inline QByteArray EmfPoly16(uint32_t type, const QList<QPoint> &points)
{
    TOut r;
    r.u32(0).u32(0).u32(0).u32(0).u32(uint32_t(points.size())).bytes(Points16(points));
    return EmfRaw(type, r.d);
}

// EMR_POLYPOLYGON16 of `polygons` copies of one shape.
inline QByteArray EmfPolyPolygon16(const QList<QPoint> &points, int polygons)
{
    TOut r;
    r.u32(0).u32(0).u32(0).u32(0).u32(uint32_t(polygons)).u32(uint32_t(points.size() * polygons));
    for (int i = 0; i < polygons; ++i)
        r.u32(uint32_t(points.size()));
    r.bytes(Points16(points).repeated(polygons));
    return EmfRaw(91, r.d);
}

// EMR_CREATEPEN into slot 1 and EMR_SELECTOBJECT; styles as PS_SOLID 0, PS_DASH 1.
inline QByteArray EmfPen(int style, int width, uint32_t colour = 0)
{
    return EmfRecord(38, {1, style, width, 0, int32_t(colour)}) + EmfRecord(37, {1});
}

// EMR_CREATEBRUSHINDIRECT (solid, COLORREF 0x00BBGGRR) into slot 2 and EMR_SELECTOBJECT.
inline QByteArray EmfBrush(uint32_t colour)
{
    return EmfRecord(39, {2, 0, int32_t(colour), 0}) + EmfRecord(37, {2});
}

// A path around `figure`: EMR_BEGINPATH, the figure, EMR_ENDPATH.
inline QByteArray EmfPath(const QByteArray &figure)
{
    return EmfRecord(59, {}) + figure + EmfRecord(60, {});
}

// EMR_EXTCREATEFONTINDIRECTW of Arial `height` logical units high into slot 3, selected.
inline QByteArray EmfFont(int height)
{
    TOut r;
    r.u32(3).u32(uint32_t(height)).u32(0).u32(0).u32(0).u32(400).u32(0).u32(0);
    QByteArray face(64, '\0');
    const QString name = QStringLiteral("Arial");
    for (int i = 0; i < name.size(); ++i)
        face[2 * i] = char(name[i].unicode());
    r.bytes(face);
    return EmfRaw(82, r.d) + EmfRecord(37, {3});
}

// EMR_EXTTEXTOUTW of `chars` characters at (x, y), without advances.
inline QByteArray EmfText(int x, int y, int chars)
{
    TOut r;
    r.u32(0).u32(0).u32(0).u32(0).u32(1).u32(0).u32(0); // bounds, graphics mode, scales
    r.u32(uint32_t(x)).u32(uint32_t(y)).u32(uint32_t(chars)).u32(76).u32(0);
    r.u32(0).u32(0).u32(0).u32(0).u32(0); // rectangle, no advances
    for (int i = 0; i < chars; ++i)
        r.u16(uint16_t('A' + i % 26));
    if (chars % 2)
        r.u16(0);
    return EmfRaw(84, r.d);
}

// EMR_EXTTEXTOUTW of `text` at (x, y), without advances.
inline QByteArray EmfTextOf(int x, int y, const QString &text)
{
    TOut r;
    r.u32(0).u32(0).u32(0).u32(0).u32(1).u32(0).u32(0); // bounds, graphics mode, scales
    r.u32(uint32_t(x)).u32(uint32_t(y)).u32(uint32_t(text.size())).u32(76).u32(0);
    r.u32(0).u32(0).u32(0).u32(0).u32(0); // rectangle, no advances
    for (const QChar c : text)
        r.u16(c.unicode());
    if (text.size() % 2)
        r.u16(0);
    return EmfRaw(84, r.d);
}

// `count` texts of 13 letters, each after an EMR_EXTCREATEFONTINDIRECTW of another
// weight and size, and of another face name when `newFaces`: letters of Syriac, Thaana,
// the Indic scripts, Sinhala and Khmer, which few faces cover (Latin capitals when not
// `uncovered`). Without a font kept per playing, each would make Qt look through every
// fallback face for each script.
inline QByteArray EmfFontPerText(int count, bool newFaces, bool uncovered = true)
{
    static const char16_t blocks[] = {0x0710, 0x0780, 0x0915, 0x0995, 0x0A15, 0x0A95, 0x0B15,
                                      0x0B95, 0x0C15, 0x0C95, 0x0D15, 0x0D9A, 0x1780};
    constexpr int scripts = int(std::size(blocks));
    QByteArray records;
    for (int i = 0; i < count; ++i) {
        TOut font;
        font.u32(3).u32(uint32_t(-(8 + i * 37 % 40))).u32(0).u32(0).u32(0);
        font.u32(uint32_t(100 + i * 100 % 900)).u32(0).u32(0);
        const QString name = newFaces ? QStringLiteral("Face %1").arg(i) : QStringLiteral("Arial");
        QByteArray face(64, '\0');
        for (int k = 0; k < name.size(); ++k)
            face[2 * k] = char(name[k].unicode());
        font.bytes(face);
        QString letters;
        for (int k = 0; k < 13; ++k)
            letters += uncovered ? QChar(blocks[(i + k) % scripts] + (i * 7 + k) % 12)
                                 : QChar(u'A' + (i + k) % 26);
        records += EmfRaw(82, font.d) + EmfRecord(37, {3}) +
                   EmfTextOf(20 + i * 97 % 500, 60 + i * 61 % 900, letters);
    }
    return records;
}

// EMR_EXTTEXTOUTW of `chars` copies of `c` at (x, y), every advance zero.
inline QByteArray EmfPiledText(int x, int y, int chars, char16_t c)
{
    TOut r;
    const uint32_t offString = 76, offDx = offString + uint32_t(2 * chars + (chars % 2) * 2);
    r.u32(0).u32(0).u32(0).u32(0).u32(1).u32(0).u32(0); // bounds, graphics mode, scales
    r.u32(uint32_t(x)).u32(uint32_t(y)).u32(uint32_t(chars)).u32(offString).u32(0);
    r.u32(0).u32(0).u32(0).u32(0).u32(offDx); // rectangle, advances
    for (int i = 0; i < chars; ++i)
        r.u16(c);
    if (chars % 2)
        r.u16(0);
    r.bytes(QByteArray(4 * chars, '\0'));
    return EmfRaw(84, r.d);
}

// EMR_SETWORLDTRANSFORM scaling by `scale`.
inline QByteArray EmfWorldScale(float scale)
{
    TOut r;
    for (float v : {scale, 0.0f, 0.0f, scale, 0.0f, 0.0f})
        r.u32(std::bit_cast<uint32_t>(v));
    return EmfRaw(35, r.d);
}

// EMR_CREATEMONOBRUSH of a `side` x `side` checkered one-bit bitmap into slot 4, selected.
inline QByteArray EmfMonoBrush(int side)
{
    const uint32_t stride = uint32_t((side + 31) / 32 * 4);
    const uint32_t info = 40 + 8, bits = stride * uint32_t(side);
    TOut r;
    r.u32(4).u32(0).u32(32).u32(info).u32(32 + info).u32(bits);
    r.u32(40).u32(uint32_t(side)).u32(uint32_t(side)).u16(1).u16(1).u32(0).u32(bits);
    r.u32(0).u32(0).u32(2).u32(0).u32(0).u32(0x00FFFFFF);
    for (int y = 0; y < side; ++y)
        r.bytes(QByteArray(int(stride), y % 2 ? '\x55' : '\xAA'));
    return EmfRaw(93, r.d) + EmfRecord(37, {4});
}

// An EMR_STRETCHDIBITS (81) or EMR_TRANSPARENTBLT (116) of a whole 8192 x 8192 RLE8
// bitmap made of one end record onto (0,0)-(1000,1000), with `rop` (or the key colour).
inline QByteArray EmfPixelLimitTransfer(uint32_t type, uint32_t rop)
{
    const uint32_t infoSize = 40 + 1024, bitsSize = 4;
    TOut r;
    if (type == 81) {
        r.u32(0).u32(0).u32(1000).u32(1000);               // bounds
        r.u32(0).u32(0).u32(0).u32(0).u32(8192).u32(8192); // dest x y, src x y w h
        r.u32(80).u32(infoSize).u32(80 + infoSize).u32(bitsSize);
        r.u32(0).u32(rop).u32(1000).u32(1000); // usage, rop, dest w h
    } else {
        r.u32(0).u32(0).u32(1000).u32(1000);                           // bounds
        r.u32(0).u32(0).u32(1000).u32(1000);                           // dest x y w h
        r.u32(rop).u32(0).u32(0);                                      // key colour, src x y
        r.u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0); // xform
        r.u32(0).u32(0).u32(108).u32(infoSize).u32(108 + infoSize).u32(bitsSize);
        r.u32(8192).u32(8192); // src w h
    }
    r.u32(40).u32(8192).u32(8192).u16(1).u16(8).u32(1).u32(bitsSize).u32(0).u32(0).u32(0).u32(0);
    r.bytes(QByteArray(1024, '\x20'));
    r.bytes(QByteArray("\x00\x01\x00\x00", 4));
    return EmfRaw(type, r.d);
}

// A 1000 x 1000 frame.
inline TFile EmfFrame(const QByteArray &records)
{
    return Emf(10000, 10000, records);
}

// WMF: META_CREATEPENINDIRECT `width` wide and META_SELECTOBJECT, then `count` polylines.
inline TFile WmfPolylines(int count, int points, int width, const QByteArray &after = QByteArray())
{
    TOut line;
    line.u32(uint32_t(4 + 2 * points)).u16(0x0325).u16(uint16_t(points));
    line.bytes(Points16(ZigZag(points, 10, 990)));
    const QByteArray pen = WmfRecord(0x02FA, {0, width, 0, 0, 0}) + WmfRecord(0x012D, {0});
    return Wmf(1000, 1000, 4, pen + line.d.repeated(count) + after);
}

// ---- Icons ----------------------------------------------------------------------------------

// `count` directory entries, all naming one 16 x 16 32-bit image (or a PNG image `size`
// bytes long, of which only the signature is written).
inline TFile Icon(int count, uint32_t size = 0)
{
    TOut dib;
    dib.u32(40).u32(16).u32(32).u16(1).u16(32).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    dib.bytes(QByteArray(16 * 16 * 4 + 16 * 4, '\x7f'));
    const uint32_t offset = 6 + 16 * uint32_t(count);
    const uint32_t bytes = size ? size : uint32_t(dib.d.size());
    TOut o;
    o.u16(0).u16(1).u16(uint16_t(count));
    for (int i = 0; i < count; ++i)
        o.u8(16).u8(16).u8(0).u8(0).u16(1).u16(32).u32(bytes).u32(offset);
    if (size)
        return {o.d + QByteArray("\x89PNG\r\n\x1a\n", 8), size - 8};
    return {o.d + dib.d};
}

// ---- JPEG -----------------------------------------------------------------------------------

// A progressive grey image whose scans are written again and again before the end.
inline TFile JpegScanFlood(int side, int repeats)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(side);
    c.image_height = JDIMENSION(side);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(side));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            row[size_t(x)] = uint8_t((x ^ y) & 0xff);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const QByteArray encoded(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    // Scans run from the first SOS marker to EOI; a Huffman table may sit between them,
    // which repeating keeps valid.
    const qsizetype sos = encoded.indexOf(QByteArray("\xff\xda", 2));
    const QByteArray scans = encoded.mid(sos, encoded.size() - 2 - sos);
    return {encoded.left(sos) + scans.repeated(repeats) + QByteArray("\xff\xd9", 2)};
}

// A progressive colour picture, three components at full size, with one scan of DC
// coefficients, all zero: the decoder needs 6 bytes a pixel of coefficients for it
// before it reads a scan, however little the file holds.
inline TFile JpegFullSizeProgressive(int side)
{
    TOut o;
    o.u8(0xff).u8(0xd8);
    o.u8(0xff).u8(0xdb).u8(0).u8(67).u8(0).bytes(QByteArray(64, '\x01'));
    o.u8(0xff).u8(0xc2).u8(0).u8(17).u8(8);
    o.u8(side >> 8).u8(side & 0xff).u8(side >> 8).u8(side & 0xff).u8(3);
    for (int i = 1; i <= 3; ++i)
        o.u8(i).u8(0x11).u8(0);
    // One DC code, "0" for a difference of zero.
    o.u8(0xff).u8(0xc4).u8(0).u8(20).u8(0x00).u8(1).bytes(QByteArray(15, '\0')).u8(0);
    o.u8(0xff).u8(0xda).u8(0).u8(12).u8(3);
    for (int i = 1; i <= 3; ++i)
        o.u8(i).u8(0x00);
    o.u8(0).u8(0).u8(0);
    const int64_t blocks = int64_t(side / 8) * (side / 8) * 3;
    o.bytes(QByteArray(qsizetype(blocks / 8), '\0'));
    o.u8(0xff).u8(0xd9);
    return {o.d};
}

// ---- The cases ------------------------------------------------------------------------------

struct TCase {
    QString name;
    QString extension;
    std::function<TFile()> make;
    // "loads W H", "fails <message>" or "draw-fails <message start>".
    QString expected;
    int64_t announcedPixels; // within the limit, else 0
    // When set, the probe may map only this many more MiB once started.
    int headroomMiB = -1;
    // When set, a colour (opaque, 0xffRRGGBB) that must appear nowhere in the drawing: a
    // file that spends the work budget and then paints it shows whether playing stopped.
    std::optional<QRgb> absentColour = std::nullopt;
};

inline QString Loads(int w, int h)
{
    return QStringLiteral("loads %1 %2").arg(w).arg(h);
}
inline QString Fails(const QString &message)
{
    return QStringLiteral("fails ") + message;
}
inline QString TooLarge(int64_t w, int64_t h)
{
    return Fails(Messages::ImageTooLarge.arg(w).arg(h));
}
inline QString FileTooLarge(int64_t bytes)
{
    return Fails(Messages::FileTooLarge.arg(bytes).arg(ImageLimits::MaxFileBytes));
}

const QList<TCase> &Cases()
{
    static const QList<TCase> cases = [] {
        const int64_t past = ImageLimits::MaxFileBytes + 1;
        QList<TCase> c;
        // Run-length data whose positions pass 2^31.
        c << TCase{"rle8 runs pass 2^31 columns", "bmp",
                   [] { return Bmp(16, 16, 8, 1, ColumnFlood(false)); }, Loads(16, 16), 256};
        c << TCase{"rle8 deltas pass 2^31 columns", "bmp",
                   [] { return Bmp(16, 16, 8, 1, ColumnFlood(true)); }, Loads(16, 16), 256};
        c << TCase{"rle4 deltas pass 2^31 columns", "bmp",
                   [] { return Bmp(16, 16, 4, 2, ColumnFlood(true)); }, Loads(16, 16), 256};
        c << TCase{"rle8 absolute runs up to the file limit", "bmp",
                   [] { return Bmp(16, 16, 8, 1, AbsoluteFlood(false)); }, Loads(16, 16), 256};
        c << TCase{"rle4 absolute runs up to the file limit", "bmp",
                   [] { return Bmp(16, 16, 4, 2, AbsoluteFlood(true)); }, Loads(16, 16), 256};
        c << TCase{
            "rle8 deltas pass 2^31 rows", "bmp",
            [] { return Bmp(16, 16, 8, 1, QByteArray("\x00\x02\x00\xff", 4).repeated(9000000)); },
            Loads(16, 16), 256};
        // Compact bombs and headers at each limit and one past it.
        c << TCase{"rle8 bomb at the pixel limit", "bmp",
                   [] { return Bmp(Side, Side, 8, 1, QByteArray("\x00\x01", 2)); },
                   Loads(Side, Side), Limit};
        c << TCase{"rle8 one row past the pixel limit", "bmp",
                   [] { return Bmp(Side, Side + 1, 8, 1, QByteArray("\x00\x01", 2)); },
                   TooLarge(Side, Side + 1), 0};
        c << TCase{"rle8 data one byte past the file limit", "bmp",
                   [] { return Bmp(16, 16, 8, 1, QByteArray(), ImageLimits::MaxFileBytes + 1); },
                   FileTooLarge(past), 0};
        c << TCase{"24-bit bitmap at the limit without its pixels", "bmp",
                   [] { return Bmp(Side, Side, 24, 0, QByteArray(100, '\0')); },
                   Fails(Messages::StreamReadError), Limit};
        // A row costs the reader something of its own (a place to read it to, a call to
        // widen it) whatever its width: the most rows a picture can have.
        for (const int bpp : {8, 24})
            c << TCase{QStringLiteral("%1-bit bitmap one pixel wide, 2^25 rows").arg(bpp), "bmp",
                       [bpp] { return Bmp(1, 1 << 25, bpp, 0, QByteArray(), int64_t(4) << 25); },
                       Loads(1, 1 << 25), int64_t(1) << 25};
        c << TCase{"32-bit bitmap 2^31 wide", "bmp",
                   [] { return Bmp(0x7fffffff, 1, 32, 0, QByteArray(64, '\0')); },
                   TooLarge(0x7fffffff, 1), 0};
        c << TCase{"xyz 65535 x 65535 over a short stream", "xyz",
                   [] { return Xyz(65535, 65535, 16); }, TooLarge(65535, 65535), 0};
        c << TCase{"xyz bomb at the pixel limit", "xyz", [] { return Xyz(Side, Side, Side); },
                   Loads(Side, Side), Limit};
        c << TCase{"xyz 65535 x 1024 at the pixel limit", "xyz",
                   [] { return Xyz(65535, 1024, 1024); }, Loads(65535, 1024), 65535 * 1024};
        c << TCase{"xyz one row past the pixel limit", "xyz", [] { return Xyz(Side, Side + 1, 0); },
                   TooLarge(Side, Side + 1), 0};
        c << TCase{"xyz at the limit, data cut short", "xyz",
                   [] { return Xyz(Side, Side, Side / 2); }, Fails(Messages::XYZFileSize), Limit};
        c << TCase{"png bomb at the pixel limit", "png", [] { return PngBomb(Side, Side); },
                   Loads(Side, Side), Limit};
        // Memory that runs short on the way: the failure is told, never an empty picture
        // or a wait for ever (Qt's pool of drawing threads cannot grow then).
        c << TCase{"png at the pixel limit with 200 MiB to spare",
                   "png",
                   [] { return PngBomb(Side, Side); },
                   Fails(Messages::PNGOutOfMemory),
                   Limit,
                   200};
        c << TCase{"xyz 65535 x 1024 with 200 MiB to spare for its drawing copy",
                   "xyz",
                   [] { return Xyz(65535, 1024, 1024); },
                   QStringLiteral("draw-fails ") + Messages::OutOfMemory,
                   65535 * 1024,
                   200};
        c << TCase{"png one row past the pixel limit", "png",
                   [] { return PngBomb(Side, Side + 1, false); }, TooLarge(Side, Side + 1), 0};
        c << TCase{"png 65535 x 65535", "png", [] { return PngBomb(65535, 65535, false); },
                   TooLarge(65535, 65535), 0};
        c << TCase{"png one byte past the file limit", "png",
                   [] {
                       TFile f = PngBomb(16, 16);
                       f.zeros = ImageLimits::MaxFileBytes + 1 - f.head.size();
                       return f;
                   },
                   FileTooLarge(past), 0};
        c << TCase{"png at the file limit, a tiny image", "png",
                   [] {
                       TFile f = PngBomb(16, 16);
                       const QByteArray iend = f.head.right(12);
                       f.head.chop(12);
                       const qsizetype fill =
                           qsizetype(ImageLimits::MaxFileBytes - f.head.size() - 12 - 12);
                       f.head += Chunk("zzTx", QByteArray(fill, 'z')) + iend;
                       return f;
                   },
                   Loads(16, 16), 256};
        c << TCase{"jpeg one byte past the file limit", "jpg",
                   [] {
                       return TFile{QByteArray("\xff\xd8", 2), ImageLimits::MaxFileBytes - 1};
                   },
                   FileTooLarge(past), 0};
        c << TCase{"jpeg progressive scan flood", "jpg", [] { return JpegScanFlood(2048, 250); },
                   QStringLiteral("draw-fails ") + Messages::JpegError.arg(QString()), 2048 * 2048};
        c << TCase{"jpeg progressive at the pixel limit, three full-size components", "jpg",
                   [] { return JpegFullSizeProgressive(Side); },
                   QStringLiteral("draw-fails ") + Messages::JpegError.arg(JERR_NO_BACKING_STORE),
                   Limit};
        c << TCase{"icon with 65535 entries", "ico", [] { return Icon(65535); }, Loads(16, 16),
                   256};
        c << TCase{"icon of a 3400 x 3400 bitmap", "ico",
                   [] {
                       TOut dib;
                       dib.u32(40)
                           .u32(3400)
                           .u32(6800)
                           .u16(1)
                           .u16(32)
                           .u32(0)
                           .u32(0)
                           .u32(0)
                           .u32(0)
                           .u32(0)
                           .u32(0);
                       dib.bytes(QByteArray(3400 * 3400 * 4 + 3424 / 8 * 3400, '\x40'));
                       TOut o;
                       o.u16(0)
                           .u16(1)
                           .u16(1)
                           .u8(0)
                           .u8(0)
                           .u8(0)
                           .u8(0)
                           .u16(1)
                           .u16(32)
                           .u32(uint32_t(dib.d.size()))
                           .u32(22);
                       return TFile{o.d + dib.d};
                   },
                   Loads(3400, 3400), 3400 * 3400};
        c << TCase{"icon image one byte past the file limit", "ico",
                   [] { return Icon(1, uint32_t(ImageLimits::MaxFileBytes + 1)); },
                   FileTooLarge(past), 0};
        c << TCase{"wmf of a million full-size rectangles", "wmf",
                   [] { return WmfRectangleFlood(1000000); }, Loads(1000, 1000), 1000 * 1000};
        c << TCase{"wmf object churn", "wmf", [] { return WmfObjectChurn(); }, Loads(100, 100),
                   100 * 100};
        c << TCase{"wmf past the record limit", "wmf",
                   [] {
                       return Wmf(100, 100, 8, WmfRecord(0x0201, {0, 0}).repeated((1 << 20) + 1));
                   },
                   Fails(Messages::InvalidMetafile), 0};
        c << TCase{"wmf frame past the pixel limit", "wmf",
                   [] { return Wmf(32000, 32000, 8, QByteArray()); }, TooLarge(32000, 32000), 0};
        c << TCase{"wmf one byte past the file limit", "wmf",
                   [] {
                       TFile f = Wmf(100, 100, 8, QByteArray());
                       f.zeros = ImageLimits::MaxFileBytes + 1 - f.head.size();
                       return f;
                   },
                   FileTooLarge(past), 0};
        c << TCase{"emf clipped full-frame flood with saved states", "emf",
                   [] { return EmfFlood(300000); }, Loads(1000, 1000), 1000 * 1000};
        c << TCase{"emf of 20 run-length bitmaps at the pixel limit", "emf",
                   [] {
                       // EMR_STRETCHDIBITS of a whole 8192 x 8192 RLE8 bitmap made of one end
                       // record.
                       TOut r;
                       const uint32_t infoSize = 40 + 1024, bitsSize = 4;
                       r.u32(81).u32(80 + infoSize + bitsSize);
                       r.u32(0).u32(0).u32(1000).u32(1000);               // bounds
                       r.u32(0).u32(0).u32(0).u32(0).u32(8192).u32(8192); // dest x y, src x y w h
                       r.u32(80).u32(infoSize).u32(80 + infoSize).u32(bitsSize);
                       r.u32(0).u32(0x00CC0020).u32(1000).u32(1000); // usage, rop, dest w h
                       r.u32(40)
                           .u32(8192)
                           .u32(8192)
                           .u16(1)
                           .u16(8)
                           .u32(1)
                           .u32(bitsSize)
                           .u32(0)
                           .u32(0)
                           .u32(0)
                           .u32(0);
                       r.bytes(QByteArray(1024, '\x20'));
                       r.bytes(QByteArray("\x00\x01\x00\x00", 4));
                       return Emf(10000, 10000, r.d.repeated(20));
                   },
                   Loads(1000, 1000), 1000 * 1000 + Limit};
        c << TCase{"wmf of a million tiny rectangles", "wmf",
                   [] {
                       return Wmf(1000, 1000, 8, WmfRecord(0x041B, {3, 3, 1, 1}).repeated(1000000));
                   },
                   Loads(1000, 1000), 1000 * 1000};
        c << TCase{"emf frame at the pixel limit", "emf",
                   [] {
                       return Emf(81920, 81920, EmfRecord(43, {0, 0, 8192, 8192}).repeated(100));
                   },
                   Loads(Side, Side), Limit};
        c << TCase{"emf frame past the pixel limit", "emf",
                   [] { return Emf(81920, 81930, QByteArray()); }, TooLarge(Side, Side + 1), 0};
        // Geometry floods over a 1000 x 1000 frame: charged by the edges and the rows they
        // cross, drawn a piece at a time or stopped by the budget, never building more
        // geometry than the limits allow.
        const auto flood = [&c](const QString &name, std::function<TFile()> make) {
            c << TCase{name, name.startsWith(QLatin1String("wmf")) ? "wmf" : "emf", make,
                       Loads(1000, 1000), 1000 * 1000};
        };
        flood("emf polyline of 4,000 crossing points, 3-pixel pen",
              [] { return EmfFrame(EmfPen(0, 3) + EmfPoly16(87, ZigZag(4000, 10, 990))); });
        flood("emf polyline of 16,000 crossing points, 3-pixel pen",
              [] { return EmfFrame(EmfPen(0, 3) + EmfPoly16(87, ZigZag(16000, 10, 990))); });
        flood("emf polyline of 1,000,000 points, 3-pixel pen",
              [] { return EmfFrame(EmfPen(0, 3) + EmfPoly16(87, ZigZag(1000000, 10, 990))); });
        flood("emf polyline of 1,000,000 points far beyond the frame", [] {
            return EmfFrame(EmfPen(0, 3) +
                            EmfPoly16(87, ZigZag(1000000, -30000, 30000, -30000, 30000)));
        });
        flood("emf polyline of 200,000 points, 3-pixel pen, 20 times", [] {
            return EmfFrame(EmfPen(0, 3) + EmfPoly16(87, ZigZag(200000, 10, 990)).repeated(20));
        });
        flood("emf polyline of 16,000 points, dashed 3-pixel pen",
              [] { return EmfFrame(EmfPen(1, 3) + EmfPoly16(87, ZigZag(16000, 10, 990))); });
        flood("emf polyline of 4,000 points, dashed 60-pixel pen",
              [] { return EmfFrame(EmfPen(1, 60) + EmfPoly16(87, ZigZag(4000, 10, 990))); });
        flood("emf polygon of 4,000 long crossing edges", [] {
            return EmfFrame(EmfBrush(0xff) + EmfPen(0, 1) + EmfPoly16(86, ZigZag(4000, 10, 990)));
        });
        flood("emf polygon of 200 crossing edges, 1000 times", [] {
            return EmfFrame(EmfBrush(0xff) + EmfPen(0, 3) +
                            EmfPoly16(86, ZigZag(200, 10, 990)).repeated(1000));
        });
        flood("emf polygon of 1,000,000 points far beyond the frame", [] {
            return EmfFrame(EmfBrush(0xff) +
                            EmfPoly16(86, ZigZag(1000000, -30000, 30000, -30000, 30000)));
        });
        flood("emf poly-polygon of 64 zig-zags of 4,000 points", [] {
            return EmfFrame(EmfBrush(0xff) + EmfPen(0, 3) +
                            EmfPolyPolygon16(ZigZag(4000, 10, 990), 64));
        });
        flood("emf Bezier of 16,000 crossing control points, 3-pixel pen",
              [] { return EmfFrame(EmfPen(0, 3) + EmfPoly16(85, ZigZag(16000, 10, 990))); });
        flood("emf path of 60 zig-zags of 16,000 points, stroked", [] {
            return EmfFrame(EmfPen(0, 3) +
                            EmfPath(EmfPoly16(89, ZigZag(16000, 10, 990)).repeated(60)) +
                            EmfRecord(64, {0, 0, 0, 0}));
        });
        flood("emf path of 4,000 crossing points, filled", [] {
            return EmfFrame(EmfBrush(0xff) + EmfPath(EmfPoly16(86, ZigZag(4000, 10, 990))) +
                            EmfRecord(62, {0, 0, 0, 0}));
        });
        flood("emf path of 16,000 crossing points, widened then filled", [] {
            return EmfFrame(EmfBrush(0xff) + EmfPen(0, 30) +
                            EmfPath(EmfPoly16(87, ZigZag(16000, 10, 990))) + EmfRecord(66, {}) +
                            EmfRecord(63, {0, 0, 0, 0}));
        });
        flood("emf clip path of 1,000 crossing edges under 100,000 rectangles", [] {
            return EmfFrame(EmfBrush(0xff) + EmfPath(EmfPoly16(86, ZigZag(1000, 10, 990))) +
                            EmfRecord(67, {5}) +
                            EmfRecord(43, {0, 0, 1000, 1000}).repeated(100000));
        });
        flood("emf text 1000 pixels high, 200 strings of 2,000 characters",
              [] { return EmfFrame(EmfFont(-1000) + EmfText(0, 0, 2000).repeated(200)); });
        flood("emf text 1000 pixels high, 200,000 single characters",
              [] { return EmfFrame(EmfFont(-1000) + EmfText(100, 100, 1).repeated(200000)); });
        // Small files that cost Qt's painter far more than their records suggest.
        const auto transpose = [](QList<QPoint> points) {
            for (QPoint &p : points)
                p = QPoint(p.y(), p.x());
            return points;
        };
        flood("emf 160-point zig-zag clip intersected ten times with its transpose", [=] {
            const QByteArray zig = EmfPath(EmfPoly16(86, ZigZag(160, 10, 990)));
            const QByteArray zag = EmfPath(EmfPoly16(86, transpose(ZigZag(160, 10, 990))));
            return EmfFrame(EmfBrush(0xff) + zig + EmfRecord(67, {5}) +
                            (zag + EmfRecord(67, {1}) + zig + EmfRecord(67, {1})).repeated(5) +
                            EmfRecord(43, {0, 0, 1000, 1000}));
        });
        // Every pixel of a one-pixel line on a row the clip leaves empty, below one it covers,
        // walks the clip's spans (the search's slowest file, 1.5 to 3.2 s before).
        flood("emf 1,113-point one-pixel polyline below a 37-point polygon clip", [] {
            QList<QPoint> polygon, polyline;
            for (int i = 0; i < 37; ++i)
                polygon << QPoint(293 + (i * 7919) % 480, 93 + (i * 104729) % 505);
            for (int i = 0; i < 1113; ++i)
                polyline << QPoint(-250 + (i * 7919) % 1250,
                                   -250 + int(int64_t(i) * 15485863 % 1250));
            return EmfFrame(EmfPath(EmfPoly16(86, polygon)) + EmfRecord(67, {3}) +
                            EmfPoly16(87, polyline));
        });
        // Widening with a dotted pen: Qt's dasher would make a dash every few pixels of
        // the outline, millions for one record, in the loading check and when played.
        const QByteArray dottedEllipse =
            EmfPen(2, 0) + EmfPath(EmfRecord(42, {-4000000, -4000000, 4000000, 4000000})) +
            EmfRecord(66, {0, 0, 0, 0}) + EmfRecord(62, {0, 0, 0, 0});
        flood("emf dotted widening of an ellipse 8 million pixels across",
              [=] { return EmfFrame(dottedEllipse); });
        c << TCase{"emf dotted widening of a huge ellipse, then a broken record", "emf",
                   [=] {
                       TOut broken;
                       broken.u32(66).u32(10).u16(0);
                       return EmfFrame(dottedEllipse + broken.d);
                   },
                   Fails(Messages::InvalidMetafile), 0};
        flood("emf 200 dotted widenings of rectangles 59,000 pixels wide", [] {
            return EmfFrame(EmfPen(2, 0) +
                            (EmfPath(EmfRecord(43, {-29000, -29000, 30000, 30000})) +
                             EmfRecord(66, {0, 0, 0, 0}) + EmfRecord(62, {0, 0, 0, 0}))
                                .repeated(200));
        });
        // Pattern brushes of 1024 x 1024 from two bytes of run-length data each, all kept.
        flood("emf 86 pattern brushes of 1024 x 1024 kept in the object table", [] {
            QByteArray records;
            for (int slot = 1; slot <= 86; ++slot) {
                TOut r;
                r.u32(uint32_t(slot)).u32(0).u32(32).u32(48).u32(80).u32(4);
                r.u32(40).u32(1024).u32(1024).u16(1).u16(8).u32(1).u32(2).u32(0).u32(0);
                r.u32(2).u32(0).u32(0x00FF0000).u32(0x0000FF00);
                r.bytes(QByteArray("\x00\x01\x00\x00", 4));
                records +=
                    EmfRaw(94, r.d) + EmfRecord(37, {slot}) + EmfRecord(43, {10, 10, 20, 20});
            }
            return EmfFrame(records);
        });
        // A curve swinging across a small picture, cut into thousands of pieces.
        c << TCase{"emf 24,001-point Bezier swinging across a 16 x 16 picture", "emf",
                   [] { return Emf(160, 160, EmfPoly16(85, ZigZag(24001, 0, 15, 0, 15))); },
                   Loads(16, 16), 16 * 16};
        // Clip regions of 256 rectangles in a lattice, whose merged region holds thousands.
        flood("emf 1,000 clip regions of 256 crossing strips", [] {
            const int rects = 256;
            TOut region;
            region.u32(75)
                .u32(uint32_t(16 + 32 + 16 * rects))
                .u32(uint32_t(32 + 16 * rects))
                .u32(5);
            region.u32(32).u32(1).u32(rects).u32(16 * rects).u32(0).u32(0).u32(1000).u32(1000);
            for (int i = 0; i < rects; ++i) {
                const int at = 3 * (i / 2) + 5;
                if (i % 2)
                    region.u32(uint32_t(at)).u32(0).u32(uint32_t(at + 1)).u32(1000);
                else
                    region.u32(0).u32(uint32_t(at)).u32(1000).u32(uint32_t(at + 1));
            }
            return EmfFrame((region.d + EmfRecord(43, {0, 0, 1000, 1000})).repeated(1000));
        });
        // Full-frame bitmaps under a clip that makes each cost a hundred times its pixels:
        // the canvas refuses one, which must then not be drawn.
        flood("emf full-frame bitmaps under a zig-zag clip until the budget is spent", [] {
            TOut bitmap;
            bitmap.u32(0).u32(0).u32(1000).u32(1000);                       // bounds
            bitmap.u32(0).u32(0).u32(0).u32(0).u32(2).u32(2);               // dest x y, src x y w h
            bitmap.u32(80).u32(40).u32(120).u32(16).u32(0).u32(0x00CC0020); // SRCCOPY
            bitmap.u32(1000).u32(1000);
            bitmap.u32(40).u32(2).u32(2).u16(1).u16(24).u32(0).u32(16).u32(0).u32(0).u32(0).u32(0);
            bitmap.bytes(QByteArray(16, '\x7f'));
            return EmfFrame(EmfPath(EmfPoly16(86, ZigZag(64, 10, 990))) + EmfRecord(67, {5}) +
                            EmfRaw(81, bitmap.d).repeated(100));
        });
        flood("emf SaveDC, ExcludeClipRect, RestoreDC 2,000 times in a zig-zag clip", [] {
            return EmfFrame(
                EmfPath(EmfPoly16(86, ZigZag(1000, 10, 990))) + EmfRecord(67, {5}) +
                (EmfRecord(33, {}) + EmfRecord(29, {100, 100, 200, 200}) + EmfRecord(34, {-1}))
                    .repeated(2000));
        });
        flood("emf 1,000-point zig-zag, 3-unit pen under a world scale of 0.5", [] {
            return EmfFrame(EmfWorldScale(0.5f) + EmfPen(0, 3) +
                            EmfPoly16(87, ZigZag(1000, 20, 1980, 20, 1980)));
        });
        flood("emf 1,000 one-pixel rectangles with a 2048 x 2048 monochrome brush", [] {
            return EmfFrame(EmfMonoBrush(2048) + EmfRecord(43, {10, 10, 11, 11}).repeated(1000));
        });
        // Decoded at 5 bytes a pixel, kept at one bit.
        c << TCase{"emf 4096 x 4096 monochrome brush over the frame, 20 times", "emf",
                   [] {
                       return EmfFrame(EmfMonoBrush(4096) +
                                       EmfRecord(43, {0, 0, 1000, 1000}).repeated(20));
                   },
                   Loads(1000, 1000), 1000 * 1000 + 4096 * 4096 * 5 / 8};
        flood("emf 600 texts of scripts few faces cover, each in a font of its own",
              [] { return EmfFrame(EmfFontPerText(600, false)); });
        flood("emf 470 texts of scripts few faces cover, each in a face of its own",
              [] { return EmfFrame(EmfFontPerText(470, true)); });
        for (const char16_t glyph : {u'A', u'@', u'%'})
            flood(QStringLiteral("emf two texts of 2,048 piled '%1' 1000 pixels high")
                      .arg(QChar(glyph)),
                  [=] {
                      return EmfFrame(EmfFont(-1000) + EmfPiledText(0, 0, 2048, glyph).repeated(2));
                  });
        // An embedded bitmap takes at most 5 bytes a pixel however it is transferred.
        const auto transfer = [&c](const QString &name, uint32_t type, uint32_t rop) {
            c << TCase{name, "emf",
                       [=] { return Emf(1000, 1000, EmfPixelLimitTransfer(type, rop)); },
                       Loads(100, 100), 100 * 100 + Limit * 5 / 8};
        };
        transfer("emf inverted transfer of a bitmap at the pixel limit", 81, 0x00330008);
        transfer("emf keyed transfer of a bitmap at the pixel limit", 116, 0x00202020);
        flood("wmf of 30 polylines of 32,000 points, 20-pixel pen",
              [] { return WmfPolylines(30, 32000, 20); });
        // The planted fault's catcher: once the budget is spent nothing more is drawn, so
        // the rectangle of a colour of its own at the end must not appear.
        c << TCase{"wmf that spends the budget, then paints a colour of its own",
                   "wmf",
                   [] {
                       const QByteArray cover =
                           WmfRecord(0x02FC, {0, 0x3456, 0x0012, 0}) + // solid brush 0x123456
                           WmfRecord(0x012D, {1}) + WmfRecord(0x041B, {1000, 1000, 0, 0});
                       return WmfPolylines(30, 32000, 20, cover);
                   },
                   Loads(1000, 1000),
                   1000 * 1000,
                   -1,
                   qRgb(0x56, 0x34, 0x12)};
        c << TCase{"emf that spends the budget, then paints a colour of its own",
                   "emf",
                   [] {
                       return EmfFrame(EmfPen(0, 3) +
                                       EmfPoly16(87, ZigZag(200000, 10, 990)).repeated(20) +
                                       EmfBrush(0x123456) + EmfRecord(43, {0, 0, 1000, 1000}));
                   },
                   Loads(1000, 1000),
                   1000 * 1000,
                   -1,
                   qRgb(0x56, 0x34, 0x12)};
        return c;
    }();
    return cases;
}

struct TRun {
    QString output;
    int status = -1;
    bool hung = false;
    double cpuSeconds = 0; // the child's, user and system
    double wallSeconds = 0;
};

// Runs the probe on `file` (with --headroom when `headroomMiB` >= 0, saving its drawing
// to `drawing` when given), killing it once it has run `hangSeconds`.
inline TRun RunProbe(const QByteArray &probe, const QString &file, int headroomMiB,
                     const QString &drawing, int hangSeconds)
{
    TRun run;
    const QByteArray path = QFile::encodeName(file);
    const QByteArray headroom = QByteArray::number(headroomMiB);
    const QByteArray drawingPath = QFile::encodeName(drawing);
    QTemporaryFile out;
    if (!out.open())
        return run;
    std::vector<char *> argv{const_cast<char *>(probe.constData())};
    if (headroomMiB >= 0)
        argv.insert(argv.end(),
                    {const_cast<char *>("--headroom"), const_cast<char *>(headroom.constData())});
    argv.push_back(const_cast<char *>(path.constData()));
    if (!drawing.isEmpty())
        argv.push_back(const_cast<char *>(drawingPath.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.handle(), 1);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, probe.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    const QDeadlineTimer deadline{std::chrono::seconds(hangSeconds)};
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (deadline.hasExpired()) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            run.hung = true;
            break;
        }
        usleep(5000);
    }
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = status;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    out.seek(0);
    run.output = QString::fromUtf8(out.readAll());
    return run;
}

// The value of the line "<key> <value>" that the probe printed, or -1.
inline int64_t Counted(const QStringList &lines, const QString &key)
{
    for (const QString &line : lines)
        if (line.startsWith(key + QLatin1Char(' ')))
            return line.mid(key.size() + 1).toLongLong();
    return -1;
}

// Writes the case's file at `path`: its bytes, then the hole of zeros.
inline bool WriteCase(const TFile &made, const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(made.head) == made.head.size() &&
           file.resize(made.head.size() + made.zeros);
}

} // namespace hostile
