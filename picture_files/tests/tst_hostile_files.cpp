// Crafted files whose harm depends on their size, made here at test time (never kept):
// each must load or fail with a documented message, in bounded memory and work, without
// a signal or a hang. Each file is opened by picture_probe in a child process, which
// loads it as the window does, draws it once and reports what it counted.
//
// What is proven is counted, never timed (two cores shared by several builds make any
// time bound fail at random): the child's peak resident memory less what it had before
// the load (Qt, the fonts, a 1280 x 1024 screen), at most 64 MiB plus 8 bytes for every
// pixel the file announces within the limit; the pixels allocated for decoded images. A
// child that has not ended after HangSeconds, ten times and more what the slowest case
// takes on an idle machine, is a hang. The times themselves are measured by
// bench_hostile. Under the sanitizers (their shadow memory and quarantine count as
// resident and as address space) memory is not bounded and the cases that limit address
// space are skipped.

#include "hostile_files.h"
#include "image_limits.h"
#include "messages.h"
#include "metafile_device.h"
#include "sanitizers.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using namespace hostile;

// The slowest case takes about 1.5 s of an idle machine, ten times that under the
// sanitizers.
constexpr int HangSeconds = Sanitized ? 600 : 60;
constexpr int64_t MemoryConstant = int64_t(64) << 20;
constexpr int64_t BytesPerPixel = 8;

} // namespace

class TestHostileFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsOrFailsInBoundedMemoryAndWork_data();
    void loadsOrFailsInBoundedMemoryAndWork();

private:
    QTemporaryDir dir_;
};

void TestHostileFiles::loadsOrFailsInBoundedMemoryAndWork_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < Cases().size(); ++i)
        QTest::newRow(qPrintable(Cases()[i].name)) << i;
}

void TestHostileFiles::loadsOrFailsInBoundedMemoryAndWork()
{
    QFETCH(int, index);
    const TCase &c = Cases()[index];
    if (Sanitized && c.headroomMiB >= 0)
        QSKIP("the sanitizers' shadow memory takes the address space this case limits");
    QVERIFY(dir_.isValid());
    const QString path = dir_.filePath(QStringLiteral("case%1.%2").arg(index).arg(c.extension));
    QVERIFY(WriteCase(c.make(), path));
    const QString drawing =
        c.absentColour ? dir_.filePath(QStringLiteral("drawing%1.png").arg(index)) : QString();
    const TRun run = RunProbe(QByteArrayLiteral(QUILLANE_PICTURE_PROBE), path, c.headroomMiB,
                              drawing, HangSeconds);
    QFile::remove(path);
    QVERIFY2(!run.hung,
             qPrintable(QStringLiteral("no end after %1 s:\n%2").arg(HangSeconds).arg(run.output)));
    QVERIFY2(
        WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0,
        qPrintable(
            QStringLiteral("probe ended with status %1:\n%2").arg(run.status).arg(run.output)));

    QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty() && lines[0].startsWith(QLatin1String("baseline ")),
             qPrintable(run.output));
    QVERIFY2(lines.size() >= 4 && lines.last().startsWith(QLatin1String("peak ")),
             qPrintable(run.output));
    const int64_t baseline = Counted(lines, QStringLiteral("baseline")) * 1024;
    const int64_t peak = Counted(lines, QStringLiteral("peak")) * 1024;
    const int64_t pixels = Counted(lines, QStringLiteral("pixels"));
    const int64_t work = Counted(lines, QStringLiteral("work"));
    QStringList events;
    for (const QString &line : lines.mid(1, lines.size() - 2))
        if (!line.startsWith(QLatin1String("pixels ")) && !line.startsWith(QLatin1String("work ")))
            events << line;
    const QString outcome = events.join(QLatin1Char('|'));
    if (c.expected.startsWith(QLatin1String("loads "))) {
        QCOMPARE(outcome, QStringLiteral("loaded ") + c.expected.mid(6) + QStringLiteral("|drawn"));
    } else if (c.expected.startsWith(QLatin1String("fails "))) {
        QCOMPARE(outcome, QStringLiteral("failed ") + c.expected.mid(6));
    } else {
        QVERIFY2(outcome.startsWith(QLatin1String("loaded ")) &&
                     outcome.contains(QStringLiteral("|draw-failed ") + c.expected.mid(11)),
                 qPrintable(outcome));
    }

    const int64_t used = peak - baseline;
    const int64_t memoryBound = MemoryConstant + BytesPerPixel * c.announcedPixels;
    qInfo("%s: %.1f MiB over a baseline of %.1f MiB (bound %.1f MiB), %lld pixels decoded, "
          "work %lld",
          qPrintable(c.name), used / 1048576.0, baseline / 1048576.0, memoryBound / 1048576.0,
          static_cast<long long>(pixels), static_cast<long long>(work));
    if (!Sanitized)
        QVERIFY2(used <= memoryBound, qPrintable(QStringLiteral("%1 MiB").arg(used / 1048576.0)));
    // A picture is decoded once, into memory for its announced size at most; what a
    // metafile decodes is paid for from its work budget, which stops playing once spent
    // (the operation that spends it may pass it by one bitmap at the pixel limit). That
    // what reaches the painter was paid for is tst_metafile_cost's to show.
    const bool metafile =
        c.extension == QLatin1String("wmf") || c.extension == QLatin1String("emf");
    QVERIFY2(pixels >= 0, qPrintable(run.output));
    if (metafile) {
        const int64_t maxWork =
            TMetafileDevice::WorkBudget + TMetafileDevice::DecodedPixelCost * Limit;
        QVERIFY2(pixels <= maxWork / TMetafileDevice::DecodedPixelCost,
                 qPrintable(QString::number(pixels)));
    } else {
        QVERIFY2(pixels <= c.announcedPixels, qPrintable(QString::number(pixels)));
    }
    if (c.absentColour) {
        const QImage drawn(drawing);
        QVERIFY2(!drawn.isNull(), "the probe saved no drawing");
        const QImage pixelsDrawn = drawn.convertToFormat(QImage::Format_ARGB32);
        int found = 0;
        for (int y = 0; y < pixelsDrawn.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(pixelsDrawn.constScanLine(y));
            found += int(std::count(line, line + pixelsDrawn.width(), *c.absentColour));
        }
        QVERIFY2(found == 0, qPrintable(QStringLiteral("%1 pixels of colour %2 drawn")
                                            .arg(found)
                                            .arg(*c.absentColour, 8, 16, QLatin1Char('0'))));
    }
}

QTEST_GUILESS_MAIN(TestHostileFiles)
#include "tst_hostile_files.moc"