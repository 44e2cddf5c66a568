// The XYZ codec and its zlib stream adapters. Every fixture is built here with zlib:
// compress2 at chosen levels, or hand-made stored blocks where a length must be exact.
#include "exception.h"
#include "formats.h"
#include "messages.h"
#include "picture.h"
#include "stream.h"
#include "xyz_image.h"
#include "zlib_streams.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#endif
#include <zlib.h>

#include <functional>
#include <memory>

namespace {

// Low byte first, the order in which the XYZ header and deflate's LEN and NLEN fields hold their
// numbers: 300 is 0x012c and becomes 2c 01. Bits above the 16th are dropped without notice, so
// callers pass values from 0 to 65535.
QByteArray Le16(int value)
{
    QByteArray bytes(2, '\0');
    bytes[0] = char(value & 0xff);
    bytes[1] = char((value >> 8) & 0xff);
    return bytes;
}

// Eight bytes: the signature at 0, the width at 4, the height at 6. The tests rely on these
// offsets when they cut a file short, refuse a write or skip to the zlib stream at 8.
QByteArray Header(int width, int height)
{
    return "XYZ1" + Le16(width) + Le16(height);
}

// The check value that ends a zlib stream. It goes high byte first (shifts of 24, 16, 8 and 0),
// the opposite of Le16, because the zlib format stores it in network order.
QByteArray Adler(const QByteArray &raw)
{
    const uLong adler = adler32(adler32(0, nullptr, 0),
                                reinterpret_cast<const Bytef *>(raw.constData()), uInt(raw.size()));
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((adler >> (24 - 8 * i)) & 0xff);
    return bytes;
}

// One complete zlib stream made in a single call. compressBound gives the worst-case size, so the
// buffer cannot be too small. compress2 then overwrites length with the bytes it used, and the
// rest is cut off, since leftover zeros would count as data after the stream.
QByteArray Deflate(const QByteArray &raw, int level)
{
    uLongf length = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(length), '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &length,
                  reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()),
                  level) != Z_OK)
        qFatal("compress2 failed");
    out.resize(qsizetype(length));
    return out;
}

// A zlib stream of stored blocks: 2 + 5 per block + raw + 4 bytes, each block at most
// 65535 bytes, so its length is known to the byte.
QByteArray Stored(const QByteArray &raw)
{
    // 0x78 announces deflate with a 32 KiB window. 0x01 makes the pair, read as the number 0x7801
    // = 30721, a multiple of 31, which zlib demands of its header.
    QByteArray out("\x78\x01", 2);
    qsizetype at = 0;
    // The body runs at least once, so empty input still yields one final block of length 0 and the
    // stream stays well formed.
    do {
        const qsizetype length = std::min<qsizetype>(raw.size() - at, 65535);
        // 100000 bytes give blocks of 65535 and 34465, the second one final. Exactly 65535 bytes
        // give a single block that is already final, with no empty one after it.
        const bool last = at + length == raw.size();
        // Bit 0 marks the final block and bits 1 and 2, both 0, mean "stored". The remaining bits
        // are padding, as LEN starts on a byte boundary.
        out += char(last ? 1 : 0);
        out += Le16(int(length));
        // NLEN is the ones' complement of LEN; inflate rejects a stored block in which the two
        // disagree.
        out += Le16(int(~length & 0xffff));
        out += raw.mid(at, length);
        at += length;
    } while (at < raw.size());
    return out + Adler(raw);
}

// Entry i is (i, 255 - i, 7 i mod 256): all 256 colours differ.
QByteArray Palette()
{
    QByteArray palette;
    for (int i = 0; i < 256; ++i) {
        // Entry 0 is (0, 255, 0), pure green, and entry 5 is (5, 250, 35) at bytes 15 to 17. Other
        // tests count on both places.
        palette += char(i);
        palette += char(255 - i);
        palette += char((7 * i) & 0xff);
    }
    return palette;
}

QByteArray Pixels(int count)
{
    QByteArray pixels(count, '\0');
    // The i / 5 term keeps the pattern from repeating every 256 bytes, so a row or block put in
    // the wrong place is likely to show. Example: i = 5 gives 185 + 1 = 186.
    for (int i = 0; i < count; ++i)
        pixels[i] = char((i * 37 + i / 5) & 0xff);
    return pixels;
}

// Pixels of two values in noise: matches of every length everywhere, so the levels'
// search limits (chain length, lazy matching) change the stream up to level 9.
QByteArray TwoValueNoise(int count)
{
    QByteArray pixels(count, '\0');
    quint32 noise = 1;
    for (int i = 0; i < count; ++i) {
        // The unsigned product wraps at 2^32 by definition, so the sequence is the same on each
        // run. The pixel takes bit 28, because the low bits of such a generator repeat after very
        // few steps.
        noise = noise * 1103515245u + 12345u;
        pixels[i] = char((noise >> 28) & 1);
    }
    return pixels;
}

// The decompressed content of a w x h file: the default palette and pixel pattern.
QByteArray Content(int width, int height)
{
    return Palette() + Pixels(width * height);
}

// Content for a 2 x 1 image. Bytes 15 to 17 are entry 5, now pure red; the pixels are 5 and 0, so
// the image reads red, then the green of entry 0. A reader that mixed up channels or entries would
// show other colours.
QByteArray TwoByOneRed()
{
    QByteArray palette = Palette();
    palette[15] = char(255);
    palette[16] = 0;
    palette[17] = 0;
    return palette + QByteArray("\x05\x00", 2);
}

