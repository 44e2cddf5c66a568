#include "icon.h"

#include "dib.h"
#include "exception.h"
#include "image_limits.h"
#include "image_memory.h"
#include "messages.h"
#include "png_object.h"
#include "stream.h"

#include <QPainter>

#include <cstdlib>
#include <cstring>
#include <vector>

QUILLANE_DEFINE_GRAPHIC_CLASS(TIcon, nullptr)

namespace {

uint16_t u16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct DirectoryEntry {
    int width, height, bitsPerPixel;
    uint32_t size, offset;
};

DirectoryEntry parseEntry(const uint8_t *e)
{
    DirectoryEntry d;
    d.width = e[0] ? e[0] : 256;
    d.height = e[1] ? e[1] : 256;
    d.bitsPerPixel = u16(e + 6);
    if (d.bitsPerPixel == 0) {
        // Old files leave the depth to the colour count.
        int colours = e[2] ? e[2] : 256;
        d.bitsPerPixel = 1;
        while ((1 << d.bitsPerPixel) < colours)
            ++d.bitsPerPixel;
    }
    d.size = u32(e + 8);
    d.offset = u32(e + 12);
    return d;
}

// Masks the image in place: the decoded pixels are the only copy ever held.
QImage maskedImage(TDibImage dib)
{
    QImage image = std::move(dib.image);
    if (image.format() != QImage::Format_ARGB32)
        image = CheckedImage(image.convertToFormat(QImage::Format_ARGB32));
    if (image.isNull())
        return image;
    // 32-bit icons with alpha carry their own transparency; the others use the mask.
    const bool useMask = !(dib.bitsPerPixel == 32 && dib.alphaUsed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<uint32_t *>(image.scanLine(y));
        const uint8_t *mask = dib.andMask.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (!useMask) {
                line[x] = qPremultiply(line[x]);
                continue;
            }
            const bool transparent = (mask[x >> 3] >> (7 - (x & 7))) & 1;
            line[x] = transparent ? 0 : line[x] | 0xff000000u;
        }
    }
    // Premultiplied above: the decoder's memory is its own, which Qt would not convert in place.
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

} // namespace

void TIcon::LoadFromStream(TStream &stream)
{
    const int64_t start = stream.Position();
    uint8_t header[6];
    stream.ReadBuffer(header, sizeof header);
    const uint16_t type = u16(header + 2);
    const uint16_t count = u16(header + 4);
    if (type > 1 || count == 0)
        throw EInvalidIcon();

    std::vector<uint8_t> directory(size_t(count) * 16);
    stream.ReadBuffer(directory.data(), int64_t(directory.size()));
    DirectoryEntry chosen = parseEntry(directory.data());
    for (int i = 1; i < count; ++i) {
        const DirectoryEntry e = parseEntry(directory.data() + 16 * i);
        const int distance = std::abs(e.width - 32) + std::abs(e.height - 32);
        const int bestDistance = std::abs(chosen.width - 32) + std::abs(chosen.height - 32);
        if (distance < bestDistance ||
            (distance == bestDistance && e.bitsPerPixel > chosen.bitsPerPixel)) {
            chosen = e;
        }
    }
    const int64_t available = stream.Size() - (start + chosen.offset);
    if (chosen.size == 0 || available < int64_t(chosen.size))
        throw EReadError();
    stream.SetPosition(start + chosen.offset);
    char signature[8] = {};
    stream.Read(signature, sizeof signature);
    stream.SetPosition(start + chosen.offset);

    QImage image;
    if (std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) == 0) {
        // A PNG image is decoded from memory: read whole, so held to the file limit.
        ImageLimits::CheckFileSize(chosen.size);
        QByteArray data(chosen.size, Qt::Uninitialized);
        stream.ReadBuffer(data.data(), data.size());
        image = DecodePngImage(data);
    } else {
        // A bitmap is read from the file in place, its rows straight into the image.
        image = maskedImage(TDibDecoder::Read(stream, -1, true));
    }
    image_ = std::move(image);
    width_ = image_.isNull() ? SystemIconSize : image_.width();
    height_ = image_.isNull() ? SystemIconSize : image_.height();
}

void TIcon::Draw(QPainter &painter, const QRect &rect)
{
    if (!image_.isNull())
        painter.drawImage(rect.topLeft(), image_);
}
