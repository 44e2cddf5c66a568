#include "colour_reduction.h"
#include "stable_qsort.h"

#include <libimagequant.h>

#include <QRandomGenerator>
#include <QTest>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// What keeps a reduced picture's bytes the same on every machine and both systems: the
// order qsort leaves ties in, and libimagequant's palette the same on any number of
// OpenMP threads.
class TestReduction : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void qsortOrdersAsTheMergeSort_data();
    void qsortOrdersAsTheMergeSort();
    void sameBytesOnAnyNumberOfThreads();
};

namespace {

// An element of `size` bytes: a key that decides the order, then its first position.
struct TElement {
    int key;
    int position;
};

// Ties everywhere: eight keys among many elements.
int ByKey(const void *a, const void *b)
{
    const int x = static_cast<const TElement *>(a)->key, y = static_cast<const TElement *>(b)->key;
    return x < y ? -1 : x > y;
}

// Rock, paper, scissors: no order at all, so that only the same comparisons in the same
// sequence give the same result.
int Cyclic(const void *a, const void *b)
{
    const int x = static_cast<const TElement *>(a)->key % 3,
              y = static_cast<const TElement *>(b)->key % 3;
    return x == y ? 0 : (y - x + 3) % 3 == 1 ? -1 : 1;
}

using TCompare = int (*)(const void *, const void *);

std::vector<char> Elements(int count, size_t size)
{
    QRandomGenerator random(quint32(count) * 31 + quint32(size));
    std::vector<char> bytes(size_t(count) * size);
    for (int i = 0; i < count; ++i) {
        char *at = bytes.data() + size_t(i) * size;
        for (size_t k = sizeof(TElement); k < size; ++k)
            at[k] = char(i + int(k));
        const TElement e{int(random.bounded(8)), i};
        std::memcpy(at, &e, sizeof e);
    }
    return bytes;
}

std::vector<TElement> Heads(const std::vector<char> &bytes, size_t size)
{
    std::vector<TElement> heads(bytes.size() / size);
    for (size_t i = 0; i < heads.size(); ++i)
        std::memcpy(&heads[i], bytes.data() + i * size, sizeof(TElement));
    return heads;
}

// Smooth light with grain: thousands of colours, as a photograph has.
QImage Photograph(int w, int h, quint32 seed = 7)
{
    QImage image(w, h, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double fx = double(x) / w, fy = double(y) / h;
            auto grain = [&] { return int(random.bounded(13)) - 6; };
            line[x] = qRgb(std::clamp(int(40 + 180 * fx + 30 * std::sin(fy * 7)) + grain(), 0, 255),
                           std::clamp(int(90 + 120 * fy * fx) + grain(), 0, 255),
                           std::clamp(int(200 - 150 * fy) + grain(), 0, 255));
        }
    }
    return image;
}

// Grain of every colour: a histogram as large as a picture gets.
QImage Noise(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

} // namespace

void TestReduction::qsortOrdersAsTheMergeSort_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("cyclic");
    QTest::newRow("empty") << 0 << 8 << false;
    QTest::newRow("one") << 1 << 8 << false;
    QTest::newRow("three") << 3 << 8 << false;
    QTest::newRow("a palette's worth") << 256 << 8 << false;
    QTest::newRow("odd count, many ties") << 4999 << 8 << false;
    // glibc sorts elements over 32 bytes through pointers to them.
    QTest::newRow("large elements") << 1000 << 40 << false;
    QTest::newRow("no order, small elements") << 777 << 8 << true;
    QTest::newRow("no order, large elements") << 777 << 48 << true;
}

