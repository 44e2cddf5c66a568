#include "exception.h"
#include "formats.h"
#include "image_memory.h"
#include "picture.h"
#include "platform.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>

#include <psapi.h>
#endif

// The operating system's side of the readers, as each system gives it: file names beyond
// ASCII, files that others hold open, offsets past 4 GiB, lazily committed memory.
class TestPlatform : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void imageThreadsMadeOnceAndKept(); // first: before anything else uses the pool
    void namesBeyondAscii_data();
    void namesBeyondAscii();
    void failuresSayWhy_data();
    void failuresSayWhy();
    void seekPastFourGiB();
    void fileHeldByAnotherProgram();
    void replacedWhileRead();
    void scatteredReadFillsEachPlaceInOrder();
    void reservedMemoryCommittedAsWritten();
    void filesAndTheNullDeviceAreNoTerminal();
    void qtFileFailuresSayWhatLinuxSays_data();
    void qtFileFailuresSayWhatLinuxSays();
    void namesDifferingInCase_data();
    void namesDifferingInCase();

private:
    QTemporaryDir dir_;
    TFormatsRegistration formats_;
};

namespace {

QByteArray ReadWhole(const QString &name)
{
    QString reason;
    const Platform::FileHandle file = Platform::OpenFile(name, false, &reason);
    if (file == Platform::NoFile)
        return "failed: " + reason.toUtf8();
    QByteArray bytes(int(Platform::FileSize(file)), '\0');
    bytes.resize(int(Platform::ReadFile(file, bytes.data(), bytes.size())));
    Platform::CloseFile(file);
    return bytes;
}

bool WriteWhole(const QString &name, const QByteArray &bytes)
{
    QString reason;
    const Platform::FileHandle file = Platform::OpenFile(name, true, &reason);
    if (file == Platform::NoFile)
        return false;
    const bool ok = Platform::WriteFile(file, bytes.constData(), bytes.size()) == bytes.size();
    Platform::CloseFile(file);
    return ok;
}

QByteArray RedBmp()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// Resident memory of this process in bytes.
qint64 Resident()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
               ? qint64(counters.WorkingSetSize)
               : -1;
#else
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : -1;
#endif
}

} // namespace

namespace {

// The threads of this process, or -1 where the system does not say.
int ThreadCount()
{
#ifdef Q_OS_LINUX
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Threads:"))
                return line.mid(8).trimmed().toInt();
#endif
    return -1;
}

} // namespace

// Qt's pool gets all its threads at start-up, never lets them expire, and so never makes
// another later, when memory may be short.
void TestPlatform::imageThreadsMadeOnceAndKept()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int before = ThreadCount();
    if (before < 0)
        QSKIP("this system does not count a process's threads");
    QVERIFY(KeepImageThreads());
    QCOMPARE(pool->expiryTimeout(), -1);
    const int made = ThreadCount() - before;
    QVERIFY2(made >= pool->maxThreadCount(), qPrintable(QString::number(made)));
    // Waited for task by task: waitForDone would end the pool's threads itself.
    for (int round = 0; round < 3; ++round) {
        const int tasks = 4 * pool->maxThreadCount();
        QSemaphore done;
        for (int i = 0; i < tasks; ++i)
            pool->start([&done] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                done.release();
            });
        QVERIFY(done.tryAcquire(tasks, 60000));
        QCOMPARE(ThreadCount(), before + made);
    }
}

void TestPlatform::namesBeyondAscii_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Latin-1") << QStringLiteral("fondo_ñandú.bmp");
    QTest::newRow("Greek, outside the Western code page") << QStringLiteral("εικόνα.bmp");
    QTest::newRow("CJK") << QStringLiteral("背景图片.bmp");
    QTest::newRow("beyond the BMP (surrogate pair)") << QStringLiteral("héroe 🎮.bmp");
    QTest::newRow("folder and file") << QStringLiteral("carpeta ñ/año.bmp");
    // Beyond Windows' old limit of 260 characters (MAX_PATH) for the whole path.
    QString deep;
    while (deep.size() < 300)
        deep += QStringLiteral("carpeta de nombre largo número %1/").arg(deep.size());
    QTest::newRow("path of over 300 characters") << deep + QStringLiteral("año.bmp");
}

