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

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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
    std::printf("%-58s %8s %8s %7s\n", "case (CPU s, medians)", "case", "plain", "ratio");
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
        std::vector<double> caseTimes, plainTimes;
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < 2; ++i) {
                const bool plainNow = (i + r) % 2 == 1;
                const TRun run = RunProbe(probe, plainNow ? plain : path,
                                          plainNow ? -1 : c.headroomMiB, QString(), HangSeconds);
                if (run.hung) {
                    std::printf("%s: no end after %d s\n", qPrintable(c.name), HangSeconds);
                    return 1;
                }
                (plainNow ? plainTimes : caseTimes).push_back(run.cpuSeconds);
            }
        }
        QFile::remove(path);
        QFile::remove(plain);
        const double time = Median(caseTimes), reference = Median(plainTimes);
        const bool over = time > IdleBoundSeconds;
        slow += over;
        std::printf("%-58s %8.3f %8.3f %7.2f%s\n", qPrintable(c.name.left(58)), time, reference,
                    reference > 0 ? time / reference : 0.0, over ? "  > 2 s" : "");
        std::fflush(stdout);
    }
    if (slow)
        std::printf("%d case(s) over %.0f s of CPU time; on a busy machine, measure again "
                    "when it is idle.\n",
                    slow, IdleBoundSeconds);
    return 0;
}
