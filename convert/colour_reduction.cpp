#include "colour_reduction.h"

#include "convert_exceptions.h"
#include "convert_texts.h"

#include <libimagequant.h>

#include <QHash>

#ifdef _OPENMP
#include <omp.h>
#endif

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

// The picture as every strategy takes it: RGBA bytes, each visible pixel composited over
// black (premultiplied colour is exactly that) with alpha 255, see-through ones all zero.
struct TPixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    int visibleColours = 0;
    bool clear = false; // some pixel is fully transparent

    size_t Count() const { return size_t(width) * size_t(height); }
    bool Clear(size_t i) const { return rgba[4 * i + 3] == 0; }
};

TPixels Prepare(const QImage &image)
{
    // The canvas's own format is read as it is, premultiplied pixel by pixel: a whole
    // premultiplied copy would be one more picture's worth of memory.
    const bool straight = image.format() == QImage::Format_ARGB32;
    const QImage source =
        straight ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull() != image.isNull())
        throw std::bad_alloc();
    TPixels p;
    p.width = source.width();
    p.height = source.height();
    p.rgba.resize(p.Count() * 4);
    TColourSet seen;
    for (int y = 0; y < p.height; ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        uint8_t *out = p.rgba.data() + size_t(y) * size_t(p.width) * 4;
        for (int x = 0; x < p.width; ++x, out += 4) {
            const QRgb c = straight ? qPremultiply(in[x]) : in[x];
            if (qAlpha(c) == 0) {
                p.clear = true;
                std::memset(out, 0, 4);
                continue;
            }
            p.visibleColours += seen.Insert(c);
            out[0] = uint8_t(qRed(c));
            out[1] = uint8_t(qGreen(c));
            out[2] = uint8_t(qBlue(c));
            out[3] = 255;
        }
    }
    return p;
}

// Every visible colour kept, in order of first appearance, from entry `first` on.
QList<QRgb> ExactColours(const TPixels &p, int first, QImage &indexed)
{
    QList<QRgb> table(first, qRgb(0, 0, 0));
    QHash<QRgb, uchar> index;
    for (int y = 0; y < p.height; ++y) {
        const uint8_t *in = p.rgba.data() + size_t(y) * size_t(p.width) * 4;
        uchar *out = indexed.scanLine(y);
        for (int x = 0; x < p.width; ++x, in += 4) {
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
    return table;
}

// Room for one visible colour only (the quantiser needs two): their mean, on entry 1.
QList<QRgb> SingleColour(const TPixels &p, QImage &indexed)
{
    uint64_t sum[3] = {0, 0, 0};
    uint64_t n = 0;
    for (size_t i = 0; i < p.Count(); ++i) {
        if (p.Clear(i))
            continue;
        for (int c = 0; c < 3; ++c)
            sum[c] += p.rgba[4 * i + c];
        ++n;
    }
    n = std::max<uint64_t>(n, 1);
    for (int y = 0; y < p.height; ++y) {
        uchar *out = indexed.scanLine(y);
        const size_t row = size_t(y) * size_t(p.width);
        for (int x = 0; x < p.width; ++x)
            out[x] = p.Clear(row + size_t(x)) ? 0 : 1;
    }
    return {qRgb(0, 0, 0), qRgb(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n))};
}

// libimagequant's OpenMP loops give each thread a share of the colours or rows and add
// up the threads' sums afterwards, in another order than one thread would: its palette
// could then depend on the number of cores. One thread makes the output a function of
// the picture alone, and the same as the Windows build's, whose libimagequant has no
// OpenMP. Set for the calling thread only, and given back.
class TOneQuantiserThread {
public:
#ifdef _OPENMP
    TOneQuantiserThread() : before_(omp_get_max_threads())
    {
        omp_set_num_threads(1);
    }
    ~TOneQuantiserThread()
    {
        omp_set_num_threads(before_);
    }

private:
    int before_;
#endif
};

[[noreturn]] void LiqFailed(liq_error code)
{
    throw EReductionFailed(int(code));
}

// libimagequant's palette of at most `entries` colours for the visible pixels, from
// entry `first` on; see-through pixels take entry 0. Consumes `p`'s pixels.
QList<QRgb> Quantised(TPixels &p, int first, int entries, bool dither, QImage &indexed)
{
    const size_t count = p.Count();
    [[maybe_unused]] const TOneQuantiserThread oneThread;
    LiqPtr<liq_attr> attr(liq_attr_create());
    if (!attr)
        throw std::bad_alloc();
    if (const liq_error e = liq_set_max_colors(attr.get(), entries); e != LIQ_OK)
        LiqFailed(e);

    std::vector<uint8_t> importance;
    if (p.clear) {
        // See-through pixels must not draw the palette towards their (meaningless) colour:
        // they weigh nothing and are given opaque black meanwhile.
        importance.assign(count, 255);
        for (size_t i = 0; i < count; ++i) {
            if (p.Clear(i)) {
                importance[i] = 0;
                p.rgba[4 * i + 3] = 255;
            }
        }
    }
    LiqPtr<liq_image> input(liq_image_create_rgba(attr.get(), p.rgba.data(), p.width, p.height, 0));
    if (!input)
        throw std::bad_alloc();
    if (p.clear) {
        if (const liq_error e = liq_image_set_importance_map(input.get(), importance.data(),
                                                             importance.size(), LIQ_COPY_PIXELS);
            e != LIQ_OK)
            LiqFailed(e);
    }
    liq_result *quantised = nullptr;
    if (const liq_error e = liq_image_quantize(input.get(), attr.get(), &quantised); e != LIQ_OK)
        LiqFailed(e);
    LiqPtr<liq_result> quantisation(quantised);
    liq_set_dithering_level(quantised, dither ? 1.0f : 0.0f);
    const liq_palette *palette = liq_get_palette(quantised);

    if (p.clear && dither) {
        // Error diffusion would carry the stand-in black into visible neighbours; a
        // palette colour there carries no error at all.
        input.reset();
        const liq_color fill = palette->entries[0];
        for (size_t i = 0; i < count; ++i) {
            if (importance[i] == 0) {
                p.rgba[4 * i] = fill.r;
                p.rgba[4 * i + 1] = fill.g;
                p.rgba[4 * i + 2] = fill.b;
            }
        }
        input.reset(liq_image_create_rgba(attr.get(), p.rgba.data(), p.width, p.height, 0));
        if (!input)
            throw std::bad_alloc();
    }

    std::vector<uchar> rows;
    uchar *target = indexed.bits();
    const bool packed = indexed.bytesPerLine() == p.width;
    if (!packed) {
        rows.resize(count);
        target = rows.data();
    }
    if (const liq_error e = liq_write_remapped_image(quantised, input.get(), target, count);
        e != LIQ_OK)
        LiqFailed(e);
    if (!packed)
        for (int y = 0; y < p.height; ++y)
            std::memcpy(indexed.scanLine(y), rows.data() + size_t(y) * size_t(p.width),
                        size_t(p.width));
    if (first > 0) {
        for (int y = 0; y < p.height; ++y) {
            uchar *line = indexed.scanLine(y);
            const size_t row = size_t(y) * size_t(p.width);
            for (int x = 0; x < p.width; ++x)
                line[x] = p.clear && importance[row + size_t(x)] == 0 ? 0 : uchar(line[x] + first);
        }
    }
    QList<QRgb> table(first, qRgb(0, 0, 0));
    for (unsigned i = 0; i < palette->count; ++i)
        table.append(qRgb(palette->entries[i].r, palette->entries[i].g, palette->entries[i].b));
    return table;
}

} // namespace

