#include "png_writer.h"

#include "convert_exceptions.h"
#include "convert_texts.h"
#include "image_memory.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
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

// Encodes `height` rows of `rowBytes` bytes under `ihdr`, each written by `row(y, out)`
// into a buffer of one row just before it is compressed, so that no second copy of the
// picture is made; with a palette and transparency chunk when given.
QByteArray Encode(spng_ihdr ihdr, size_t rowBytes,
                  const std::function<void(size_t, uint8_t *)> &row, const spng_plte *plte,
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
    if (int e = spng_encode_image(encoder.ctx, nullptr, 0, SPNG_FMT_PNG,
                                  SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
        EncodeFailed(name, e);
    std::vector<uint8_t> buffer(rowBytes);
    for (size_t y = 0; y < ihdr.height; ++y) {
        row(y, buffer.data());
        const int e = spng_encode_row(encoder.ctx, buffer.data(), buffer.size());
        if (e != 0 && !(e == SPNG_EOI && y + 1 == ihdr.height))
            EncodeFailed(name, e);
    }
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
    const size_t w = size_t(indexed.width());
    return Encode(
        ihdr, w,
        [&](size_t y, uint8_t *out) { std::copy_n(indexed.constScanLine(int(y)), w, out); }, &plte,
        translucent ? &trns : nullptr, name);
}

QByteArray EncodeRgbaPng(const QImage &image, const QString &name)
{
    // A conversion that finds no memory gives a null image, which the encoder would
    // refuse as a picture of width 0; a picture without pixels is its to refuse. Other
    // formats than the canvas's are converted whole, which only small pictures are.
    const QImage argb = image.isNull() || image.format() == QImage::Format_ARGB32
                            ? image
                            : CheckedImage(image.convertToFormat(QImage::Format_ARGB32));
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(argb.width());
    ihdr.height = uint32_t(argb.height());
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    return Encode(
        ihdr, size_t(argb.width()) * 4,
        [&](size_t y, uint8_t *out) {
            const auto *in = reinterpret_cast<const QRgb *>(argb.constScanLine(int(y)));
            for (int x = 0; x < argb.width(); ++x, out += 4) {
                out[0] = uint8_t(qRed(in[x]));
                out[1] = uint8_t(qGreen(in[x]));
                out[2] = uint8_t(qBlue(in[x]));
                out[3] = uint8_t(qAlpha(in[x]));
            }
        },
        nullptr, nullptr, name);
}

} // namespace convert
