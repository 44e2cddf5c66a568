#include "png_writer.h"

#include "convert_exceptions.h"
#include "convert_texts.h"

#include <QBuffer>
#include <QImageWriter>

#include <spng.h>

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

} // namespace

QByteArray EncodeIndexedPng(const QImage &indexed, const QString &name)
{
    Q_ASSERT(indexed.format() == QImage::Format_Indexed8);
    const QList<QRgb> table = indexed.colorTable();
    SpngEncoder encoder;
    if (!encoder.ctx)
        throw std::bad_alloc();
    spng_set_option(encoder.ctx, SPNG_ENCODE_TO_BUFFER, 1);

    spng_ihdr ihdr{};
    ihdr.width = uint32_t(indexed.width());
    ihdr.height = uint32_t(indexed.height());
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    if (int e = spng_set_ihdr(encoder.ctx, &ihdr))
        EncodeFailed(name, e);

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
    if (int e = spng_set_plte(encoder.ctx, &plte))
        EncodeFailed(name, e);
    if (translucent) {
        if (int e = spng_set_trns(encoder.ctx, &trns))
            EncodeFailed(name, e);
    }

    // The encoder wants rows without padding; QImage pads them to 4 bytes.
    const size_t w = size_t(indexed.width()), h = size_t(indexed.height());
    std::vector<uint8_t> pixels(w * h);
    for (size_t y = 0; y < h; ++y)
        std::copy_n(indexed.constScanLine(int(y)), w, pixels.data() + y * w);
    if (int e = spng_encode_image(encoder.ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG,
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

QByteArray EncodeRgbaPng(const QImage &image, const QString &name)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw ECannotWrite(name, writer.errorString());
    return bytes;
}

} // namespace convert