// A single-row image whose stored stream is exactly `length` bytes long.
QByteArray FileWithStoredLength(int length, QByteArray *content = nullptr)
{
    // 11 is the stream's overhead with one block (2 header + 5 block + 4 check) and 768 the
    // palette. A length of 1000 gives a width of 221. The sum holds for one block only, so length
    // may not exceed 65535 + 11.
    const int width = length - 11 - 768;
    const QByteArray raw = Content(width, 1);
    const QByteArray stream = Stored(raw);
    Q_ASSERT(stream.size() == length);
    if (content)
        *content = raw;
    return Header(width, 1) + stream;
}

// Works on its own copy, which must not be empty. XOR with a nonzero constant changes the byte
// whatever it was, so a check value at the end is certain to become wrong.
QByteArray FlipLastByte(QByteArray bytes)
{
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x5a);
    return bytes;
}

// What escaped a call, as the name of its class, and its message.
struct Raised {
    // Empty when the call returned normally; the tests use that as their sign of success.
    QString kind;
    QString message;
};

// The first handler that matches wins, so a class derived from another in this list must stand
// above it, or it would be reported under its base's name. A new exception class belongs before
// Exception. Anything not derived from Exception passes through to the caller.
Raised Catch(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EXYZHeaderError &e) {
        return {"EXYZHeaderError", e.Message()};
    } catch (const EXYZPaletteError &e) {
        return {"EXYZPaletteError", e.Message()};
    } catch (const EXYZFileSizeError &e) {
        return {"EXYZFileSizeError", e.Message()};
    } catch (const EXYZWriteError &e) {
        return {"EXYZWriteError", e.Message()};
    } catch (const ECompressionError &e) {
        return {"ECompressionError", e.Message()};
    } catch (const EDecompressionError &e) {
        return {"EDecompressionError", e.Message()};
    } catch (const EWriteError &e) {
        return {"EWriteError", e.Message()};
    } catch (const EOutOfMemory &e) {
        return {"EOutOfMemory", e.Message()};
    } catch (const EInvalidGraphic &e) {
        return {"EInvalidGraphic", e.Message()};
    } catch (const Exception &e) {
        return {"Exception", e.Message()};
    }
    return {};
}

// A memory stream that, like a file, only hands out copies of its bytes.
class TCopyingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    QByteArray SharedBytes() const override { return {}; }
};

// The image belongs to the caller, so that a test can also look at what a failed read left in it.
Raised Read(const QByteArray &file, TXYZImage &image)
{
    TMemoryStream stream(file);
    return Catch([&] { image.LoadFromStream(stream); });
}

// Reads the file both ways a source can be fetched from (in place, copied block by
// block); the two must agree. Leaves the in-place result in `image`.
Raised ReadBothWays(const QByteArray &file, TXYZImage &image)
{
    // A fresh image, which stays empty if the read fails. As a failed read keeps what an image
    // held before, `image` must come in empty too, or the comparison below would report a
    // difference that is not one.
    TXYZImage copied;
    TCopyingStream copying(file);
    const Raised fromCopies = Catch([&] { copied.LoadFromStream(copying); });
    const Raised inPlace = Read(file, image);
    // A disagreement is returned as a kind no caller expects, neither empty nor a class name, so
    // the caller's own check fails and its output shows both results.
    if (fromCopies.kind != inPlace.kind || copied.Image() != image.Image())
        return {"sources disagree: " + fromCopies.kind + " / " + inPlace.kind, {}};
    return inPlace;
}

// Accepts the first `limit` bytes, then refuses every write.
class TRefusingStream : public TMemoryStream {
public:
    explicit TRefusingStream(int64_t limit) : limit_(limit) {}
    // Counts against Size(), so it suits writers that only append. With a limit of 5, a 4-byte
    // write passes whole and the next 2-byte write stores 1 byte and returns 1. That short count
    // is the refusal, and it is final: later calls are counted in writesAfterRefusal.
    int64_t Write(const void *buffer, int64_t count) override
    {
        if (refused_)
            ++writesAfterRefusal;
        const int64_t accepted = std::clamp<int64_t>(limit_ - Size(), 0, count);
        if (accepted < count)
            refused_ = true;
        return TMemoryStream::Write(buffer, accepted);
    }
    int writesAfterRefusal = 0;

private:
    int64_t limit_;
    bool refused_ = false;
};

// The highest resident size the process has reached so far. It never falls, so the difference of
// two calls shows only growth beyond the earlier peak; memory reused below that peak does not
// appear.
long PeakResidentKiB()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return long(counters.PeakWorkingSetSize / 1024);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

// The level stays set on the image after the call, so a later plain SaveToStream would use it too.
QByteArray Save(TXYZImage &image, TXYZImage::CompressionLevel level)
{
    image.SetCompressionLevel(level);
    TMemoryStream out;
    image.SaveToStream(out);
    return out.Data();
}

} // namespace

// Lets the enum travel through the test tables (addColumn and QFETCH). The macro must stand
// outside any namespace and before the first use.
Q_DECLARE_METATYPE(TXYZImage::CompressionLevel)

class TestXYZImage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Keep this first. It measures growth of the peak memory use, and a test with larger images
    // run before it would raise the peak and hide the growth.
    void hugeHeaderCostsOnlyTheDataPresent();
    void refusedAllocationGivesClearMessage();
    void readFailures_data();
    void readFailures();
    void readsSoundFiles_data();
    void readsSoundFiles();
    void twoByOneWithRedEntry();
    void failedReadKeepsThePreviousImage();
    void writesStoredBlocksAtLevelNone();
    void writesEachLevel_data();
    void writesEachLevel();
    void eachLevelCompressesAsZlibDoes_data();
    void eachLevelCompressesAsZlibDoes();
    void repeatedPaletteColourSurvivesRoundTrip();
    void writesImagesWithoutPalette();
    void writesSidesOf16Bits_data();
    void writesSidesOf16Bits();
    void refusingDestination_data();
    void refusingDestination();
    void decompressionFetchesBlocksAndGivesBackInput();
    void drawsOpaqueAndScaled();
    void registeredAfterPngAndLoadsByExtension();
};

