#include "colour_reduction.h"
#include "stable_qsort.h"

#include <libimagequant.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#ifdef _OPENMP
#include <omp.h>
#include <pthread.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// What keeps a reduced picture's bytes the same on every machine and both systems: the
// order qsort leaves ties in, and libimagequant's OpenMP kept to one thread.
class TestReduction : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void qsortOrdersAsTheMergeSort_data();
    void qsortOrdersAsTheMergeSort();
    void quantiserRunsOnOneThread();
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

// libimagequant's OpenMP threads would make the palette depend on the core count. A
// thread of a known name asks OpenMP for two threads and reduces a photograph: the
// threads OpenMP starts take their starter's name, so none may appear; libimagequant
// called bare from that thread must start one, or the probe sees nothing.
void TestReduction::quantiserRunsOnOneThread()
{
#ifndef _OPENMP
    QSKIP("this build's libimagequant has no OpenMP");
#else
    const QImage photo = Photograph(320, 240);
    const convert::TReduction reduction{256, true, false};
    const char *name = "liq-probe";
    auto probeThreads = [&] {
        int n = 0;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                ++n;
        }
        return n;
    };

    int alone = 0, afterReduction = 0, afterBare = 0, maxAfter = 0;
    QImage once, again, plainOne, plainTwo, givenOne, givenTwo;
    const convert::TReduction plain{256, false, false};
    const QImage other = Photograph(320, 240, 7);
    std::thread probe([&] {
        pthread_setname_np(pthread_self(), name);
        omp_set_num_threads(1);
        once = convert::ToPalette(photo, reduction).indexed;
        omp_set_num_threads(2);
        alone = probeThreads();
        again = convert::ToPalette(photo, reduction).indexed;
        afterReduction = probeThreads();
        maxAfter = omp_get_max_threads();

        const QImage rgba = photo.convertToFormat(QImage::Format_RGBA8888);
        liq_attr *attr = liq_attr_create();
        liq_image *image =
            liq_image_create_rgba(attr, rgba.constBits(), rgba.width(), rgba.height(), 0);
        liq_result *result = nullptr;
        if (liq_image_quantize(image, attr, &result) == LIQ_OK)
            liq_result_destroy(result);
        liq_image_destroy(image);
        liq_attr_destroy(attr);
        afterBare = probeThreads();
        omp_set_num_threads(1);
        plainOne = convert::ToPalette(photo, plain).indexed;
        givenOne = convert::ToGivenPalette(other, plainOne.colorTable(), false, false).indexed;
        omp_set_num_threads(2);
        plainTwo = convert::ToPalette(photo, plain).indexed;
        givenTwo = convert::ToGivenPalette(other, plainOne.colorTable(), false, false).indexed;
    });
    probe.join();

    QCOMPARE(alone, 1);
    QCOMPARE(afterReduction, alone);
    QCOMPARE(maxAfter, 2); // the caller's setting given back
    QCOMPARE(again, once);
    QCOMPARE(again.colorTable(), once.colorTable());
    // Without error diffusion the remap runs on the caller's threads, rows matched each on
    // its own: the same bytes as on one.
    QCOMPARE(plainTwo, plainOne);
    QCOMPARE(plainTwo.colorTable(), plainOne.colorTable());
    QCOMPARE(givenTwo, givenOne);
    if (afterBare == alone)
        QSKIP("OpenMP started no thread for bare libimagequant either (OMP_THREAD_LIMIT?)");
#endif
}

QTEST_GUILESS_MAIN(TestReduction)
#include "tst_reduction.moc"
