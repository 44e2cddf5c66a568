// How well the metafile cost model prices what Qt's painter does: a generated mix of every
// kind of operation the players draw (fills, strokes over pen widths from 0 to 3 pixels in
// fine steps, dashes, joins, transforms, clips and their combinations, brushes, text,
// bitmaps), each played onto a 1000 x 1000 image. For each kind, the painter's time per
// charged unit relative to a plain fill's, over all its parameters: the median and the
// worst. A kind priced too low shows a high ratio; the worst kinds come first, and a kind
// whose median ratio is over three times, or under a third of, the median of all kinds is
// marked, and the worst case gives what a spent budget can cost.
//
// Then the backstop on the public metafiles (../shared/corpora): each is loaded (the
// check) and drawn at its own size as the converter draws it, and its CPU time is set
// against the allowances of the clock that stops any playing the model misprices, with
// the share of it that looking at the clock took (ticks and clock reads, each timed here).
//
// Usage: bench_metafile_cost [rounds] [part of a kind's name]
//        bench_metafile_cost --corpus

#include "emf_player.h"
#include "hostile_files.h"
#include "interleaved.h"
#include "metafile.h"
#include "metafile_builders.h"
#include "metafile_limits.h"
#include "stream.h"

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <vector>

using namespace hostile;
using bench::ThreadSeconds;