void TestXYZImage::hugeHeaderCostsOnlyTheDataPresent()
{
    // 8192 x 8192, the pixel limit, announces 64 MiB; the stream brings 16 MiB of pixels and ends.
    const QByteArray file = Header(8192, 8192) + Deflate(Palette() + QByteArray(16 << 20, 3), 9);
    // Taken once the file is built, so that the memory for making the fixture is already part of
    // the starting peak.
    const long before = PeakResidentKiB();
    TXYZImage image;
    const Raised raised = Read(file, image);
    QCOMPARE(raised.kind, QString("EXYZFileSizeError"));
    const long grownMiB = (PeakResidentKiB() - before) / 1024;
    // The bound lies between the 16 MiB of pixels that are present and the 64 MiB announced: a
    // reader that fills the full size in advance exceeds it, while one that touches memory as data
    // arrives has room to spare.
    QVERIFY2(grownMiB < 48, qPrintable(QString::number(grownMiB) + " MiB"));
    QCOMPARE(image.Width(), 0);
}

void TestXYZImage::refusedAllocationGivesClearMessage()
{
    // With address space capped at 16 MiB above what the process holds, the 64 MiB of
    // pixels at the limit cannot be had: the read stops before any compressed data, with
    // its own message.
#ifdef Q_OS_WIN
    QSKIP("capping a process's address space is a POSIX limit");
#else
    QFile status("/proc/self/status");
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(status.readAll());
    // The field's value follows its 7-character name after blanks and ends in a unit, hence at +
    // 7, the trim and the first space-separated part. The number is in KiB.
    const qsizetype at = text.indexOf("VmSize:");
    QVERIFY(at >= 0);
    const long long vmKiB = text.mid(at + 7).trimmed().section(' ', 0, 0).toLongLong();
    QVERIFY(vmKiB > 0);

    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_AS, &saved) == 0);
    // Starts from the saved limits so that the hard limit stays as it was. Lowering that one too
    // would leave an ordinary process unable to raise the soft limit again.
    rlimit capped = saved;
    // KiB to bytes: a process holding 100000 KiB is capped at (100000 + 16384) * 1024 = 119177216
    // bytes.
    capped.rlim_cur = rlim_t(vmKiB + 16 * 1024) * 1024;
    QVERIFY(setrlimit(RLIMIT_AS, &capped) == 0);
    TXYZImage image;
    // The file is just its 8-byte header. Had the pixels been obtained, the read would have gone
    // on and failed for want of a palette instead, so the kind of error shows where it stopped.
    const Raised raised = Read(Header(8192, 8192), image);
    // Restored before the comparisons, since a failing one leaves the function and the cap would
    // then hold for the tests that follow.
    setrlimit(RLIMIT_AS, &saved);

    QCOMPARE(raised.kind, QString("EOutOfMemory"));
    QCOMPARE(raised.message, Messages::ImageTooLarge.arg(8192).arg(8192));
#endif
}

