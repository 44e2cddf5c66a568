#include "colour_reduction.h"

#include "convert_exceptions.h"
#include "convert_texts.h"

#include <libimagequant.h>

#include <QHash>

#include <cstring>
#include <memory>
#include <vector>

namespace convert {

namespace {

struct LiqDeleter {
    void operator()(liq_attr *p) const { liq_attr_destroy(p); }
    void operator()(liq_image *p) const { liq_image_destroy(p); }
    void operator()(liq_result *p) const { liq_result_destroy(p); }
};
template <typename T>
using LiqPtr = std::unique_ptr<T, LiqDeleter>;

// One bit per 24-bit colour: counting distinct colours this way costs one pass and no
// hashing, which keeps the count cheap next to the quantiser itself.
class TColourSet {
public:
    TColourSet() : bits_(new uint64_t[Words]()) {}
    bool Insert(QRgb rgb)
    {
        const uint32_t c = rgb & 0xffffffu;
        uint64_t &word = bits_[c >> 6];
        const uint64_t bit = uint64_t(1) << (c & 63);
        const bool fresh = !(word & bit);
        word |= bit;
        return fresh;
    }

private:
    static constexpr size_t Words = (size_t(1) << 24) / 64;
    std::unique_ptr<uint64_t[]> bits_;
};

[[noreturn]] void LiqFailed(liq_error code)
{
    throw EReductionFailed(int(code));
}

} // namespace

QRgb SeeThroughColour(const QList<QRgb> &palette, qsizetype from)
{
    auto used = [&](QRgb c) {
        for (qsizetype i = from; i < palette.size(); ++i)
            if ((palette[i] & 0xffffffu) == (c & 0xffffffu))
                return true;
        return false;
    };
    // The key colour sprite authors expect; any unused one will do otherwise.
    QRgb candidate = qRgb(255, 0, 255);
    for (uint32_t c = 0; used(candidate); ++c)
        candidate = 0xff000000u | c;
    return candidate;
}

TPaletteResult ToPalette(const QImage &image, const TReduction &reduction)
{
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull() != image.isNull())
        throw std::bad_alloc();
    const int w = source.width(), h = source.height();
    const size_t count = size_t(w) * size_t(h);

