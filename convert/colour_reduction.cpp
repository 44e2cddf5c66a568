#include "colour_reduction.h"

#include "convert_exceptions.h"
#include "convert_texts.h"

#include <libimagequant.h>

#include <QHash>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace convert {

namespace {

struct LiqDeleter {
    void operator()(liq_attr *p) const { liq_attr_destroy(p); }
    void operator()(liq_image *p) const { liq_image_destroy(p); }
    void operator()(liq_result *p) const { liq_result_destroy(p); }
    void operator()(liq_histogram *p) const { liq_histogram_destroy(p); }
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
    bool clear = false;      // some pixel is see-through
    std::optional<QRgb> key; // the key colour, 0xRRGGBB, when one was asked and found

    size_t Count() const { return size_t(width) * size_t(height); }
    bool Clear(size_t i) const { return rgba[4 * i + 3] == 0; }
};

// The key colour of a picture, when it has one: the colour asked for, or the top-left
// pixel's when that one is opaque (`first`, as read).
std::optional<QRgb> KeyColour(const std::optional<TKey> &key, QRgb first)
{
    if (!key)
        return std::nullopt;
    if (!key->corner)
        return key->colour & 0xffffffu;
    if (qAlpha(first) != 255)
        return std::nullopt;
    return first & 0xffffffu;
}

TPixels Prepare(const QImage &image, const std::optional<TKey> &key = std::nullopt)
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
    if (p.Count() > 0)
        p.key = KeyColour(key, reinterpret_cast<const QRgb *>(source.constScanLine(0))[0]);
    // No pixel is opaque with this colour when no key is asked for.
    const QRgb keyed = p.key ? *p.key | 0xff000000u : 0;
    TColourSet seen;
    for (int y = 0; y < p.height; ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        uint8_t *out = p.rgba.data() + size_t(y) * size_t(p.width) * 4;
        for (int x = 0; x < p.width; ++x, out += 4) {
            const QRgb c = straight ? qPremultiply(in[x]) : in[x];
            if (qAlpha(c) == 0 || c == keyed) {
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

// libimagequant's OpenMP loops run on the caller's threads, but only on as many as the
// machine has idle (OpenMP's dynamic adjustment, from the load average): on a busy machine
// one thread is the faster, libgomp's waiting threads spinning on cores others use. The
// output is the same on any number: the remap matches each row on its own against a
// palette already rounded, and the K-means passes' sums of doubles, which the threads add
// up in another grouping, have not once rounded to another palette byte (tst_reduction;
// converter.md says how often they could). A batch gives each worker one thread.
class TQuantiserThreads {
public:
#ifdef _OPENMP
    TQuantiserThreads() : dynamic_(omp_get_dynamic())
    {
        omp_set_dynamic(1);
    }
    ~TQuantiserThreads()
    {
        omp_set_dynamic(dynamic_);
    }

private:
    int dynamic_;
#endif
};

[[noreturn]] void LiqFailed(liq_error code)
{
    throw EReductionFailed(int(code));
}

// libimagequant's indices for `input`, one byte a pixel and a row after another: straight
// into `indexed` when its lines hold no padding, else into `rows`. Returns where they are.
const uchar *WriteIndices(liq_result *quantised, liq_image *input, QImage &indexed,
                          std::vector<uchar> &rows)
{
    const size_t count = size_t(indexed.width()) * size_t(indexed.height());
    uchar *target = indexed.bits();
    if (indexed.bytesPerLine() != indexed.width()) {
        rows.resize(count);
        target = rows.data();
    }
    if (const liq_error e = liq_write_remapped_image(quantised, input, target, count); e != LIQ_OK)
        LiqFailed(e);
    return target;
}

// libimagequant's palette of at most `entries` colours for the visible pixels, from
// entry `first` on; see-through pixels take entry 0. Consumes `p`'s pixels.
QList<QRgb> Quantised(TPixels &p, int first, int entries, bool dither, QImage &indexed)
{
    const size_t count = p.Count();
    [[maybe_unused]] const TQuantiserThreads threads;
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
    const uchar *indices = WriteIndices(quantised, input.get(), indexed, rows);
    if (indices != indexed.constBits())
        for (int y = 0; y < p.height; ++y)
            std::memcpy(indexed.scanLine(y), indices + size_t(y) * size_t(p.width),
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

// The visible pixels remapped by libimagequant onto entries 1 and up of `table`, which it
// holds fixed: its histogram holds those colours alone, so it keeps them as they are and
// counts nothing of the picture. See-through pixels take entry 0. Consumes `p`'s pixels.
void Remapped(TPixels &p, const QList<QRgb> &table, bool dither, QImage &indexed)
{
    const size_t count = p.Count();
    [[maybe_unused]] const TQuantiserThreads threads;
    LiqPtr<liq_attr> attr(liq_attr_create());
    if (!attr)
        throw std::bad_alloc();
    if (const liq_error e = liq_set_max_colors(attr.get(), int(table.size()) - 1); e != LIQ_OK)
        LiqFailed(e);
    LiqPtr<liq_histogram> histogram(liq_histogram_create(attr.get()));
    if (!histogram)
        throw std::bad_alloc();
    std::vector<liq_histogram_entry> colours;
    for (qsizetype i = 1; i < table.size(); ++i) {
        const liq_color c{uint8_t(qRed(table[i])), uint8_t(qGreen(table[i])),
                          uint8_t(qBlue(table[i])), 255};
        if (const liq_error e = liq_histogram_add_fixed_color(histogram.get(), c, 0); e != LIQ_OK)
            LiqFailed(e);
        colours.push_back({c, 1});
    }
    if (const liq_error e = liq_histogram_add_colors(histogram.get(), attr.get(), colours.data(),
                                                     int(colours.size()), 0);
        e != LIQ_OK)
        LiqFailed(e);
    liq_result *quantised = nullptr;
    if (const liq_error e = liq_histogram_quantize(histogram.get(), attr.get(), &quantised);
        e != LIQ_OK)
        LiqFailed(e);
    LiqPtr<liq_result> quantisation(quantised);
    liq_set_dithering_level(quantised, dither ? 1.0f : 0.0f);

    // See-through pixels stand in as a palette colour, opaque, which carries no error into
    // their neighbours; they are marked apart meanwhile.
    std::vector<uint8_t> clear;
    if (p.clear) {
        clear.resize(count);
        for (size_t i = 0; i < count; ++i) {
            if (!p.Clear(i))
                continue;
            clear[i] = 1;
            p.rgba[4 * i] = uint8_t(qRed(table[1]));
            p.rgba[4 * i + 1] = uint8_t(qGreen(table[1]));
            p.rgba[4 * i + 2] = uint8_t(qBlue(table[1]));
            p.rgba[4 * i + 3] = 255;
        }
    }
    LiqPtr<liq_image> input(liq_image_create_rgba(attr.get(), p.rgba.data(), p.width, p.height, 0));
    if (!input)
        throw std::bad_alloc();
    std::vector<uchar> rows;
    const uchar *indices = WriteIndices(quantised, input.get(), indexed, rows);

    // libimagequant orders the palette its own way: each of its entries back to the
    // table's first of that colour.
    const liq_palette *palette = liq_get_palette(quantised);
    std::array<uchar, 256> entry{};
    for (unsigned i = 0; i < palette->count && i < 256; ++i) {
        const liq_color c = palette->entries[i];
        entry[i] = uchar(NearestEntry(table, qRgb(c.r, c.g, c.b)));
    }
    for (int y = 0; y < p.height; ++y) {
        uchar *line = indexed.scanLine(y);
        const uchar *from = indices + size_t(y) * size_t(p.width);
        const size_t row = size_t(y) * size_t(p.width);
        for (int x = 0; x < p.width; ++x)
            line[x] = p.clear && clear[row + size_t(x)] ? 0 : entry[from[x]];
    }
}

QString ColourName(QRgb rgb)
{
    return QStringLiteral("#%1").arg(rgb & 0xffffffu, 6, 16, QLatin1Char('0')).toUpper();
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

TPaletteResult ToPalette(QImage image, const TReduction &reduction, std::optional<QRgb> seeThrough,
                         std::optional<TKey> key)
{
    TPixels pixels = Prepare(image, key);
    // Read once; the indexed picture takes its place.
    image = QImage();
    // Entry 0 is kept for see-through pixels even in a picture without any, so that the
    // Maker's see-through option erases nothing of an opaque one.
    constexpr int first = 1;

    TPaletteResult result;
    result.coloursBefore = pixels.visibleColours + (pixels.clear ? 1 : 0);
    QImage indexed(pixels.width, pixels.height, QImage::Format_Indexed8);
    if (indexed.isNull() && pixels.Count() > 0)
        throw std::bad_alloc();

    QList<QRgb> table;
    if (pixels.visibleColours + first <= reduction.colours) {
        table = ExactColours(pixels, first, indexed);
    } else {
        // The limit as the picture's own count reads it: the see-through pixels are one
        // colour when there are some, and otherwise entry 0 is not theirs to count.
        if (reduction.exact)
            throw ETooManyColours(result.coloursBefore,
                                  reduction.colours - (pixels.clear ? 0 : first));
        result.reduced = true;
        const int entries = reduction.colours - first;
        table = entries < 2 ? SingleColour(pixels, indexed)
                            : Quantised(pixels, first, entries, reduction.dither, indexed);
    }
    table[0] = SeeThroughColour(table, 1, seeThrough ? seeThrough : pixels.key);
    indexed.setColorTable(table);
    result.indexed = std::move(indexed);
    return result;
}

TPaletteResult ToGivenPalette(QImage image, const QList<QRgb> &palette, bool dither, bool exact,
                              std::optional<TKey> key)
{
    Q_ASSERT(palette.size() >= 2 && palette.size() <= 256);
    TPixels pixels = Prepare(image, key);
    image = QImage();
    QImage indexed(pixels.width, pixels.height, QImage::Format_Indexed8);
    if (indexed.isNull() && pixels.Count() > 0)
        throw std::bad_alloc();
    QList<QRgb> table;
    for (QRgb c : palette)
        table.append(c | 0xff000000u);
    indexed.setColorTable(table);
    TPaletteResult result;
    result.coloursBefore = pixels.visibleColours + (pixels.clear ? 1 : 0);

    // Every colour that is the palette's own takes its first entry, without the quantiser:
    // exact whatever it would make of ties, and the whole cost for a picture drawn in the
    // palette.
    QHash<QRgb, uchar> own;
    for (qsizetype i = table.size() - 1; i >= 1; --i)
        own.insert(table[i] & 0xffffffu, uchar(i));
    bool all = true;
    for (int y = 0; y < pixels.height && all; ++y) {
        const uint8_t *in = pixels.rgba.data() + size_t(y) * size_t(pixels.width) * 4;
        uchar *out = indexed.scanLine(y);
        for (int x = 0; x < pixels.width; ++x, in += 4) {
            if (in[3] == 0) {
                out[x] = 0;
                continue;
            }
            const QRgb c = qRgb(in[0], in[1], in[2]) & 0xffffffu;
            const auto it = own.constFind(c);
            if (it == own.constEnd()) {
                if (exact)
                    throw ENotInPalette(x, y, ColourName(c));
                all = false;
                break;
            }
            out[x] = *it;
        }
    }
    if (!all) {
        result.reduced = true;
        if (table.size() == 2) {
            for (size_t i = 0; i < pixels.Count(); ++i)
                indexed.scanLine(int(i / size_t(pixels.width)))[i % size_t(pixels.width)] =
                    pixels.Clear(i) ? 0 : 1;
        } else {
            Remapped(pixels, table, dither, indexed);
        }
    }
    result.indexed = std::move(indexed);
    return result;
}

void ForEachVisible(QImage image, std::optional<TKey> key,
                    const std::function<void(uint32_t rgb)> &each)
{
    const TPixels pixels = Prepare(image, key);
    image = QImage();
    for (size_t i = 0; i < pixels.Count(); ++i)
        if (!pixels.Clear(i))
            each(uint32_t(pixels.rgba[4 * i]) << 16 | uint32_t(pixels.rgba[4 * i + 1]) << 8 |
                 pixels.rgba[4 * i + 2]);
}

void KeepQuantiserThreads()
{
#ifdef _OPENMP
    const int dynamic = omp_get_dynamic();
    omp_set_dynamic(0);
#pragma omp parallel num_threads(omp_get_num_procs())
    {}
    omp_set_dynamic(dynamic);
#endif
}

QList<QRgb> PaletteForCounts(const std::vector<TColourCount> &counts, int entries)
{
    [[maybe_unused]] const TQuantiserThreads threads;
    LiqPtr<liq_attr> attr(liq_attr_create());
    if (!attr)
        throw std::bad_alloc();
    if (const liq_error e = liq_set_max_colors(attr.get(), entries); e != LIQ_OK)
        LiqFailed(e);
    LiqPtr<liq_histogram> histogram(liq_histogram_create(attr.get()));
    if (!histogram)
        throw std::bad_alloc();
    // Added in slices: libimagequant's counts are 32-bit, and its entries a copy.
    std::vector<liq_histogram_entry> slice;
    for (size_t i = 0; i < counts.size();) {
        slice.clear();
        for (; i < counts.size() && slice.size() < 65536; ++i) {
            const uint32_t c = counts[i].rgb;
            slice.push_back({{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255},
                             unsigned(std::min<uint64_t>(counts[i].count, UINT_MAX))});
        }
        if (const liq_error e = liq_histogram_add_colors(histogram.get(), attr.get(), slice.data(),
                                                         int(slice.size()), 0);
            e != LIQ_OK)
            LiqFailed(e);
    }
    liq_result *quantised = nullptr;
    if (const liq_error e = liq_histogram_quantize(histogram.get(), attr.get(), &quantised);
        e != LIQ_OK)
        LiqFailed(e);
    LiqPtr<liq_result> quantisation(quantised);
    const liq_palette *palette = liq_get_palette(quantised);
    QList<QRgb> table;
    for (unsigned i = 0; i < palette->count; ++i)
        table.append(qRgb(palette->entries[i].r, palette->entries[i].g, palette->entries[i].b));
    return table;
}

int NearestEntry(const QList<QRgb> &palette, QRgb rgb)
{
    int best = 1;
    int bestDistance = INT_MAX;
    for (qsizetype i = 1; i < palette.size(); ++i) {
        const int dr = qRed(palette[i]) - qRed(rgb), dg = qGreen(palette[i]) - qGreen(rgb),
                  db = qBlue(palette[i]) - qBlue(rgb);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

} // namespace convert