// Written, listed, read back and loaded as a picture under its own name: a narrow API
// would lose the characters the system's code page lacks.
void TestPlatform::namesBeyondAscii()
{
    QFETCH(QString, name);
    const QString path = dir_.filePath(name);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QByteArray bytes = RedBmp();
    QVERIFY(WriteWhole(path, bytes));
    QVERIFY(QFileInfo(path).dir().entryList(QDir::Files).contains(QFileInfo(path).fileName()));
    QCOMPARE(ReadWhole(path), bytes);

    TPicture picture;
    picture.LoadFromFile(path);
    QCOMPARE(picture.Graphic()->Width(), 3);
    QCOMPARE(picture.Graphic()->Height(), 2);
    QVERIFY(QFile::remove(path));
}

void TestPlatform::failuresSayWhy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // The texts the C library gives on Linux: both builds say the same.
    QTest::newRow("missing file") << QStringLiteral("ninguno.png")
                                  << QStringLiteral("No such file or directory");
    QTest::newRow("missing folder")
        << QStringLiteral("no/hay/tal.png") << QStringLiteral("No such file or directory");
    QTest::newRow("a folder") << QString() << QStringLiteral("Is a directory");
}

void TestPlatform::failuresSayWhy()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QString said;
    QCOMPARE(Platform::OpenFile(dir_.filePath(name), false, &said), Platform::NoFile);
    QCOMPARE(said, reason);
    QCOMPARE(QString::fromLocal8Bit(std::strerror(name.isEmpty() ? EISDIR : ENOENT)), reason);
}

// Offsets and sizes are 64-bit all the way down: a file of 5 GiB (sparse where the file
// system allows) is measured and read at its end.
void TestPlatform::seekPastFourGiB()
{
    const QString path = dir_.filePath(QStringLiteral("grande.bin"));
    const int64_t farEnd = (int64_t(5) << 30) - 4;
    QString reason;
    Platform::FileHandle file = Platform::OpenFile(path, true, &reason);
    QVERIFY2(file != Platform::NoFile, qPrintable(reason));
    QCOMPARE(Platform::SeekFile(file, farEnd, Platform::SeekFrom::Beginning), farEnd);
    if (Platform::WriteFile(file, "fin!", 4) != 4) {
        Platform::CloseFile(file);
        QFile::remove(path);
        QSKIP("the file system cannot hold a 5 GiB file here");
    }
    Platform::CloseFile(file);

    file = Platform::OpenFile(path, false, &reason);
    QVERIFY2(file != Platform::NoFile, qPrintable(reason));
    QCOMPARE(Platform::FileSize(file), farEnd + 4);
    QCOMPARE(Platform::SeekFile(file, -4, Platform::SeekFrom::End), farEnd);
    char tail[8] = {};
    QCOMPARE(Platform::ReadFile(file, tail, 8), int64_t(4));
    QCOMPARE(QByteArray(tail), QByteArray("fin!"));
    // A seek before the start fails and leaves the position where it was.
    QCOMPARE(Platform::SeekFile(file, -farEnd - 100, Platform::SeekFrom::Current), farEnd + 4);
    QCOMPARE(Platform::SeekFile(file, int64_t(1) << 32, Platform::SeekFrom::Beginning), int64_t(1)
                                                                                            << 32);
    Platform::CloseFile(file);
    QVERIFY(QFile::remove(path));
}

// Windows: a picture an editor still has open for writing is read all the same; one held
// without any sharing is refused with the system's reason, and the load says so.
void TestPlatform::fileHeldByAnotherProgram()
{
#ifndef Q_OS_WIN
    QSKIP("only Windows refuses files others hold open");
#else
    const QString path = dir_.filePath(QStringLiteral("abierto por otro.bmp"));
    const QByteArray bytes = RedBmp();
    QVERIFY(WriteWhole(path, bytes));
    const QString native = QDir::toNativeSeparators(path);
    const auto *wide = reinterpret_cast<const wchar_t *>(native.utf16());

    HANDLE editor = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    QVERIFY(editor != INVALID_HANDLE_VALUE);
    // The editor lets others read only; a reader asking for less than that would fail.
    QCOMPARE(ReadWhole(path), bytes);
    CloseHandle(editor);

    HANDLE exclusive =
        CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(exclusive != INVALID_HANDLE_VALUE);
    QCOMPARE(ReadWhole(path), QByteArray("failed: Permission denied"));
    TPicture picture;
    try {
        picture.LoadFromFile(path);
        QFAIL("a file held exclusively loaded");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().contains(QLatin1String("Permission denied")), qPrintable(e.Message()));
    }
    CloseHandle(exclusive);
    QCOMPARE(ReadWhole(path), bytes);
#endif
}

