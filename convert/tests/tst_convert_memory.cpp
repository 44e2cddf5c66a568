// The converter with too little memory for a picture at the pixel limit: at every
// address-space limit it either does the whole job or exits 1 with the out-of-memory
// message and writes nothing; never an empty picture, a wrong answer or a hang. Each run
// is a child under RLIMIT_AS (set between fork and exec); one that has not ended after
// HangSeconds, many times what the slowest run takes on an idle machine, is a hang.
//
// Limits step through the range where the picture's allocations fail one after another
// (decoding, the canvas, its conversions, the reduction, the PNG encoder's rows, the
// thumbnail), plus the two limits at which a full machine was seen to turn into a 0 x 0
// XYZ and a wait for ever. A run that does the whole job stays within 64 MiB and 12 bytes
// a pixel of resident memory.

#include "image_limits.h"
#include "messages.h"
#include "sanitizers.h"
#include "stream.h"
#include "xyz_image.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <zlib.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int HangSeconds = 120;

struct TRun {
    int exitCode = -1; // -1: a signal
    bool hung = false;
    int64_t peakKiB = 0; // resident
    QString err;
    QString out;
};

// quillane-convert `arguments` with at most `addressSpace` bytes of address space.
TRun Convert(const QStringList &arguments, qint64 addressSpace, const QString &scratch)
{
    TRun run;
    const QString outPath = scratch + QStringLiteral("/stdout"),
                  errPath = scratch + QStringLiteral("/stderr");
    QList<QByteArray> args{QByteArrayLiteral(QUILLANE_CONVERT)};
    for (const QString &a : arguments)
        args << QFile::encodeName(a);
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray outName = QFile::encodeName(outPath), errName = QFile::encodeName(errPath);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const rlimit space{rlim_t(addressSpace), rlim_t(addressSpace)};
        setrlimit(RLIMIT_AS, &space);
        const int out = open(outName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return run;
    const QDeadlineTimer deadline{std::chrono::seconds(HangSeconds)};
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (deadline.hasExpired()) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            run.hung = true;
            break;
        }
        usleep(20000);
    }
    run.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    QFile out(outPath), err(errPath);
    if (out.open(QIODevice::ReadOnly))
        run.out = QString::fromLocal8Bit(out.readAll());
    if (err.open(QIODevice::ReadOnly))
        run.err = QString::fromLocal8Bit(err.readAll()).trimmed();
    return run;
}

QByteArray Chunk(const char *type, const QByteArray &body)
{
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(body.size()), chunk.data());
    chunk += QByteArray(type, 4) + body;
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef *>(chunk.constData() + 4), uInt(chunk.size() - 4));
    QByteArray tail(4, '\0');
    qToBigEndian(quint32(crc), tail.data());
    return chunk + tail;
}

// An RGB PNG of `side` x `side` in two colours, the converter's reduction path: its
// rows are alike, so it packs into a few hundred kilobytes.
QByteArray RgbPng(int side)
{
    QByteArray row(1 + 3 * side, '\0');
    for (int x = 0; x < side; ++x) {
        row[1 + 3 * x] = char(x % 2 ? 200 : 10);
        row[2 + 3 * x] = char(100);
        row[3 + 3 * x] = char(30);
    }
    z_stream z{};
    deflateInit(&z, 6);
    QByteArray data;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (int y = 0; y <= side; ++y) {
        const bool last = y == side;
        z.next_in = reinterpret_cast<Bytef *>(last ? nullptr : row.data());
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            data.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    QByteArray ihdr(13, '\0');
    qToBigEndian(quint32(side), ihdr.data());
    qToBigEndian(quint32(side), ihdr.data() + 4);
    ihdr[8] = 8;
    ihdr[9] = 2;
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", data) +
           Chunk("IEND", QByteArray());
}

// An XYZ of 65535 x 1024 written by the project's own writer: 65 KB compressed.
void WriteWideXyz(const QString &path)
{
    QImage indexed(65535, 1024, QImage::Format_Indexed8);
    QList<QRgb> table(256, qRgb(0, 0, 0));
    table[1] = qRgb(200, 100, 50);
    indexed.setColorTable(table);
    indexed.fill(1);
    TXYZImage xyz;
    xyz.SetCompressionLevel(TXYZImage::CompressionLevel::Max);
    xyz.SetImage(std::move(indexed), 8);
    TFileStream stream(path, TFileStream::Mode::Create);
    xyz.SaveToStream(stream);
}

} // namespace

