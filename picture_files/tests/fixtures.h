/*
 * Builds PNG, BMP and ICO files in memory, byte by byte, for tests. Small writers give integers in
 * a fixed byte order, and the format builders join their output into headers, chunks and pixel
 * rows. PNG parts pass through deflate and chunk, which add compression and checksums, while icon
 * images are made first and then packed by ico behind a directory. Arguments are mostly written as
 * given, without checks, so a caller can state values that a reader must refuse.
 */
#pragma once

// Small writers for crafted picture files: each fixture states its defect in code, next
// to the test that expects one message for it.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QtEndian>

#include <zlib.h>

#include <functional>
#include <initializer_list>

namespace Fixture {

// Each value keeps only its low eight bits.
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out += char(v);
    return out;
}

inline QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

inline QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray pngSignature()
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8);
}

// The type must have at least four characters, because exactly four are copied.
inline QByteArray chunk(const char *type, const QByteArray &data)
{
    // The checksum covers type and data but not the length, so both are joined first. A 13-byte
    // body becomes a chunk of 4 + 4 + 13 + 4 = 25 bytes.
    const QByteArray typed = QByteArray(type, 4) + data;
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()));
    return be32(quint32(data.size())) + typed + be32(quint32(crc));
}

inline QByteArray ihdr(quint32 w, quint32 h, int depth, int colorType, int compression = 0,
                       int filter = 0, int interlace = 0)
{
    return be32(w) + be32(h) + QByteArray(1, char(depth)) + QByteArray(1, char(colorType)) +
           QByteArray(1, char(compression)) + QByteArray(1, char(filter)) +
           QByteArray(1, char(interlace));
}

inline QByteArray deflate(const QByteArray &raw)
{
    // compressBound gives the worst case, so the buffer is large enough; compress then stores the
    // real length in size, and the resize below trims the rest.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size,
             reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()));
    out.resize(qsizetype(size));
    return out;
}

// Scanlines with filter type 0 (one row of already packed samples each).
inline QByteArray scanlines(const QList<QByteArray> &rows)
{
    QByteArray raw;
    for (const QByteArray &row : rows)
        raw += '\0' + row;
    return raw;
}

struct Png {
    // IHDR body, as made by ihdr().
    QByteArray header;
    QByteArray palette;      // PLTE body
    QByteArray transparency; // tRNS body
    QList<QByteArray> rows;

    QByteArray bytes() const
    {
        // PNG wants PLTE before tRNS and both before IDAT. An empty body leaves its chunk out
        // altogether.
        QByteArray out = pngSignature() + chunk("IHDR", header);
        if (!palette.isEmpty())
            out += chunk("PLTE", palette);
        if (!transparency.isEmpty())
            out += chunk("tRNS", transparency);
        return out + chunk("IDAT", deflate(scanlines(rows))) + chunk("IEND", {});
    }
};

inline QByteArray rgb(int r, int g, int b)
{
    return bytes({r, g, b});
}

// A BMP with a 40-byte info header; `pixels` are the rows as stored (padded).
inline QByteArray bmp(int width, int height, int bpp, const QByteArray &palette,
                      const QByteArray &pixels, quint32 compression = 0)
{
    // The cast keeps a negative height, which marks top-down rows, as its two's complement. Up to
    // 8 bits a pixel, the colour count comes from the palette at four bytes an entry; an 8-byte
    // palette gives 2.
    const QByteArray info = le32(40) + le32(quint32(width)) + le32(quint32(height)) + le16(1) +
                            le16(quint16(bpp)) + le32(compression) + le32(quint32(pixels.size())) +
                            le32(2835) + le32(2835) +
                            le32(bpp <= 8 ? quint32(palette.size() / 4) : 0) + le32(0);
    // Pixels start after the 14-byte file header, the info header and the palette: 14 + 40 + 8 =
    // 62 with two colours.
    const quint32 offset = quint32(14 + info.size() + palette.size());
    return "BM" + le32(offset + quint32(pixels.size())) + le32(0) + le32(offset) + info + palette +
           pixels;
}

// 24-bit rows, bottom-up, from a QImage.
inline QByteArray bmp24(const QImage &image)
{
    QByteArray pixels;
    // Rows are padded to a multiple of four bytes: width 5 needs 15 bytes and gets 16.
    const int stride = (image.width() * 3 + 3) & ~3;
    for (int y = image.height() - 1; y >= 0; --y) {
        QByteArray row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            row += bytes({qBlue(c), qGreen(c), qRed(c)});
        }
        row.resize(stride, '\0');
        pixels += row;
    }
    return bmp(image.width(), image.height(), 24, {}, pixels);
}

// One image for ico(): the size and depth its directory entry states, and its data, which is not
// checked against them.
struct IconImage {
    int width, height, bpp;
    QByteArray data;
};

inline QByteArray ico(const QList<IconImage> &images, quint16 type = 1)
{
    QByteArray out = le16(0) + le16(type) + le16(quint16(images.size()));
    // The first image follows the 6-byte header and 16 bytes for each directory entry, so with two
    // images it starts at 38.
    quint32 offset = quint32(6 + 16 * images.size());
    QByteArray body;
    for (const IconImage &i : images) {
        // Sizes have one byte each, and 256 is written as 0, which the format reads as 256. The
        // body is still without this image here, so its length gives the image's start; appending
        // first would point past it.
        out += bytes({i.width % 256, i.height % 256, 0, 0}) + le16(1) + le16(quint16(i.bpp)) +
               le32(quint32(i.data.size())) + le32(offset + quint32(body.size()));
        body += i.data;
    }
    return out + body;
}

// An icon image's AND mask: rows bottom-up, bits set (transparent) where `masked` says.
inline QByteArray andMask(int w, int h, const std::function<bool(int x, int y)> &masked)
{
    QByteArray mask;
    // One bit a pixel, with rows padded to 32 bits: width 16 takes 4 bytes, width 33 takes 8.
    const int maskStride = ((w + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        // The leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < w; ++x)
            if (masked(x, y))
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        mask += row;
    }
    return mask;
}

// A 32-bit icon image (its alpha all zero, so the AND mask decides) of one colour,
// with the mask bit set (transparent) where `masked` says.
inline IconImage icon32(int w, int h, QRgb colour, bool (*masked)(int x, int y))
{
    // The height field counts the colour rows and the mask rows together, so a 16 x 16 image
    // states 32.
    QByteArray data = le32(40) + le32(quint32(w)) + le32(quint32(2 * h)) + le16(1) + le16(32) +
                      le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
    // Row order does not matter with a single colour, and four-byte pixels need no padding.
    for (int i = 0; i < w * h; ++i)
        data += bytes({qBlue(colour), qGreen(colour), qRed(colour), 0});
    return {w, h, 32, data + andMask(w, h, masked)};
}

// A 24-bit icon image of `colours` with its AND mask.
inline IconImage icon24(const QImage &colours, const std::function<bool(int x, int y)> &masked)
{
    const int w = colours.width(), h = colours.height();
    // The stated height is doubled here too, for the mask that follows the colours.
    QByteArray data = le32(40) + le32(quint32(w)) + le32(quint32(2 * h)) + le16(1) + le16(24) +
                      le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
    const int stride = (w * 3 + 3) & ~3;
    // Last row first, the same order andMask uses, so that colours and mask bits line up.
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row;
        for (int x = 0; x < w; ++x) {
            const QRgb c = colours.pixel(x, y);
            row += bytes({qBlue(c), qGreen(c), qRed(c)});
        }
        row.resize(stride, '\0');
        data += row;
    }
    return {w, h, 24, data + andMask(w, h, masked)};
}

} // namespace Fixture