void TestXYZImage::readFailures_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    const QString header = "EXYZHeaderError", palette = "EXYZPaletteError",
                  size = "EXYZFileSizeError", zlib = "ECompressionError";
    // The base of most rows: 768 palette bytes and 6 pixels in one sound stream, which each row
    // then cuts or damages in one place.
    const QByteArray sound = Header(3, 2) + Deflate(Content(3, 2), 9);

    QTest::newRow("empty file") << QByteArray() << header << Messages::XYZHeader;
    QTest::newRow("three bytes") << QByteArray("XYZ") << header << Messages::XYZHeader;
    QTest::newRow("another last digit") << ("XYZ2" + sound.mid(4)) << header << Messages::XYZHeader;
    QTest::newRow("lower-case signature")
        << ("xyz1" + sound.mid(4)) << header << Messages::XYZHeader;
    QTest::newRow("signature and one byte")
        << QByteArray("XYZ1\x03", 5) << header << Messages::XYZHeader;
    QTest::newRow("signature and three bytes") << sound.left(7) << header << Messages::XYZHeader;
    // The header is complete, so the fault moves on to the palette: an absent stream counts as a
    // missing palette, not as a zlib error.
    QTest::newRow("exactly 8 bytes") << sound.left(8) << palette << Messages::XYZPalette;
    QTest::newRow("767 palette bytes")
        << Header(3, 2) + Deflate(Palette().left(767), 9) << palette << Messages::XYZPalette;
    QTest::newRow("767 palette bytes, data after the stream")
        << Header(3, 2) + Deflate(Palette().left(767), 9) + QByteArray(5000, 'x') << palette
        << Messages::XYZPalette;
    QTest::newRow("palette cut inside the stream")
        << sound.left(8 + 300) << palette << Messages::XYZPalette;
    QTest::newRow("one pixel byte short")
        << Header(3, 2) + Deflate(Content(3, 2).chopped(1), 9) << size << Messages::XYZFileSize;
    QTest::newRow("one pixel byte short, data after the stream")
        << Header(3, 2) + Deflate(Content(3, 2).chopped(1), 9) + QByteArray(70000, 'x') << size
        << Messages::XYZFileSize;
    // Puts 0 in place of the stream's first byte, which leaves neither a valid method nor a header
    // divisible by 31.
    QTest::newRow("first zlib byte 0")
        << Header(3, 2) + '\0' + Deflate(Content(3, 2), 9).mid(1) << zlib << Messages::ZlibError;
    // A header that passes its own check (0x78bb is a multiple of 31) but has the dictionary bit
    // set, followed by a four-byte dictionary id and an empty final block. Inflate stops to ask
    // for the dictionary, and the reader must turn that request into an error.
    QTest::newRow("preset dictionary")
        << Header(3, 2) + QByteArray("\x78\xbb\0\0\0\1\x03\0", 8) << zlib << Messages::ZlibError;
    QByteArray badLength = Header(3, 2) + Stored(Content(3, 2));
    // From the start of the file: 8 header bytes, 2 of zlib, 1 of block flags, then LEN at 11 and
    // 12. The content is 774 = 0x0306 bytes long, so flipping bit 0 of its high byte makes LEN
    // 0x0206.
    badLength[8 + 4] = char(badLength[8 + 4] ^ 1); // LEN no longer matches NLEN
    QTest::newRow("corrupt stored block") << badLength << zlib << Messages::ZlibError;
    QTest::newRow("wrong check value") << FlipLastByte(sound) << zlib << Messages::ZlibError;
    // Two of the four check bytes fall in the second 65536-byte block, among them the damaged one.
    // The reader has to fetch again to notice it, although it has all the pixels by then.
    QTest::newRow("wrong check value across a block boundary")
        << FlipLastByte(FileWithStoredLength(65536 + 2)) << zlib << Messages::ZlibError;
    QTest::newRow("wrong check value wholly in the next block")
        << FlipLastByte(FileWithStoredLength(65536 + 4)) << zlib << Messages::ZlibError;
    // Stream and trailing bytes come to 71000, more than the first 65536-byte block holds, so some
    // are never fetched and the file counts as too long. The sound file with 60000 trailing bytes
    // stays within the block and is accepted.
    QTest::newRow("1000 + 70000 trailing bytes")
        << FileWithStoredLength(1000) + QByteArray(70000, 'x') << size << Messages::XYZFileSize;
    // The stored stream is over 300000 bytes long, so the pixels are complete while most of the
    // input is still unread. Surplus that compresses into the first block is accepted in
    // readsSoundFiles.
    QTest::newRow("large surplus and data never fetched")
        << Header(3, 2) + Stored(Content(3, 2) + Pixels(300000)) << size << Messages::XYZFileSize;
    QTest::newRow("header at the pixel limit, tiny stream")
        << Header(8192, 8192) + Deflate(Content(10, 10), 9) << size << Messages::XYZFileSize;
    // 8192 * 8193 is 67117056, one row above the limit of 67108864. The size is refused with its
    // own class and message rather than as short data.
    QTest::newRow("header one row past the pixel limit")
        << Header(8192, 8193) + Deflate(Content(10, 10), 9) << QString("EInvalidGraphic")
        << Messages::ImageTooLarge.arg(8192).arg(8193);
    // The product, 4294836225, does not fit a signed 32-bit integer, so the limit must hold
    // without the multiplication wrapping.
    QTest::newRow("65535 x 65535")
        << Header(65535, 65535) + Deflate(Content(10, 10), 9) << QString("EInvalidGraphic")
        << Messages::ImageTooLarge.arg(65535).arg(65535);
}

void TestXYZImage::readFailures()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    TXYZImage image;
    const Raised raised = ReadBothWays(file, image);
    QCOMPARE(raised.kind, kind);
    QCOMPARE(raised.message, message);
}

void TestXYZImage::readsSoundFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QByteArray>("content");

    const auto row = [](const char *name, int width, int height, const QByteArray &stream,
                        const QByteArray &content, const QByteArray &after = {}) {
        QTest::newRow(name) << Header(width, height) + stream + after << width << height << content;
    };
    row("3 x 2 at level 9", 3, 2, Deflate(Content(3, 2), 9), Content(3, 2));
    row("8 x 4 stored", 8, 4, Stored(Content(8, 4)), Content(8, 4));
    // A side of 0 leaves no pixels to read, yet the palette must still be there in full. The
    // result is a null image, not an error.
    row("width 0 with 768 palette bytes", 0, 7, Deflate(Palette(), 6), Palette());
    row("height 0 with 768 palette bytes", 7, 0, Stored(Palette()), Palette());
    row("surplus inside the stream", 5, 5, Deflate(Content(5, 5) + "more", 9), Content(5, 5));
    // A megabyte of zeros shrinks to about a kilobyte, so the whole stream lies in the first block
    // of input, however much it expands to.
    row("1 MiB of surplus inside the stream", 5, 5,
        Deflate(Content(5, 5) + QByteArray(1 << 20, 0), 9), Content(5, 5));
    // A check value that is missing or cut short is tolerated once the pixels are complete; one
    // that is present but wrong is an error, as the rows of readFailures show.
    row("check value missing", 3, 2, Deflate(Content(3, 2), 9).chopped(4), Content(3, 2));
    row("half the check value", 3, 2, Deflate(Content(3, 2), 9).chopped(2), Content(3, 2));
    row("1000 + 60000 trailing bytes", 221, 1, Stored(Content(221, 1)), Content(221, 1),
        QByteArray(60000, 'x'));
    // 1501 is not a multiple of 4, so QImage pads each row to 1504 bytes. Pixels copied as one run
    // would slip by 3 bytes per row.
    row("large, odd width, level 1", 1501, 1000, Deflate(Content(1501, 1000), 1),
        Content(1501, 1000));

    // The stream against the first 65536-byte block of input: wholly inside it, ending
    // with it, its check value split 1 + 3, 2 + 2 and 3 + 1 across the boundary, and the
    // deflate data ending with the block so that the whole check value lies beyond.
    for (const int length : {65536, 65537, 65538, 65539, 65540}) {
        QByteArray content;
        const QByteArray file = FileWithStoredLength(length, &content);
        const int width = content.size() - 768;
        QTest::addRow("stored stream of 65536 + %d bytes", length - 65536)
            << file << width << 1 << content;
    }
}

