// What each hostile file of tst_hostile_files costs in time: load and first drawing in
// picture_probe, a child process, beside a plain picture of the same size opened the
// same way in the same run (an uncompressed 32-bit BMP with as many pixels as the case
// announces, 16 x 16 for a case that announces none, which is then the probe's own
// start-up). Rounds are interleaved, case and reference alternating which goes first;
// the figures are medians of the child's CPU time (user and system), which a busy
// machine disturbs less than the wall clock. A case whose median passes 2 s is marked.
//
// Usage: bench_hostile [rounds] [part of a case's name]

#include "hostile_files.h"
#include "interleaved.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace hostile;

namespace {

constexpr int HangSeconds = 600;
constexpr double IdleBoundSeconds = 2.0;

// A plain picture with about `pixels` pixels (at most the limit), nearly square.
TFile Reference(int64_t pixels)
{
    pixels = std::clamp<int64_t>(pixels, 256, Limit);
    const int width = std::min<int>(Side, int(std::ceil(std::sqrt(double(pixels)))));
    const int height = int(std::max<int64_t>(1, pixels / width));
    return Bmp(width, height, 32, 0, QByteArray(), int64_t(width) * height * 4);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QByteArray probe = QByteArrayLiteral(QUILLANE_PICTURE_PROBE);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::printf("%-58s %8s %8s  %s\n", "case (CPU s, medians)", "case", "plain",
                "ratio: median of the rounds' (interquartile range)");
    int slow = 0;
    for (const TCase &c : Cases()) {
        if (!filter.isEmpty() && !c.name.contains(filter))
            continue;
        const QString path = dir.filePath(QStringLiteral("case.") + c.extension);
        const QString plain = dir.filePath(QStringLiteral("plain.bmp"));
        if (!WriteCase(c.make(), path) || !WriteCase(Reference(c.announcedPixels), plain)) {
            std::fprintf(stderr, "cannot write the files of %s\n", qPrintable(c.name));
            return 1;
        }
        bench::TComparison times; // the case against the plain picture, round by round
        for (int r = 0; r < rounds; ++r) {
            double runs[2] = {0, 0}; // plain, case
            for (int i = 0; i < 2; ++i) {
                const bool plainNow = (i + r) % 2 == 1;
                const TRun run = RunProbe(probe, plainNow ? plain : path,
                                          plainNow ? -1 : c.headroomMiB, QString(), HangSeconds);
                if (run.hung) {
                    std::printf("%s: no end after %d s\n", qPrintable(c.name), HangSeconds);
                    return 1;
                }
                runs[plainNow ? 0 : 1] = run.cpuSeconds;
            }
            times.Add(runs[0], runs[1]);
        }
        QFile::remove(path);
        QFile::remove(plain);
        const double time = bench::Median(times.subject);
        const double reference = bench::Median(times.reference);
        const bool over = time > IdleBoundSeconds;
        slow += over;
        std::printf("%-58s %8.3f %8.3f  %s%s\n", qPrintable(c.name.left(58)), time, reference,
                    times.RatioText().c_str(), over ? "  > 2 s" : "");
        std::fflush(stdout);
    }
    if (slow)
        std::printf("%d case(s) over %.0f s of CPU time; on a busy machine, measure again "
                    "when it is idle.\n",
                    slow, IdleBoundSeconds);
    return 0;
}