// On Linux, that glibc's qsort still sorts as StableQsort does, whose order the Windows
// build gives libimagequant; on Windows, that qsort is StableQsort there (the C runtime's
// own mixes up ties).
void TestReduction::qsortOrdersAsTheMergeSort()
{
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(bool, cyclic);
    const TCompare compare = cyclic ? Cyclic : ByKey;
    const std::vector<char> input = Elements(count, size_t(size));

    std::vector<char> library = input, ours = input;
    std::qsort(library.data(), size_t(count), size_t(size), compare);
    convert::StableQsort(ours.data(), size_t(count), size_t(size), compare);
    QVERIFY(library == ours);
    if (cyclic)
        return;
    std::vector<TElement> expected = Heads(input, size_t(size));
    std::stable_sort(expected.begin(), expected.end(),
                     [](const TElement &a, const TElement &b) { return a.key < b.key; });
    const std::vector<TElement> got = Heads(ours, size_t(size));
    QVERIFY(std::equal(got.begin(), got.end(), expected.begin(), expected.end(),
                       [](const TElement &a, const TElement &b) {
                           return a.key == b.key && a.position == b.position;
                       }));
    // The element's other bytes travel with it.
    for (size_t i = 0; size_t(size) > sizeof(TElement) && i < got.size(); ++i)
        QCOMPARE(ours[i * size_t(size) + size_t(size) - 1], char(got[i].position + size - 1));
}

// The reduction runs on the caller's OpenMP threads (as many as are idle), which gives the
// same bytes only because libimagequant's palette does not depend on their number. Checked
// bare, each count forced, on pictures of many colours (far more than the 2000 past which
// its K-means passes share the histogram among threads), dithered and not; then the
// converter's own calls on one thread and on three, and the caller's setting given back.
void TestReduction::sameBytesOnAnyNumberOfThreads()
{
#ifndef _OPENMP
    QSKIP("this build's libimagequant has no OpenMP");
#else
    const QList<QImage> pictures{Photograph(320, 240), Photograph(200, 300, 11), Noise(256, 192)};
    auto bare = [](const QImage &picture, int threads, bool dither) {
        omp_set_dynamic(0);
        omp_set_num_threads(threads);
        const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
        QByteArray bytes(rgba.width() * rgba.height(), 0);
        liq_attr *attr = liq_attr_create();
        liq_image *image =
            liq_image_create_rgba(attr, rgba.constBits(), rgba.width(), rgba.height(), 0);
        liq_result *result = nullptr;
        if (liq_image_quantize(image, attr, &result) == LIQ_OK) {
            liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
            liq_write_remapped_image(result, image, bytes.data(), size_t(bytes.size()));
            const liq_palette *palette = liq_get_palette(result);
            bytes.append(reinterpret_cast<const char *>(palette->entries),
                         qsizetype(palette->count * sizeof(liq_color)));
            liq_result_destroy(result);
        }
        liq_image_destroy(image);
        liq_attr_destroy(attr);
        return bytes;
    };
    for (const QImage &picture : pictures)
        for (bool dither : {false, true}) {
            const QByteArray one = bare(picture, 1, dither);
            QVERIFY(one.size() > picture.width() * picture.height());
            QCOMPARE(bare(picture, 2, dither), one);
            QCOMPARE(bare(picture, 3, dither), one);
        }

    omp_set_dynamic(0);
    for (bool dither : {false, true}) {
        const convert::TReduction reduction{256, dither, false};
        QList<QImage> reduced, mapped;
        for (int threads : {1, 3}) {
            omp_set_num_threads(threads);
            reduced << convert::ToPalette(pictures[0], reduction).indexed;
            mapped << convert::ToGivenPalette(pictures[1], reduced[0].colorTable(), dither, false)
                          .indexed;
        }
        QCOMPARE(reduced[1], reduced[0]);
        QCOMPARE(reduced[1].colorTable(), reduced[0].colorTable());
        QCOMPARE(mapped[1], mapped[0]);
    }
    QCOMPARE(omp_get_dynamic(), 0);
    QCOMPARE(omp_get_max_threads(), 3);
#endif
}

QTEST_GUILESS_MAIN(TestReduction)
#include "tst_reduction.moc"