void TestXYZImage::readsSoundFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QByteArray, content);

    TXYZImage image;
    const Raised raised = ReadBothWays(file, image);
    QVERIFY2(raised.kind.isEmpty(), qPrintable(raised.kind));
    const QImage &pixels = image.Image();
    // A null image has no format or colour table, so the checks below do not apply to it.
    if (width == 0 || height == 0) {
        QVERIFY(pixels.isNull());
        return;
    }
    QCOMPARE(pixels.width(), width);
    QCOMPARE(pixels.height(), height);
    QCOMPARE(pixels.format(), QImage::Format_Indexed8);
    QCOMPARE(image.BitsPerPixel(), 8);
    QCOMPARE(pixels.colorCount(), 256);
    for (int i = 0; i < 256; ++i)
        QCOMPARE(pixels.color(i),
                 qRgb(uchar(content[3 * i]), uchar(content[3 * i + 1]), uchar(content[3 * i + 2])));
    for (int y = 0; y < height; ++y) {
        // Rows are compared one at a time: the file packs them without gaps, while the image may
        // have padding at the end of each, whose bytes mean nothing.
        const uchar *line = pixels.constScanLine(y);
        const char *expected = content.constData() + 768 + qsizetype(y) * width;
        QVERIFY2(std::memcmp(line, expected, size_t(width)) == 0, qPrintable(QString::number(y)));
    }
}

