#include "png_writer.h"

#include "convert_exceptions.h"
#include "convert_texts.h"
#include "image_memory.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace convert {

namespace {

struct SpngEncoder {
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    ~SpngEncoder() { spng_ctx_free(ctx); }
};

[[noreturn]] void EncodeFailed(const QString &name, int code)
{
    throw ECannotWrite(name, QString::fromUtf8(spng_strerror(code)));
}

// Encodes `rows` (the pixels row after row, no padding) under `ihdr`, with a palette
// and transparency chunk when given.
QByteArray Encode(spng_ihdr ihdr, const std::vector<uint8_t> &rows, const spng_plte *plte,
                  const spng_trns *trns, const QString &name)
{
    SpngEncoder encoder;
    if (!encoder.ctx)
        throw std::bad_alloc();
    spng_set_option(encoder.ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (int e = spng_set_ihdr(encoder.ctx, &ihdr))
        EncodeFailed(name, e);
    if (plte) {
        if (int e = spng_set_plte(encoder.ctx, const_cast<spng_plte *>(plte)))
            EncodeFailed(name, e);
    }
    if (trns) {
        if (int e = spng_set_trns(encoder.ctx, const_cast<spng_trns *>(trns)))
            EncodeFailed(name, e);
    }
    if (int e = spng_encode_image(encoder.ctx, rows.data(), rows.size(), SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE))
        EncodeFailed(name, e);
    size_t length = 0;
    int error = 0;
    std::unique_ptr<void, decltype(&std::free)> bytes(
        spng_get_png_buffer(encoder.ctx, &length, &error), &std::free);
    if (!bytes)
        EncodeFailed(name, error);
    return QByteArray(static_cast<const char *>(bytes.get()), qsizetype(length));
}

} // namespace

QByteArray EncodeIndexedPng(const QImage &indexed, const QString &name)
{
    Q_ASSERT(indexed.format() == QImage::Format_Indexed8);
    const QList<QRgb> table = indexed.colorTable();
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(indexed.width());
    ihdr.height = uint32_t(indexed.height());
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;

    spng_plte plte{};
    spng_trns trns{};
    plte.n_entries = uint32_t(std::min<qsizetype>(table.size(), 256));
    bool translucent = false;
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
        plte.entries[i] = {uint8_t(qRed(table[i])), uint8_t(qGreen(table[i])),
                           uint8_t(qBlue(table[i])), 255};
        trns.type3_alpha[i] = uint8_t(qAlpha(table[i]));
        if (qAlpha(table[i]) != 255) {
            translucent = true;
            trns.n_type3_entries = i + 1;
        }
    }

    // The encoder wants rows without padding; QImage pads them to 4 bytes.
    const size_t w = size_t(indexed.width()), h = size_t(indexed.height());
    std::vector<uint8_t> pixels(w * h);
    for (size_t y = 0; y < h; ++y)
        std::copy_n(indexed.constScanLine(int(y)), w, pixels.data() + y * w);
    return Encode(ihdr, pixels, &plte, translucent ? &trns : nullptr, name);
}

QByteArray EncodeRgbaPng(const QImage &image, const QString &name)
{
    // A conversion that finds no memory gives a null image, which the encoder would
    // refuse as a picture of width 0; a picture without pixels is its to refuse.
    const QImage rgba =
        image.isNull() ? image : CheckedImage(image.convertToFormat(QImage::Format_RGBA8888));
    const size_t rowBytes = size_t(rgba.width()) * 4, h = size_t(rgba.height());
    std::vector<uint8_t> rows(rowBytes * h);
    for (size_t y = 0; y < h; ++y)
        std::copy_n(rgba.constScanLine(int(y)), rowBytes, rows.data() + y * rowBytes);
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(rgba.width());
    ihdr.height = uint32_t(h);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    return Encode(ihdr, rows, nullptr, nullptr, name);
}

} // namespace convert