namespace {

double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct TSample {
    double seconds = 0;
    int64_t charged = 0;
};

// Plays the records over a 1000 x 1000 frame `rounds` times; the median time and the work.
TSample Measure(const QByteArray &records, int rounds)
{
    const QByteArray bytes = EmfFrame(records).head;
    const TEmfPlayer::THeader header = TEmfPlayer::ReadHeader(bytes);
    QImage image(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    TSample sample;
    for (int i = 0; i < rounds; ++i) {
        image.fill(Qt::white);
        QPainter painter(&image);
        // The process's CPU time: Qt hands some span batches to its thread pool.
        const double start = ProcessSeconds();
        sample.charged = TEmfPlayer::Play(bytes, header, painter, QRectF(0, 0, 999, 999));
        times.push_back(ProcessSeconds() - start);
    }
    sample.seconds = bench::Median(times);
    return sample;
}

// EMR_EXTCREATEPEN (geometric, with caps and joins) into slot 1, selected.
QByteArray GeometricPen(int width, uint32_t style)
{
    return EmfRecord(95, {1, 52, 0, 0, 0, int32_t(0x10000 | style), width, 0, 0, 0, 0}) +
           EmfRecord(37, {1});
}

QList<QPoint> Transposed(QList<QPoint> points)
{
    for (QPoint &p : points)
        p = QPoint(p.y(), p.x());
    return points;
}

struct TKind {
    std::string name;
    std::vector<std::pair<std::string, QByteArray>> cases;
};

std::vector<TKind> Kinds()
{
    std::vector<TKind> kinds;
    const QByteArray nullPen = EmfRecord(37, {int32_t(0x80000008)});
    const QByteArray red = EmfBrush(0x0000FF);
    auto add = [&](const std::string &kind, const std::string &name, const QByteArray &records) {
        auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const TKind &k) { return k.name == kind; });
        if (it == kinds.end()) {
            kinds.push_back({kind, {}});
            it = kinds.end() - 1;
        }
        it->cases.push_back({name, records});
    };
    for (int side : {20, 100, 400, 990})
        add("fill: rectangles", std::to_string(side),
            red + nullPen + EmfRecord(43, {5, 5, 5 + side, 5 + side}).repeated(200000 / side));
    for (int n : {4, 10, 20, 40, 100, 400})
        add("fill: zig-zag polygons", std::to_string(n),
            red + nullPen + EmfPoly16(86, ZigZag(n, 10, 990)).repeated(std::max(1, 400 / n)));
    // Edges that run along the rows: the antialiasing scan converter keeps a cell for
    // every pixel an edge touches.
    for (int n : {50, 200, 500})
        for (int width : {100, 980})
            add("fill: zig-zags across the rows",
                std::to_string(n) + " points, " + std::to_string(width) + " wide",
                red + nullPen +
                    EmfPoly16(86, Transposed(ZigZag(n, 10, 10 + width)))
                        .repeated(std::max(1, 400 / n)));
    for (int n : {8, 64, 512})
        add("fill: ellipses", std::to_string(n),
            red + nullPen + EmfRecord(42, {10, 10, 10 + 980 * 8 / n, 990}).repeated(n));
    // Pens 0.1 to 3 pixels wide: a width in tenths of a logical unit under a world
    // scale of 0.1.
    for (int tenths : {1, 5, 8, 10, 11, 12, 15, 18, 20, 25, 30})
        for (int points : {50, 1000})
            add("stroke: solid zig-zag",
                std::to_string(tenths) + "/10 px, " + std::to_string(points) + " points",
                EmfWorldScale(0.1f) + EmfPen(0, tenths) +
                    EmfPoly16(87, ZigZag(points, 100, 9900, 100, 9900)).repeated(1000 / points));
    for (int tenths : {10, 15, 20, 30, 100})
        for (int style : {1, 2, 3})
            add("stroke: dashed zig-zag",
                std::to_string(tenths) + "/10 px, style " + std::to_string(style),
                EmfWorldScale(0.1f) + EmfPen(style, tenths) +
                    EmfPoly16(87, ZigZag(200, 100, 9900, 100, 9900)));
    for (uint32_t join : {0x0000u, 0x1000u, 0x2000u})
        for (int width : {3, 12})
            add("stroke: joins and caps", std::to_string(join) + ", " + std::to_string(width),
                GeometricPen(width, join | 0x200) + EmfPoly16(87, ZigZag(300, 10, 990)));
    for (float angle : {0.0f, 0.3f, 1.0f})
        add("fill: rotated rectangles", std::to_string(angle), [&] {
            TOut r;
            for (float v : {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle),
                            500.0f, 0.0f})
                r.u32(std::bit_cast<uint32_t>(v));
            return EmfRaw(35, r.d) + red + nullPen + EmfRecord(43, {0, 0, 400, 400}).repeated(200);
        }());
    for (int n : {10, 40, 80, 160})
        add("clip: zig-zag and its transpose", std::to_string(n),
            EmfPath(EmfPoly16(86, ZigZag(n, 10, 990))) + EmfRecord(67, {5}) +
                (EmfPath(EmfPoly16(86, Transposed(ZigZag(n, 10, 990)))) + EmfRecord(67, {1}))
                    .repeated(3) +
                red + nullPen + EmfRecord(43, {0, 0, 1000, 1000}));
    for (int n : {10, 100, 500, 1000})
        add("clip: rectangles excluded from a zig-zag", std::to_string(n),
            EmfPath(EmfPoly16(86, ZigZag(n, 10, 990))) + EmfRecord(67, {5}) +
                (EmfRecord(33, {}) + EmfRecord(29, {100, 100, 300, 300}) + EmfRecord(34, {-1}))
                    .repeated(50));
    for (int n : {10, 60, 250})
        add("clip: many excluded rectangles", std::to_string(n), [&] {
            QByteArray r;
            for (int i = 0; i < n; ++i)
                r += EmfRecord(29,
                               {i * 37 % 900, i * 53 % 900, i * 37 % 900 + 20, i * 53 % 900 + 20});
            return r + red + nullPen + EmfRecord(43, {0, 0, 1000, 1000}).repeated(20);
        }());
    // Every span of a shape is cut against the clip's spans of its row.
    for (int clipPoints : {40, 400, 1280})
        for (int shapePoints : {4, 100, 500})
            add("fill: under a zig-zag clip",
                std::to_string(clipPoints) + " clip, " + std::to_string(shapePoints) + " shape",
                EmfPath(EmfPoly16(86, ZigZag(clipPoints, 10, 990))) + EmfRecord(67, {5}) + red +
                    nullPen +
                    EmfPoly16(86, Transposed(ZigZag(shapePoints, 10, 990)))
                        .repeated(std::max(1, 200 / shapePoints)));
    // A clip that is not a rectangle is met span by span: every span drawn under it looks
    // up its row's clip spans.
    const QList<QPoint> scribble = [] {
        QList<QPoint> points;
        for (int i = 0; i < 300; ++i)
            points << QPoint(10 + (i * 7919) % 980, 10 + (i * 104729) % 980);
        return points;
    }();
    for (int clipPoints : {4, 20, 50, 200})
        for (bool stroke : {false, true})
            add("under a zig-zag clip, scribbled",
                std::to_string(clipPoints) + " clip, " + (stroke ? "stroked" : "filled"),
                EmfPath(EmfPoly16(86, ZigZag(clipPoints, 10, 990))) + EmfRecord(67, {5}) + red +
                    (stroke ? EmfPoly16(87, scribble) : nullPen + EmfPoly16(86, scribble)));
    // Lines on rows a clip leaves empty, below rows it has spans on: each batch of spans
    // walks the clip's spans from the first (TClipWalk).
    for (int clipPoints : {8, 37, 200})
        for (int reach : {100, 500})
            for (int lines : {30, 300, 1500, 6000}) {
                QList<QPoint> polygon, polyline;
                for (int i = 0; i < clipPoints; ++i)
                    polygon << QPoint(10 + (i * 7919) % 980, 10 + (i * 104729) % reach);
                for (int i = 0; i < lines; ++i)
                    polyline << QPoint(10 + (i * 7919) % 980,
                                       10 + int(int64_t(i) * 15485863 % 980));
                add("stroke: one-pixel lines below a clip",
                    std::to_string(clipPoints) + " clip points, " + std::to_string(reach) +
                        " rows, " + std::to_string(lines) + " points",
                    EmfPath(EmfPoly16(86, polygon)) + EmfRecord(67, {5}) + EmfPoly16(87, polyline));
            }
    const std::vector<std::pair<std::string, QByteArray>> holed = {
        {"rectangle less one", EmfRecord(29, {300, 300, 700, 700})},
        {"zig-zag or'ed", EmfPath(EmfPoly16(86, ZigZag(30, 10, 990))) + EmfRecord(67, {2})},
        {"zig-zag or'ed less one", EmfPath(EmfPoly16(86, ZigZag(30, 10, 990))) +
                                       EmfRecord(67, {2}) + EmfRecord(29, {300, 300, 700, 700})},
        {"zig-zag or'ed less one inverted", EmfPath(EmfPoly16(86, ZigZag(30, 10, 990))) +
                                                EmfRecord(67, {2}) +
                                                EmfRecord(29, {786, 469, 653, 258})},
    };
    for (const auto &[name, clip] : holed)
        add("stroke: short lines under a clip with a hole", name,
            clip + EmfPoly16(87, {QPoint(100, 100), QPoint(110, 105)}).repeated(2000));
    add("stroke: short lines under a clip with a hole", "none",
        EmfPoly16(87, {QPoint(100, 100), QPoint(110, 105)}).repeated(2000));
    for (const auto &[name, clip] : holed)
        add("stroke: scribbled under a clip with a hole", name,
            clip + EmfPoly16(87, scribble).repeated(4));
    for (int hatch : {0, 4, 5})
        add("brush: hatched", std::to_string(hatch),
            EmfRecord(39, {2, 2, 0xFF, hatch}) + EmfRecord(37, {2}) + nullPen +
                EmfRecord(43, {0, 0, 600, 600}).repeated(50));
    for (int side : {8, 256, 2048})
        add("brush: monochrome pattern", std::to_string(side),
            EmfMonoBrush(side) + nullPen + EmfRecord(43, {0, 0, 600, 600}).repeated(50));
    // Embedded bitmaps, enlarged, reduced and at their size, copied or combined with what
    // lies beneath, plain or under a clip.
    for (int side : {16, 200, 1000})
        for (int onto : {100, 990})
            for (uint32_t rop :
                 {0x00CC0020u, 0x008800C6u, 0x00550009u}) // SRCCOPY, SRCAND, DSTINVERT
                for (bool clipped : {false, true}) {
                    QList<QList<uint32_t>> rows(side, QList<uint32_t>(side));
                    for (int y = 0; y < side; ++y)
                        for (int x = 0; x < side; ++x)
                            rows[y][x] = uint32_t(x * 7 + y * 13) * 0x010101u;
                    const QByteArray blit = EmfRaw(
                        81,
                        MetafileScenes::EmfStretchDib(QRect(5, 5, onto, onto), rows, rop).data());
                    add("bitmap",
                        std::to_string(side) + " onto " + std::to_string(onto) + ", rop " +
                            std::to_string(rop >> 16) + (clipped ? ", clipped" : ""),
                        (clipped ? EmfPath(EmfPoly16(86, ZigZag(40, 10, 990))) + EmfRecord(67, {5})
                                 : QByteArray()) +
                            blit.repeated(std::max(1, 4000000 / (side * side + onto * onto))));
                }
    // One-pixel lines combined with what lies beneath (R2_XORPEN, R2_NOT, R2_MASKPEN).
    for (int rop2 : {7, 6, 9})
        for (int points : {2, 20, 200})
            for (int width : {0, 1})
                add("stroke: one-pixel lines with a mix mode",
                    "rop2 " + std::to_string(rop2) + ", " + std::to_string(points) +
                        " points, width " + std::to_string(width),
                    EmfRecord(20, {rop2}) + EmfPen(0, width, 0x00FF00) +
                        EmfPoly16(87, ZigZag(points, 10, 990)).repeated(std::max(1, 400 / points)));
    for (int height : {12, 40, 63, 64, 100, 400, 1000})
        for (int chars : {1, 20, 200})
            add("text", std::to_string(height) + " px, " + std::to_string(chars) + " chars",
                EmfFont(-height) + EmfText(10, 10, chars).repeated(std::max(1, 400 / chars)));
    for (char16_t c : {u'A', u'%', u'@'})
        add("text: piled glyphs", std::string(1, char(c)),
            EmfFont(-300) + EmfPiledText(300, 300, 200, c));
    return kinds;
}

} // namespace