// While Quillane reads a picture, another program may replace it (Linux: rename a new
// file over it; Windows, where nothing renames over an open file: delete it) without
// being blocked, and the reader keeps the old contents.
void TestPlatform::replacedWhileRead()
{
    const QString path = dir_.filePath(QStringLiteral("leído.bin"));
    const QString fresh = dir_.filePath(QStringLiteral("nuevo.bin"));
    QVERIFY(WriteWhole(path, "old contents"));
    QVERIFY(WriteWhole(fresh, "new contents"));
    QString reason;
    const Platform::FileHandle file = Platform::OpenFile(path, false, &reason);
    QVERIFY2(file != Platform::NoFile, qPrintable(reason));
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(path);
    QVERIFY2(DeleteFileW(reinterpret_cast<const wchar_t *>(native.utf16())),
             qPrintable(QString::number(GetLastError())));
#else
    QCOMPARE(std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()),
             0);
#endif
    char buffer[32] = {};
    QCOMPARE(Platform::ReadFile(file, buffer, sizeof buffer), int64_t(12));
    QCOMPARE(QByteArray(buffer), QByteArray("old contents"));
    Platform::CloseFile(file);
#ifdef Q_OS_WIN
    QVERIFY(!QFile::exists(path));
#else
    QCOMPARE(ReadWhole(path), QByteArray("new contents"));
#endif
}

// Bitmap rows go to their lines, bottom-up files last line first: more parts than one
// system call takes, a file ending inside a part, and (POSIX) a pipe whose short reads
// stop inside a part and must resume there.
void TestPlatform::scatteredReadFillsEachPlaceInOrder()
{
    constexpr int Parts = 2500, Each = 7;
    QByteArray data(Parts * Each, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 + i / 251);
    const auto scatter = [&](Platform::FileHandle file, int parts, int64_t expected) {
        std::vector<uint8_t> places(size_t(Parts * Each), 0);
        std::vector<uint8_t *> order;
        for (int i = Parts - 1; i >= 0; --i)
            order.push_back(places.data() + size_t(i) * Each);
        QCOMPARE(Platform::ReadFileScattered(file, order.data(), parts, Each), expected);
        for (int64_t at = 0; at < expected; ++at)
            QCOMPARE(char(order[size_t(at / Each)][at % Each]), data[int(at)]);
    };
    const QString path = dir_.filePath(QStringLiteral("partes.bin"));
    QVERIFY(WriteWhole(path, data));
    QString reason;
    Platform::FileHandle file = Platform::OpenFile(path, false, &reason);
    QVERIFY2(file != Platform::NoFile, qPrintable(reason));
    scatter(file, Parts, Parts * Each);
    Platform::CloseFile(file);

    QVERIFY(WriteWhole(path, data.left(100 * Each + 3)));
    file = Platform::OpenFile(path, false, &reason);
    scatter(file, 200, 100 * Each + 3);
    Platform::CloseFile(file);

#ifndef Q_OS_WIN
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    std::thread writer([&] {
        for (int at = 0; at < data.size(); at += 5) {
            const int n = std::min(5, int(data.size()) - at);
            if (::write(ends[1], data.constData() + at, size_t(n)) != n)
                break;
            if (at % 1000 == 0)
                std::this_thread::yield();
        }
        ::close(ends[1]);
    });
    scatter(ends[0], Parts, Parts * Each);
    writer.join();
    ::close(ends[0]);
#endif
}

// An XYZ header at the pixel limit reserves its pixels' memory; only what is written
// becomes resident, and the address is aligned for huge pages.
void TestPlatform::reservedMemoryCommittedAsWritten()
{
    const size_t length = size_t(160) * Platform::HugePage; // 320 MiB
    const qint64 before = Resident();
    auto *memory = static_cast<char *>(Platform::ReserveLazily(length));
    QVERIFY(memory);
    QCOMPARE(reinterpret_cast<uintptr_t>(memory) % Platform::HugePage, uintptr_t(0));
    memory[0] = 1;
    memory[length - 1] = 2;
    std::memset(memory + length / 2, 3, size_t(1) << 20);
    const qint64 after = Resident();
    QCOMPARE(memory[0] + memory[length - 1] + memory[length / 2], 6);
    Platform::ReleaseReserved(memory, length);
    if (before < 0 || after < 0)
        QSKIP("the system does not tell this process's resident memory");
    // Three touched regions, each at most a huge page, and the 1 MiB run.
    QVERIFY2(after - before < qint64(16) << 20,
             qPrintable(QStringLiteral("%1 MiB resident").arg((after - before) >> 20)));

    void *aligned = Platform::AllocateHugeAligned(2 * Platform::HugePage);
    QVERIFY(aligned);
    QCOMPARE(reinterpret_cast<uintptr_t>(aligned) % Platform::HugePage, uintptr_t(0));
    Platform::FreeHugeAligned(aligned);
}