void TestXYZImage::twoByOneWithRedEntry()
{
    TXYZImage image;
    QVERIFY(Read(Header(2, 1) + Deflate(TwoByOneRed(), 9), image).kind.isEmpty());
    QCOMPARE(image.Width(), 2);
    QCOMPARE(image.Height(), 1);
    QCOMPARE(image.Image().pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(image.Image().pixel(1, 0), qRgb(0, 255, 0));
}

void TestXYZImage::failedReadKeepsThePreviousImage()
{
    TXYZImage image;
    QVERIFY(Read(Header(2, 1) + Deflate(TwoByOneRed(), 9), image).kind.isEmpty());
    const QImage before = image.Image();
    // 4 x 4 needs 16 pixels and the stream brings 12, so the failure comes after the palette and
    // three rows have been decoded, when a reader working directly in the old image would already
    // have spoilt it.
    QCOMPARE(Read(Header(4, 4) + Deflate(Content(4, 3), 9), image).kind,
             QString("EXYZFileSizeError"));
    QCOMPARE(image.Image(), before);
}

void TestXYZImage::writesStoredBlocksAtLevelNone()
{
    // One block; and many, from rows written one by one (an odd width) that gather into
    // blocks, with whole blocks taken straight from the pixels.
    for (const QSize size : {QSize(300, 200), QSize(333, 777)}) {
        // 300 x 200 makes 768 + 60000 = 60768 bytes, which fit one stored block; 333 x 777 makes
        // 259509, which need at least four.
        const int w = size.width(), h = size.height();
        TXYZImage source;
        QVERIFY(Read(Header(w, h) + Deflate(Content(w, h), 9), source).kind.isEmpty());
        // A new image starts at level None and reading a file does not change that, even one
        // compressed at level 9. The save below relies on it.
        QCOMPARE(source.GetCompressionLevel(), TXYZImage::CompressionLevel::None);
        TMemoryStream out;
        source.SaveToStream(out);
        const QByteArray file = out.Data();

        QCOMPARE(file.left(8), Header(w, h));
        QCOMPARE(file.mid(8, 2), QByteArray("\x78\x01"));
        // Walk the blocks: every one stored (BTYPE 00), LEN and NLEN agreeing, the last final.
        qsizetype at = 10, total = 0;
        QByteArray inflated;
        for (bool last = false; !last;) {
            // Stops the walk with a failure if a wrong length has led past the end, before the
            // five header bytes are indexed.
            QVERIFY(at + 5 <= file.size());
            const uchar flags = uchar(file[at]);
            // Mask 0x06 picks the two block type bits, and bit 0 is the final flag that ends the
            // loop.
            QCOMPARE(flags & 0x06, 0);
            last = flags & 1;
            const int length = uchar(file[at + 1]) | uchar(file[at + 2]) << 8;
            const int check = uchar(file[at + 3]) | uchar(file[at + 4]) << 8;
            QCOMPARE(check, ~length & 0xffff);
            inflated += file.mid(at + 5, length);
            at += 5 + length;
            total += length;
        }
        QCOMPARE(total, 768 + qsizetype(w) * h);
        QCOMPARE(inflated, Content(w, h));
        // Compares everything left after the final block, so it also proves that nothing follows
        // the four check bytes.
        QCOMPARE(file.mid(at), Adler(inflated));
    }
    // Holds Header itself against bytes written by hand (300 = 0x012c, 200 = 0x00c8). The other
    // checks build their expectation with Header and could share a mistake in it.
    QCOMPARE(QByteArray("XYZ1\x2c\x01\xc8\x00", 8), Header(300, 200));
}

void TestXYZImage::writesEachLevel_data()
{
    QTest::addColumn<TXYZImage::CompressionLevel>("level");
    QTest::addColumn<int>("flagByte"); // the zlib header's second byte names the level class
    QTest::newRow("none") << TXYZImage::CompressionLevel::None << 0x01;
    QTest::newRow("fastest") << TXYZImage::CompressionLevel::Fastest << 0x01;
    QTest::newRow("default") << TXYZImage::CompressionLevel::Default << 0x9c;
    QTest::newRow("maximum") << TXYZImage::CompressionLevel::Max << 0xda;
}

void TestXYZImage::writesEachLevel()
{
    QFETCH(TXYZImage::CompressionLevel, level);
    QFETCH(int, flagByte);
    TXYZImage source;
    QVERIFY(Read(Header(333, 257) + Deflate(Content(333, 257), 9), source).kind.isEmpty());
    const QByteArray file = Save(source, level);
    // Byte 9 of the file is the second byte of the zlib stream, which starts at 8.
    QCOMPARE(uchar(file[9]), uchar(flagByte));
    if (level == TXYZImage::CompressionLevel::Max)
        QVERIFY(file.size() < Save(source, TXYZImage::CompressionLevel::None).size() / 2);

    TXYZImage again;
    QVERIFY(Read(file, again).kind.isEmpty());
    QCOMPARE(again.Image(), source.Image());
    // Compared separately so that palette entries count in their own right, not just the colours
    // the pixels show.
    QCOMPARE(again.Image().colorTable(), source.Image().colorTable());
}

void TestXYZImage::eachLevelCompressesAsZlibDoes_data()
{
    QTest::addColumn<TXYZImage::CompressionLevel>("level");
    QTest::addColumn<int>("zlibLevel");
    QTest::newRow("none: level 0") << TXYZImage::CompressionLevel::None << 0;
    QTest::newRow("fastest: level 1") << TXYZImage::CompressionLevel::Fastest << 1;
    QTest::newRow("default: zlib's default")
        << TXYZImage::CompressionLevel::Default << int(Z_DEFAULT_COMPRESSION);
    QTest::newRow("maximum: level 9") << TXYZImage::CompressionLevel::Max << 9;
}

// The header byte alone cannot tell stored blocks from level 1 (both 0x01), nor level 6
// from a wrong level of the same class: the whole stream must be the one zlib makes at
// the level (deflate, 15-bit window, memory level 8, default strategy).
void TestXYZImage::eachLevelCompressesAsZlibDoes()
{
    QFETCH(TXYZImage::CompressionLevel, level);
    QFETCH(int, zlibLevel);
    // Compresses in one call with no flush in between. A writer that feeds its data in pieces
    // still produces the same bytes at levels above 0, provided it does not flush either; a flush
    // would insert extra blocks and break the comparison.
    const auto reference = [](const QByteArray &raw, int zlibLevel) {
        z_stream z{};
        if (deflateInit2(&z, zlibLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            qFatal("deflateInit2 failed");
        // deflateBound leaves room for the whole result, which is why a single deflate with
        // Z_FINISH must reach Z_STREAM_END.
        QByteArray out(qsizetype(deflateBound(&z, uLong(raw.size()))), '\0');
        // zlib declares next_in without const, but deflate only reads through it, so the shared
        // data of raw is not changed.
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
        z.avail_in = uInt(raw.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END)
            qFatal("deflate failed");
        out.resize(qsizetype(z.total_out));
        deflateEnd(&z);
        return out;
    };
    // Meaningful only where zlib's levels all differ on this content, 7, 8 and 9 included:
    // a writer passing 8 for "maximum" would otherwise go unnoticed.
    const QByteArray content = Palette() + TwoValueNoise(333 * 257);
    const int levels[] = {0, 1, Z_DEFAULT_COMPRESSION, 7, 8, 9};
    QList<QByteArray> streams;
    for (int l : levels)
        streams << reference(content, l);
    for (qsizetype i = 0; i < streams.size(); ++i)
        for (qsizetype j = i + 1; j < streams.size(); ++j)
            QVERIFY2(
                streams[i] != streams[j],
                qPrintable(QStringLiteral("levels %1 and %2 agree").arg(levels[i]).arg(levels[j])));

    TXYZImage source;
    QVERIFY(Read(Header(333, 257) + Deflate(content, 9), source).kind.isEmpty());
    const QByteArray file = Save(source, level);
    QCOMPARE(file.left(8), Header(333, 257));
    const QByteArray stream = file.mid(8);
    if (zlibLevel == 0) {
        // Where stored blocks end depends on how the input was fed; writesStoredBlocks-
        // AtLevelNone walks them. Here: nothing compressed.
        QVERIFY(stream.size() > content.size());
        return;
    }
    QCOMPARE(stream, reference(content, zlibLevel));
    QVERIFY(stream.size() < content.size() / 3);
}

void TestXYZImage::repeatedPaletteColourSurvivesRoundTrip()
{
    QByteArray content = Content(16, 16);
    content.replace(3 * 7, 3, content.mid(3 * 3, 3)); // entry 7 repeats entry 3
    // Every third pixel uses one of the twin entries in turn: 3 at i = 0, 7 at i = 3, 3 again at i
    // = 6.
    for (int i = 0; i < 256; i += 3)
        content[768 + i] = char(i % 2 ? 7 : 3);
    TXYZImage first;
    QVERIFY(Read(Header(16, 16) + Deflate(content, 9), first).kind.isEmpty());

    TXYZImage second;
    QVERIFY(Read(Save(first, TXYZImage::CompressionLevel::Default), second).kind.isEmpty());
    QCOMPARE(second.Width(), 16);
    QCOMPARE(second.Height(), 16);
    // Colours are compared, not indices, so a writer may keep both twins or merge them as long as
    // the picture looks the same.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            QCOMPARE(second.Image().pixel(x, y), first.Image().pixel(x, y));
}

void TestXYZImage::writesImagesWithoutPalette()
{
    // A 32-bit image of at most 256 colours is written with exactly its colours.
    QImage picture(37, 11, QImage::Format_ARGB32);
    // Eight red values times eleven green ones make 88 colours, well within the 256 a palette can
    // hold, so no colour has to be approximated.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 8 * 30, y * 20, 99));
    TXYZImage image;
    image.SetImage(picture);

    TXYZImage again;
    QVERIFY(Read(Save(image, TXYZImage::CompressionLevel::Fastest), again).kind.isEmpty());
    QCOMPARE(again.Image().size(), picture.size());
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            QCOMPARE(again.Image().pixel(x, y), picture.pixel(x, y));

    // No pixels at all: a header and a palette of black.
    TXYZImage empty;
    const QByteArray file = Save(empty, TXYZImage::CompressionLevel::None);
    QCOMPARE(file.left(8), Header(0, 0));
    // `again` still holds the 37 x 11 picture, so the width of 0 below also shows that an empty
    // file replaces it.
    QVERIFY(Read(file, again).kind.isEmpty());
    QCOMPARE(again.Width(), 0);
}

void TestXYZImage::writesSidesOf16Bits_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("written");
    QTest::newRow("65535 wide") << QSize(65535, 1) << true;
    QTest::newRow("65535 tall") << QSize(1, 65535) << true;
    QTest::newRow("65536 wide") << QSize(65536, 1) << false;
    QTest::newRow("65536 tall") << QSize(1, 65536) << false;
    QTest::newRow("70000 tall") << QSize(1, 70000) << false;
}

// The header's 16 bits hold 65535; a larger side is refused rather than cut.
void TestXYZImage::writesSidesOf16Bits()
{
    QFETCH(QSize, size);
    QFETCH(bool, written);
    QImage picture(size, QImage::Format_Indexed8);
    QVERIFY(!picture.isNull());
    picture.setColorCount(256);
    picture.fill(0);
    TXYZImage image;
    image.SetImage(picture, 8);
    TMemoryStream out;
    const Raised raised = Catch([&] { image.SaveToStream(out); });
    if (!written) {
        QCOMPARE(raised.kind, QString("EXYZWriteError"));
        QCOMPARE(raised.message, Messages::XYZWrite);
        // The sides must be checked before the signature goes out: a refused save leaves the
        // destination empty, not with the start of a file.
        QCOMPARE(out.Size(), 0);
        return;
    }
    QCOMPARE(raised.kind, QString());
    const QByteArray file = out.Data();
    QCOMPARE(file.left(8), Header(size.width(), size.height()));
    TXYZImage back;
    QCOMPARE(Read(file, back).kind, QString());
    QCOMPARE(back.Image().size(), size);
}

void TestXYZImage::refusingDestination_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    const QString header = "EXYZWriteError", data = "EWriteError";
    QTest::newRow("refuses everything") << QSize(4, 4) << 0 << header << Messages::XYZWrite;
    // The limits 3, 5 and 7 end inside the signature, the width and the height, each after part of
    // the field was accepted. A short write must count as a failure just like one that stores
    // nothing.
    QTest::newRow("refuses within the signature")
        << QSize(4, 4) << 3 << header << Messages::XYZWrite;
    QTest::newRow("refuses within the width") << QSize(4, 4) << 5 << header << Messages::XYZWrite;
    QTest::newRow("refuses within the height") << QSize(4, 4) << 7 << header << Messages::XYZWrite;
    // The limit of 8 lets the header through, so the failure comes from the compressed data and
    // arrives as another class with another message.
    QTest::newRow("refuses the stream's only block")
        << QSize(4, 4) << 8 << data << Messages::StreamWriteError;
    QTest::newRow("refuses a full block")
        << QSize(300, 300) << 1000 << data << Messages::StreamWriteError;
    // Room for the header, one full block of 65536 bytes and 10 more. At level None the 90768
    // bytes of content need a further block, which is cut off after those 10; this happens while
    // the stream is being finished, so errors must surface there too.
    QTest::newRow("refuses the last block")
        << QSize(300, 300) << 8 + 65536 + 10 << data << Messages::StreamWriteError;
}

void TestXYZImage::refusingDestination()
{
    QFETCH(QSize, size);
    QFETCH(int, limit);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    TXYZImage image;
    QVERIFY(
        Read(Header(size.width(), size.height()) + Deflate(Content(size.width(), size.height()), 9),
             image)
            .kind.isEmpty());
    TRefusingStream out(limit);
    const Raised raised = Catch([&] { image.SaveToStream(out); });
    QCOMPARE(raised.kind, kind);
    QCOMPARE(raised.message, message);
    QCOMPARE(out.Size(), std::min<int64_t>(limit, out.Size()));
    QCOMPARE(out.writesAfterRefusal, 0); // the first refusal ends the writing
}

void TestXYZImage::decompressionFetchesBlocksAndGivesBackInput()
{
    const QByteArray raw = Pixels(100000);
    const QByteArray stream = Stored(raw);
    TMemoryStream source("PREFIX" + stream + "TAIL");
    // Position 6 is just past PREFIX. The adapter has to work from where the source stands, not
    // from its start.
    source.SetPosition(6);
    {
        TDecompressionStream zlib(source);
        char first[10];
        QCOMPARE(zlib.Read(first, 10), 10);
        QCOMPARE(source.Position(), 6 + 65536); // one block fetched, no more
        QCOMPARE(QByteArray(first, 10), raw.left(10));

        // The next fetch must continue at 6 + 65536. Starting from 0 would feed PREFIX to inflate
        // as if it were block data.
        source.SetPosition(0); // moved behind the adapter's back: it puts it back
        QByteArray rest(raw.size(), '\0');
        // Asks for 100000 bytes when 99990 are left, so a short count marks the end of the data;
        // it is not an error.
        QCOMPARE(zlib.Read(rest.data(), rest.size()), raw.size() - 10);
        QVERIFY(zlib.StreamEnded());
        QCOMPARE(rest.left(raw.size() - 10), raw.mid(10));
        QCOMPARE(zlib.Position(), raw.size());
    }
    // The stream is 2 + 2 * 5 + 100000 + 4 = 100016 bytes long. The second fetch took TAIL along,
    // and the adapter hands those 4 bytes back when it is destroyed, so this can only be checked
    // after the scope ends.
    QCOMPARE(source.Position(), 6 + stream.size()); // unused input given back

    // Compressing starts at the destination's position and leaves one zlib stream there.
    TMemoryStream destination("HEAD");
    destination.SetPosition(4);
    {
        TCompressionStream zlib(TCompressionStream::Level::Default, destination);
        QCOMPARE(zlib.Write(raw.constData(), raw.size()), raw.size());
        // Writes out what deflate still holds along with the check value, without which uncompress
        // below would not return Z_OK.
        zlib.Finish();
    }
    QCOMPARE(destination.Data().left(4), QByteArray("HEAD"));
    // On the way in this is the room in `back`, on the way out the number of bytes produced.
    uLongf length = uLongf(raw.size());
    QByteArray back(raw.size(), '\0');
    const QByteArray written = destination.Data().mid(4);
    QCOMPARE(uncompress(reinterpret_cast<Bytef *>(back.data()), &length,
                        reinterpret_cast<const Bytef *>(written.constData()),
                        uLong(written.size())),
             Z_OK);
    QCOMPARE(back, raw);
}

void TestXYZImage::drawsOpaqueAndScaled()
{
    TXYZImage image;
    QVERIFY(Read(Header(2, 1) + Deflate(TwoByOneRed(), 9), image).kind.isEmpty());
    image.SetTransparent(false);
    // Asking for an opaque image leaves the property at true.
    QVERIFY(image.GetTransparent());

    QImage canvas(8, 6, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        // A 2 x 1 image stretched to 4 x 2, so each pixel covers a 2 x 2 square: red at x = 2 and
        // 3, entry 0 at 4 and 5. Exact colours are expected, so scaling must not blend at the
        // seam, and the canvas around the target must stay at 0.
        image.Draw(painter, QRect(2, 1, 4, 2));
    }
    const QRgb entry0 = image.Image().color(0);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 3;
            const QRgb expected = !inside ? 0u : x < 4 ? qRgb(255, 0, 0) : entry0;
            QCOMPARE(canvas.pixel(x, y), expected);
        }

    // A new read replaces what is drawn.
    QByteArray blue = TwoByOneRed();
    // Byte 16 is 0 already, so entry 5 turns from red to blue.
    blue[15] = 0;
    blue[17] = char(255);
    QVERIFY(Read(Header(2, 1) + Deflate(blue, 9), image).kind.isEmpty());
    {
        QPainter painter(&canvas);
        image.Draw(painter, QRect(0, 0, 2, 1));
    }
    // The same image object was drawn in red before, so a drawing copy kept from the first read
    // would show here.
    QCOMPARE(canvas.pixel(0, 0), qRgb(0, 0, 255));
}