// Counts the looks at the clock.
struct TTicks : TPaintCanvas::TWatch {
    void Begin(int64_t) override {}
    void End() override {}
    void Ticked() override { ++ticks; }
    int64_t ticks = 0;
};

int Corpus()
{
    const QString corpora = QStringLiteral(QUILLANE_CORPORA);
    if (!QDir(corpora).exists()) {
        std::printf("SKIP: no corpora at %s\n", qPrintable(corpora));
        return 0;
    }
    // What one look at the clock costs without reading it, and what a read costs.
    TWorkBudget idle;
    const double tickStart = bench::ThreadSeconds();
    for (int i = 0; i < 10'000'000; ++i)
        idle.Tick();
    const double perTick = (bench::ThreadSeconds() - tickStart) / 1e7;
    const double readStart = bench::ThreadSeconds();
    for (int i = 0; i < 10'000; ++i)
        TWorkBudget::ThreadCpuNanoseconds();
    const double perRead = (bench::ThreadSeconds() - readStart) / 1e4;
    std::printf("a look at the clock %.1f ns, a read of the thread's CPU clock %.2f us (at most "
                "one a millisecond)\n",
                perTick * 1e9, perRead * 1e6);
    struct TRow {
        QString name;
        double check = 0, play = 0, overhead = 0;
        int64_t ticks = 0;
    };
    std::vector<TRow> rows;
    QDirIterator it(corpora, {"*.wmf", "*.emf", "*.WMF", "*.EMF"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        TRow row{QDir(corpora).relativeFilePath(path)};
        for (int round = 0; round < 2; ++round) {
            TTicks ticks;
            if (round == 1)
                TPaintCanvas::Watch(&ticks);
            TMetafile metafile;
            TMemoryStream stream(bytes);
            const double start = bench::ThreadSeconds();
            try {
                metafile.LoadFromStream(stream);
            } catch (...) {
                TPaintCanvas::Watch(nullptr);
                break;
            }
            const double checked = bench::ThreadSeconds() - start;
            QImage image(metafile.Width(), metafile.Height(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                metafile.Draw(painter, image.rect());
            }
            TPaintCanvas::Watch(nullptr);
            if (round == 0) {
                row.check = checked;
                row.play = double(metafile.LastPlayWork().cpuNanoseconds) / 1e9;
            } else {
                row.ticks = ticks.ticks;
            }
        }
        if (row.play <= 0)
            continue;
        const double total = row.check + row.play;
        // The clock is read at most once a millisecond, never in the first.
        row.overhead = (double(row.ticks) * perTick + std::floor(total / 1e-3) * perRead) / total;
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(),
              [](const TRow &a, const TRow &b) { return a.play > b.play; });
    std::printf("%-70s %9s %9s %10s %9s\n", "file (slowest first)", "check ms", "play ms", "ticks",
                "clock");
    for (size_t i = 0; i < rows.size() && i < 12; ++i)
        std::printf("%-70s %9.2f %9.2f %10lld %8.2f%%\n", qPrintable(rows[i].name),
                    rows[i].check * 1e3, rows[i].play * 1e3, static_cast<long long>(rows[i].ticks),
                    rows[i].overhead * 100);
    double worstOverhead = 0, slowestCheck = 0, weighted = 0, time = 0;
    for (const TRow &row : rows) {
        worstOverhead = std::max(worstOverhead, row.overhead);
        slowestCheck = std::max(slowestCheck, row.check);
        weighted += row.overhead * (row.check + row.play);
        time += row.check + row.play;
    }
    if (rows.empty())
        return 0;
    const double playAllowance = double(MetafileLimits::PlayCpuNanoseconds) / 1e9;
    const double checkAllowance = double(MetafileLimits::CheckCpuNanoseconds) / 1e9;
    std::printf("%zu files drawn. The slowest playing %.3f s, %.1f times below the clock's "
                "allowance of %.2f s; the slowest check %.4f s, %.0f times below its %.2f s.\n"
                "Looking at the clock: %.3f%% of all loading and drawing, %.2f%% at most for "
                "one file.\n",
                rows.size(), rows.front().play, playAllowance / rows.front().play, playAllowance,
                slowestCheck, checkAllowance / std::max(slowestCheck, 1e-9), checkAllowance,
                weighted / time * 100, worstOverhead * 100);
    return 0;
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--corpus")
        return Corpus();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string filter = argc > 2 ? argv[2] : "";
    // A plain fill's time per unit is the yardstick.
    const QByteArray plain = EmfBrush(0xFF) + EmfRecord(37, {int32_t(0x80000008)}) +
                             EmfRecord(43, {5, 5, 995, 995}).repeated(200);
    const TSample base = Measure(plain, rounds);
    const double unit = base.seconds / double(base.charged);
    std::printf("plain fill: %.3f ns a unit (%.1f ms for %lld units)\n", unit * 1e9,
                base.seconds * 1e3, static_cast<long long>(base.charged));
    struct TRow {
        std::string kind, worstCase;
        double median = 0, worst = 0;
    };
    std::vector<TRow> rows;
    for (const TKind &kind : Kinds()) {
        if (!filter.empty() && kind.name.find(filter) == std::string::npos)
            continue;
        TRow row{kind.name, "", 0, 0};
        std::vector<double> ratios;
        for (const auto &[name, records] : kind.cases) {
            const TSample s = Measure(records, rounds);
            if (s.charged <= 0)
                continue;
            const double ratio = s.seconds / double(s.charged) / unit;
            // A case that spent the budget stopped early: its time is what stopping
            // took, not a price.
            const bool spent = s.charged >= MetafileLimits::WorkBudget;
            if (!spent)
                ratios.push_back(ratio);
            std::printf("  %-40s %-28s %8.2f ms %11lld units  %6.2f%s\n", kind.name.c_str(),
                        name.c_str(), s.seconds * 1e3, static_cast<long long>(s.charged), ratio,
                        spent ? "  (budget spent)" : "");
            if (spent)
                continue;
            if (ratio > row.worst) {
                row.worst = ratio;
                row.worstCase = name;
            }
        }
        if (ratios.empty())
            continue;
        row.median = bench::Median(ratios);
        rows.push_back(row);
    }
    std::vector<double> medians;
    for (const TRow &row : rows)
        medians.push_back(row.median);
    const double overall = bench::Median(medians);
    std::sort(rows.begin(), rows.end(),
              [](const TRow &a, const TRow &b) { return a.worst > b.worst; });
    std::printf("\n%-40s %8s %8s  worst case (time a unit, relative to a plain fill)\n", "kind",
                "median", "worst");
    for (const TRow &row : rows)
        std::printf("%-40s %8.2f %8.2f  %s%s\n", row.kind.c_str(), row.median, row.worst,
                    row.worstCase.c_str(),
                    row.median > 3 * overall   ? "  <- priced low: over 3x the median"
                    : row.median < overall / 3 ? "  <- priced high: under a third of the median"
                                               : "");
    const double worst = rows.empty() ? 0 : rows.front().worst;
    std::printf("median of the kinds: %.2f; the worst case %.2f ns a unit, so a spent budget "
                "is %.2f s of painting at most\n",
                overall, worst * unit * 1e9, worst * unit * double(MetafileLimits::WorkBudget));
    return 0;
}