    // RGBA bytes for the quantiser: premultiplied colour is the colour over black.
    // Fully transparent pixels are marked by alpha 0 here.
    std::vector<uint8_t> rgba(count * 4);
    TColourSet seen;
    int visible = 0;
    bool transparent = false;
    for (int y = 0; y < h; ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        uint8_t *out = rgba.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x, out += 4) {
            const QRgb p = in[x];
            if (qAlpha(p) == 0) {
                transparent = true;
                std::memset(out, 0, 4);
                continue;
            }
            visible += seen.Insert(p);
            out[0] = uint8_t(qRed(p));
            out[1] = uint8_t(qGreen(p));
            out[2] = uint8_t(qBlue(p));
            out[3] = 255;
        }
    }

    TPaletteResult result;
    result.coloursBefore = visible + (transparent ? 1 : 0);
    QImage indexed(w, h, QImage::Format_Indexed8);
    if (indexed.isNull() && count > 0)
        throw std::bad_alloc();
    const int first = transparent ? 1 : 0;

    if (result.coloursBefore <= reduction.colours) {
        QList<QRgb> table(first, qRgb(0, 0, 0));
        QHash<QRgb, uchar> index;
        for (int y = 0; y < h; ++y) {
            const uint8_t *in = rgba.data() + size_t(y) * size_t(w) * 4;
            uchar *out = indexed.scanLine(y);
            for (int x = 0; x < w; ++x, in += 4) {
                if (in[3] == 0) {
                    out[x] = 0;
                    continue;
                }
                const QRgb c = qRgb(in[0], in[1], in[2]);
                auto it = index.constFind(c);
                if (it == index.constEnd()) {
                    it = index.insert(c, uchar(table.size()));
                    table.append(c);
                }
                out[x] = *it;
            }
        }
        if (transparent)
            table[0] = SeeThroughColour(table, 1);
        indexed.setColorTable(table);
        result.indexed = std::move(indexed);
        return result;
    }
    if (reduction.exact)
        throw ETooManyColours(result.coloursBefore, reduction.colours);

    result.reduced = true;
    const int entries = reduction.colours - first;
    QList<QRgb> table(first, qRgb(0, 0, 0));
    if (entries < 2) {
        // Room for one visible colour only: their mean (the quantiser needs two).
        uint64_t sum[3] = {0, 0, 0};
        uint64_t n = 0;
        for (size_t i = 0; i < count; ++i) {
            if (rgba[4 * i + 3] == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                sum[c] += rgba[4 * i + c];
            ++n;
        }
        table.append(qRgb(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)));
        for (int y = 0; y < h; ++y) {
            const uint8_t *in = rgba.data() + size_t(y) * size_t(w) * 4;
            uchar *out = indexed.scanLine(y);
            for (int x = 0; x < w; ++x)
                out[x] = in[4 * x + 3] == 0 ? 0 : 1;
        }
    } else {
        LiqPtr<liq_attr> attr(liq_attr_create());
        if (!attr)
            throw std::bad_alloc();
        if (const liq_error e = liq_set_max_colors(attr.get(), entries); e != LIQ_OK)
            LiqFailed(e);

        std::vector<uint8_t> importance;
        if (transparent) {
            // Transparent pixels must not draw the palette towards their (meaningless)
            // colour: they weigh nothing and are given opaque black meanwhile.
            importance.assign(count, 255);
            for (size_t i = 0; i < count; ++i) {
                if (rgba[4 * i + 3] == 0) {
                    importance[i] = 0;
                    rgba[4 * i + 3] = 255;
                }
            }
        }
        LiqPtr<liq_image> input(liq_image_create_rgba(attr.get(), rgba.data(), w, h, 0));
        if (!input)
            throw std::bad_alloc();
        if (transparent) {
            if (const liq_error e = liq_image_set_importance_map(
                    input.get(), importance.data(), importance.size(), LIQ_COPY_PIXELS);
                e != LIQ_OK)
                LiqFailed(e);
        }
        liq_result *quantised = nullptr;
        if (const liq_error e = liq_image_quantize(input.get(), attr.get(), &quantised);
            e != LIQ_OK)
            LiqFailed(e);
        LiqPtr<liq_result> quantisation(quantised);
        liq_set_dithering_level(quantised, reduction.dither ? 1.0f : 0.0f);
        const liq_palette *palette = liq_get_palette(quantised);

        if (transparent && reduction.dither) {
            // Error diffusion would carry the stand-in black into visible neighbours;
            // a palette colour there carries no error at all.
            input.reset();
            const liq_color fill = palette->entries[0];
            for (size_t i = 0; i < count; ++i) {
                if (importance[i] == 0) {
                    rgba[4 * i] = fill.r;
                    rgba[4 * i + 1] = fill.g;
                    rgba[4 * i + 2] = fill.b;
                }
            }
            input.reset(liq_image_create_rgba(attr.get(), rgba.data(), w, h, 0));
            if (!input)
                throw std::bad_alloc();
        }

        std::vector<uchar> rows;
        uchar *target = indexed.bits();
        const bool packed = indexed.bytesPerLine() == w;
        if (!packed) {
            rows.resize(count);
            target = rows.data();
        }
        if (const liq_error e = liq_write_remapped_image(quantised, input.get(), target, count);
            e != LIQ_OK)
            LiqFailed(e);
        if (!packed)
            for (int y = 0; y < h; ++y)
                std::memcpy(indexed.scanLine(y), rows.data() + size_t(y) * size_t(w), size_t(w));
        if (transparent) {
            for (int y = 0; y < h; ++y) {
                uchar *line = indexed.scanLine(y);
                const uint8_t *weight = importance.data() + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x)
                    line[x] = weight[x] == 0 ? 0 : uchar(line[x] + 1);
            }
        }
        for (unsigned i = 0; i < palette->count; ++i)
            table.append(qRgb(palette->entries[i].r, palette->entries[i].g, palette->entries[i].b));
    }
    if (transparent)
        table[0] = SeeThroughColour(table, 1);
    indexed.setColorTable(table);
    result.indexed = std::move(indexed);
    return result;
}

} // namespace convert