// The converter draws its progress bar only on a terminal: never into a file, nor into
// the null device, which Windows' C library counts as a character device like a console.
void TestPlatform::filesAndTheNullDeviceAreNoTerminal()
{
    std::FILE *file =
        std::fopen(QFile::encodeName(dir_.filePath(QStringLiteral("salida.txt"))).constData(), "w");
    QVERIFY(file);
    QVERIFY(!Platform::IsTerminal(file));
    std::fclose(file);
#ifdef Q_OS_WIN
    std::FILE *null = std::fopen("NUL", "w");
#else
    std::FILE *null = std::fopen("/dev/null", "w");
#endif
    QVERIFY(null);
    QVERIFY(!Platform::IsTerminal(null));
    QVERIFY(!Platform::IsConsole(null));
    std::fclose(null);

    // Text for a file (output redirected) is the UTF-8 bytes, whatever the system.
    const QString name = dir_.filePath(QStringLiteral("texto.txt"));
    file = std::fopen(QFile::encodeName(name).constData(), "wb");
    QVERIFY(file);
    QVERIFY(!Platform::IsConsole(file));
    Platform::WriteText(file, QStringLiteral("TAMAÑO está geöffnet 图\n"));
    std::fclose(file);
    QFile written(name);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QStringLiteral("TAMAÑO está geöffnet 图\n").toUtf8());
}

void TestPlatform::qtFileFailuresSayWhatLinuxSays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode"); // QIODevice::OpenMode
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << QStringLiteral("ninguno.png") << int(QIODevice::ReadOnly)
                                  << QStringLiteral("No such file or directory");
    QTest::newRow("missing folder") << QStringLiteral("no/hay/tal.png") << int(QIODevice::WriteOnly)
                                    << QStringLiteral("No such file or directory");
    QTest::newRow("a file that must be new")
        << QStringLiteral("existe.png") << int(QIODevice::WriteOnly | QIODevice::NewOnly)
        << QStringLiteral("File exists");
}

// What Qt's file classes report reads as on Linux (the converter writes through them).
void TestPlatform::qtFileFailuresSayWhatLinuxSays()
{
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(QString, reason);
    QVERIFY(WriteWhole(dir_.filePath(QStringLiteral("existe.png")), "x"));
    QFile file(dir_.filePath(name));
    QVERIFY(!file.open(QIODevice::OpenMode(mode)));
    QCOMPARE(Platform::FileErrorText(file.errorString()), reason);
    // Anything else passes as it is.
    QCOMPARE(Platform::FileErrorText(QStringLiteral("Otro motivo")), QStringLiteral("Otro motivo"));
}

void TestPlatform::namesDifferingInCase_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("ASCII") << "C:/Salida/FOTO.xyz"
                           << "c:/salida/foto.XYZ" << true;
    QTest::newRow("Latin-1") << "ÑANDÚ.png"
                             << "ñandú.png" << true;
    QTest::newRow("Greek") << "ΕΙΚΌΝΑ.png"
                           << "εικόνα.png" << true;
    QTest::newRow("other letters") << "a.png"
                                   << "b.png" << false;
#ifdef Q_OS_WIN
    // NTFS compares letter by letter: no letter becomes two.
    QTest::newRow("sharp s") << "straße.png"
                             << "STRASSE.png" << false;
#endif
}

// Whether the file system ignores case is asked of it, and leaves nothing behind; names
// are compared as such a file system compares them.
void TestPlatform::namesDifferingInCase()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(Platform::CaseKey(a) == Platform::CaseKey(b), same);

    QTemporaryDir folder;
    QVERIFY(WriteWhole(folder.filePath(QStringLiteral("mayusculas")), "x"));
    const bool ignores = QFileInfo::exists(folder.filePath(QStringLiteral("MAYUSCULAS")));
#ifdef Q_OS_WIN
    QVERIFY(ignores);
#endif
    QCOMPARE(Platform::IgnoresCase(folder.path()), ignores);
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("mayusculas")});
    // Where nothing can be made, the system's usual answer.
#ifdef Q_OS_WIN
    QVERIFY(Platform::IgnoresCase(folder.filePath(QStringLiteral("falta"))));
#else
    QVERIFY(!Platform::IgnoresCase(folder.filePath(QStringLiteral("falta"))));
#endif
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