QRgb SeeThroughColour(const QList<QRgb> &palette, qsizetype from, std::optional<QRgb> wanted)
{
    auto used = [&](QRgb c) {
        for (qsizetype i = from; i < palette.size(); ++i)
            if ((palette[i] & 0xffffffu) == (c & 0xffffffu))
                return true;
        return false;
    };
    // The picture's own key colour, else the one sprite authors expect; any unused one
    // will do otherwise.
    if (wanted && !used(*wanted))
        return *wanted | 0xff000000u;
    QRgb candidate = qRgb(255, 0, 255);
    for (uint32_t c = 0; used(candidate); ++c)
        candidate = 0xff000000u | c;
    return candidate;
}

TPaletteResult ToPalette(QImage image, const TReduction &reduction, std::optional<QRgb> seeThrough)
{
    TPixels pixels = Prepare(image);
    // Read once; the indexed picture takes its place.
    image = QImage();
    const bool keyed = pixels.clear || seeThrough.has_value();
    const int first = keyed ? 1 : 0;

    TPaletteResult result;
    result.coloursBefore = pixels.visibleColours + (pixels.clear ? 1 : 0);
    QImage indexed(pixels.width, pixels.height, QImage::Format_Indexed8);
    if (indexed.isNull() && pixels.Count() > 0)
        throw std::bad_alloc();

    QList<QRgb> table;
    if (pixels.visibleColours + first <= reduction.colours) {
        table = ExactColours(pixels, first, indexed);
    } else {
        if (reduction.exact)
            throw ETooManyColours(result.coloursBefore, reduction.colours);
        result.reduced = true;
        const int entries = reduction.colours - first;
        table = entries < 2 ? SingleColour(pixels, indexed)
                            : Quantised(pixels, first, entries, reduction.dither, indexed);
    }
    if (keyed)
        table[0] = SeeThroughColour(table, 1, seeThrough);
    indexed.setColorTable(table);
    result.indexed = std::move(indexed);
    return result;
}

} // namespace convert