void TestXYZImage::registeredAfterPngAndLoadsByExtension()
{
    const auto indexOf = [](const QString &extension) {
        const auto &entries = TFileFormatsList::Instance().Entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].extension == extension)
                return int(i);
        return -1;
    };
    {
        // The formats are in the list for as long as this object lives; the check after the scope
        // finds the entry gone. Everything that looks up a format has to happen inside.
        TFormatsRegistration registration;
        const int xyz = indexOf("xyz");
        // indexOf returns -1 for an unknown extension, so png needs its own check: without it, any
        // position of xyz would pass as being after a png that is absent.
        QVERIFY(xyz > indexOf("png") && indexOf("png") >= 0);
        QCOMPARE(TFileFormatsList::Instance().Entries()[xyz].description,
                 QString("XYZ image format"));
        // Registered in lower case and looked up in upper case, as the name of the file below
        // needs.
        QCOMPARE(TFileFormatsList::Instance().FindExt("XYZ"), &TXYZImage::Class);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath("Title.XYZ");
        {
            // The stream has its own scope so that it is gone before the picture opens the same
            // file by name.
            TFileStream file(name, TFileStream::Mode::Create);
            const QByteArray bytes = Header(3, 2) + Deflate(Content(3, 2), 9);
            file.WriteBuffer(bytes.constData(), bytes.size());
        }
        TPicture picture;
        picture.LoadFromFile(name);
        // The picture chose this class by the file's extension; nothing here names it to the
        // loader.
        QCOMPARE(picture.Graphic()->ClassType().name, "TXYZImage");
        QCOMPARE(picture.Width(), 3);
        QCOMPARE(picture.Height(), 2);
    }
    QCOMPARE(indexOf("xyz"), -1);
}

// Supplies main. The moc output is included after it because a class with Q_OBJECT defined in a
// source file needs its generated code in the same file.
QTEST_MAIN(TestXYZImage)
#include "tst_xyz_image.moc"