class TestConvertMemory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void failsHonestlyWhenMemoryRunsShort_data();
    void failsHonestlyWhenMemoryRunsShort();

private:
    QTemporaryDir dir_;
};

void TestConvertMemory::initTestCase()
{
    if (Sanitized)
        QSKIP("the sanitizers' shadow memory takes the address space these cases limit");
    QVERIFY(dir_.isValid());
    // Qt's readers refuse to decode more than 128 MB by default; the PNG written at the
    // pixel limit is read back whole.
    QImageReader::setAllocationLimit(0);
    QFile png(dir_.filePath(QStringLiteral("big.png")));
    QVERIFY(png.open(QIODevice::WriteOnly));
    png.write(RgbPng(8192));
    png.close();
    WriteWideXyz(dir_.filePath(QStringLiteral("wide.xyz")));
}

void TestConvertMemory::failsHonestlyWhenMemoryRunsShort_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<qint64>("addressSpace");
    // What a successful run must print or write.
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qint64>("inputPixels");
    const struct {
        const char *name;
        QStringList arguments;
        QString output, expected;
        qint64 inputPixels;
    } commands[] = {
        {"png to xyz", {"big.png", "out.xyz"}, "out.xyz", "8192 x 8192", 8192 * 8192},
        {"png to png", {"big.png", "out.png"}, "out.png", "8192 x 8192", 8192 * 8192},
        {"info of a wide xyz", {"--info", "wide.xyz"}, "", "colours: 1", 65535 * 1024},
        {"thumbnail of a wide xyz",
         {"--thumbnail", "64", "wide.xyz", "out.png"},
         "out.png",
         "64 x 1",
         65535 * 1024},
    };
    QList<qint64> limits{400'000'000, 600'000'000, 955'000'000};
    for (qint64 mb = 320; mb <= 1344; mb += 128)
        limits << mb * 1'000'000;
    for (const auto &command : commands)
        for (const qint64 limit : limits)
            QTest::addRow("%s, %lld MB", command.name, limit / 1000000)
                << command.arguments << limit << command.output << command.expected
                << command.inputPixels;
}

void TestConvertMemory::failsHonestlyWhenMemoryRunsShort()
{
    QFETCH(QStringList, arguments);
    QFETCH(qint64, addressSpace);
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QFETCH(qint64, inputPixels);
    for (QString &a : arguments)
        if (!a.startsWith(QLatin1Char('-')) && a != QLatin1String("64"))
            a = dir_.filePath(a);
    const QString outputPath = output.isEmpty() ? QString() : dir_.filePath(output);
    if (!outputPath.isEmpty())
        QFile::remove(outputPath);

    const TRun run = Convert(arguments, addressSpace, dir_.path());
    QVERIFY2(!run.hung, "no end: a wait for ever");
    QVERIFY2(run.exitCode == 0 || run.exitCode == 1,
             qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.err)));
    if (run.exitCode == 1) {
        // Out of memory, in the words of the reader that ran out or the general ones; a
        // picture whose pixels find no address space at all is "too large".
        const QStringList shortOfMemory{Messages::OutOfMemory + QLatin1Char('.'),
                                        Messages::PNGOutOfMemory,
                                        Messages::ImageTooLarge.arg(65535).arg(1024),
                                        Messages::ImageTooLarge.arg(8192).arg(8192)};
        QVERIFY2(shortOfMemory.contains(run.err), qPrintable(run.err));
        QVERIFY2(outputPath.isEmpty() || !QFile::exists(outputPath), "wrote an output");
        return;
    }
    const int64_t bound = (int64_t(64) << 20) + 12 * inputPixels;
    QVERIFY2(
        run.peakKiB * 1024 <= bound,
        qPrintable(
            QStringLiteral("%1 KiB resident, over %2 KiB").arg(run.peakKiB).arg(bound / 1024)));
    if (outputPath.isEmpty()) {
        QVERIFY2(run.out.contains(expected + QLatin1Char('\n')), qPrintable(run.out));
        return;
    }
    QImage written;
    if (outputPath.endsWith(QLatin1String(".xyz"))) {
        TXYZImage xyz;
        TFileStream stream(outputPath, TFileStream::Mode::OpenRead);
        xyz.LoadFromStream(stream);
        written = xyz.Image();
    } else {
        written.load(outputPath);
    }
    QCOMPARE(QStringLiteral("%1 x %2").arg(written.width()).arg(written.height()), expected);
}

QTEST_GUILESS_MAIN(TestConvertMemory)
#include "tst_convert_memory.moc"
