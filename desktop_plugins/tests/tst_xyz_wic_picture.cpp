// The WIC decoder's portable part against the program's own reader: the same pixels or
// the program's message with the HRESULT a WIC host expects, whatever pieces the stream
// hands over and whatever it says of its length; never more read than the limit; and
// pixel copies that honour the rectangle, the stride and the buffer's size.
#include "exception.h"
#include "stream.h"
#include "xyz_file.h"
#include "xyz_image.h"
#include "xyz_test_pictures.h"
#include "xyz_wic_picture.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>

#include <sys/resource.h>

using namespace XyzWic;

namespace {

using namespace XyzTestPictures;

// What the program makes of the file: its picture, or its message.
struct TProgram {
    QImage picture;
    QByteArray message;
};

TProgram ProgramReads(const QByteArray &bytes)
{
    TMemoryStream stream(bytes);
    TXYZImage picture;
    try {
        picture.LoadFromStream(stream);
    } catch (...) {
        return {{}, XyzFile::Message(std::current_exception())};
    }
    return {picture.Image(), {}};
}

// A host's stream over `bytes`: at most `piece` bytes a read, failing once `failAt` bytes
// have gone, or endless (`endless` more zero bytes after the file); counts what it hands
// over.
struct THostStream {
    QByteArray bytes;
    int64_t piece = INT64_MAX;
    int64_t failAt = -1;
    int64_t endless = 0;
    int64_t given = 0;

    TRead Reader()
    {
        return [this](char *into, int64_t count) -> int64_t {
            if (failAt >= 0 && given >= failAt)
                return -1;
            const int64_t size = bytes.size() + endless;
            const int64_t n = std::min({count, piece, size - given});
            for (int64_t i = 0; i < n; ++i)
                into[i] = given + i < bytes.size() ? bytes[qsizetype(given + i)] : '\0';
            given += n;
            return n;
        };
    }
};

// Caps the process's address space a little above what it holds while alive, so that a
// picture at the pixel limit cannot be had.
class TShortOfMemory {
public:
    TShortOfMemory()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly) || getrlimit(RLIMIT_AS, &saved_) != 0)
            return;
        const QByteArray text = status.readAll();
        const qsizetype at = text.indexOf("VmSize:");
        const long long vmKiB =
            at < 0 ? 0 : text.mid(at + 7).trimmed().split(' ').value(0).toLongLong();
        rlimit capped = saved_;
        capped.rlim_cur = rlim_t(vmKiB + 16 * 1024) * 1024;
        capped_ = vmKiB > 0 && setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~TShortOfMemory()
    {
        if (capped_)
            setrlimit(RLIMIT_AS, &saved_);
    }
    TShortOfMemory(const TShortOfMemory &) = delete;
    TShortOfMemory &operator=(const TShortOfMemory &) = delete;
    bool Capped() const { return capped_; }

private:
    rlimit saved_{};
    bool capped_ = false;
};

} // namespace

Q_DECLARE_METATYPE(std::optional<XyzWic::TRect>)

class TXyzWicPictureTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadsAsTheProgram_data();
    void loadsAsTheProgram();
    void readsNoFurtherThanTheLimit_data();
    void readsNoFurtherThanTheLimit();
    void failingStreamIsAReadError();
    void probe_data();
    void probe();
    void copyPixels_data();
    void copyPixels();
};

void TXyzWicPictureTest::loadsAsTheProgram_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("result");

    const QByteArray picture = Picture(37, 21);
    QTest::newRow("odd width") << picture << Result::Ok;
    QTest::newRow("one pixel") << Picture(1, 1) << Result::Ok;
    QTest::newRow("past 64 KiB") << Picture(301, 299) << Result::Ok;
    QTest::newRow("truncated") << picture.left(picture.size() - 9) << Result::BadImage;
    QTest::newRow("a pixel, then 2 MiB more")
        << Picture(1, 1) + QByteArray(2 << 20, 'z') << Result::BadImage;
    QTest::newRow("no pixels") << Picture(0, 5) << Result::BadHeader;
    QTest::newRow("not XYZ") << QByteArray("GIF89a\1\0\1\0") << Result::BadHeader;
    QTest::newRow("shorter than a header") << QByteArray("XYZ1\1\0") << Result::BadHeader;
    QTest::newRow("empty") << QByteArray() << Result::BadHeader;
    QTest::newRow("past the pixel limit")
        << Header(65535, 65535) + QByteArray(64, '\0') << Result::SizeOutOfRange;
    QTest::newRow("corrupt stream") << Header(4, 4) + QByteArray(40, '\x55') << Result::BadImage;
    QTest::newRow("short palette")
        << Header(2, 2) + QByteArray::fromHex("78010100010000ff0000010001") << Result::BadImage;
    // Read with the address space capped: no room for the pixels.
    QTest::newRow("at the pixel limit, short of memory")
        << Header(8192, 8192) + QByteArray(64, '\0') << Result::OutOfMemory;
}

// Read in any pieces, told the right length, none, or a wrong one: the program's picture
// or its message, every time.
void TXyzWicPictureTest::loadsAsTheProgram()
{
    QFETCH(QByteArray, file);
    QFETCH(int, result);
    // Rows that expect E_OUTOFMEMORY are read with the address space capped.
    const bool capped = result == Result::OutOfMemory;
    TProgram program;
    {
        std::optional<TShortOfMemory> cap;
        if (capped)
            QVERIFY(cap.emplace().Capped());
        program = ProgramReads(file);
    }
    for (const int64_t piece : {int64_t(1), int64_t(4096), INT64_MAX}) {
        for (const int64_t told : {int64_t(file.size()), int64_t(-1), int64_t(0),
                                   int64_t(file.size()) / 2, int64_t(1) << 40}) {
            THostStream stream{file, piece};
            TLoaded loaded;
            {
                std::optional<TShortOfMemory> cap;
                if (capped)
                    QVERIFY(cap.emplace().Capped());
                loaded = Load(stream.Reader(), told);
            }
            const QByteArray where = QByteArray::number(piece) + "/" + QByteArray::number(told);
            QVERIFY2(loaded.result == result,
                     (where + ": " + QByteArray::number(uint32_t(loaded.result), 16)).constData());
            if (result == Result::Ok) {
                QVERIFY2(program.message.isEmpty(), program.message.constData());
                QCOMPARE(loaded.picture.format(), QImage::Format_Indexed8);
                QVERIFY2(loaded.picture == program.picture, where.constData());
                QVERIFY(loaded.message.isEmpty());
            } else {
                QVERIFY(loaded.picture.isNull());
                QVERIFY(!loaded.message.isEmpty());
                // The program fails with the same words; a picture without pixels is only
                // the modules' refusal (the window shows it empty). Short of memory, the
                // block for a stream that says it is long may be what is refused first:
                // the words for memory running out.
                if (capped &&
                    loaded.message == XyzFile::Message(std::make_exception_ptr(std::bad_alloc())))
                    QVERIFY2(told > file.size(), where.constData());
                else if (!program.message.isEmpty())
                    QVERIFY2(loaded.message == program.message,
                             (where + ": " + loaded.message).constData());
                else
                    QCOMPARE(loaded.message,
                             QByteArray("Invalid XYZ file: defective file header."));
            }
        }
    }
}

void TXyzWicPictureTest::readsNoFurtherThanTheLimit_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int64_t>("endless");
    QTest::addColumn<int64_t>("mostRead");
    QTest::addColumn<int>("result");

    const int64_t onePixel = XyzFile::MaxFileBytes(QSize(1, 1));
    QTest::newRow("a pixel's header over 64 MiB of zeros")
        << Header(1, 1) << (int64_t(64) << 20) << onePixel + 1 << Result::BadImage;
    QTest::newRow("a pixel's file over 64 MiB of zeros")
        << Picture(1, 1) << (int64_t(64) << 20) << onePixel + 1 << Result::BadImage;
    QTest::newRow("past the pixel limit: the header alone")
        << Header(8193, 8192) << (int64_t(1) << 30) << int64_t(8) << Result::SizeOutOfRange;
}

// A host's stream may be endless or lie about its length: reading stops one byte past the
// longest file the header's picture can have.
void TXyzWicPictureTest::readsNoFurtherThanTheLimit()
{
    QFETCH(QByteArray, head);
    QFETCH(int64_t, endless);
    QFETCH(int64_t, mostRead);
    QFETCH(int, result);
    for (const int64_t told : {int64_t(-1), int64_t(1) << 40}) {
        THostStream stream{head, int64_t(1) << 20};
        stream.endless = endless;
        const TLoaded loaded = Load(stream.Reader(), told);
        QCOMPARE(loaded.result, result);
        QCOMPARE(stream.given, mostRead);
        if (result == Result::BadImage)
            QCOMPARE(loaded.message, QByteArray("Invalid XYZ file: defective file length."));
    }
}

void TXyzWicPictureTest::failingStreamIsAReadError()
{
    const QByteArray file = Picture(20, 20);
    for (const int64_t failAt : {int64_t(0), int64_t(3), int64_t(8), int64_t(100)}) {
        THostStream stream{file, 7, failAt};
        const TLoaded loaded = Load(stream.Reader(), file.size());
        QCOMPARE(loaded.result, Result::StreamRead);
        QCOMPARE(loaded.message, QByteArray("Stream-Lesefehler."));
    }
    THostStream stream{file, 7, 3};
    QCOMPARE(Probe(stream.Reader()), Result::StreamRead);
}

void TXyzWicPictureTest::probe_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("result");
    QTest::newRow("a picture") << Picture(3, 2) << Result::Ok;
    QTest::newRow("a header alone") << Header(3, 2) << Result::Ok;
    QTest::newRow("not XYZ") << QByteArray("BM\0\0\0\0\0\0\0\0", 10) << Result::BadHeader;
    QTest::newRow("no pixels") << Header(3, 0) << Result::BadHeader;
    QTest::newRow("past the pixel limit") << Header(65535, 65535) << Result::SizeOutOfRange;
    QTest::newRow("short") << QByteArray("XYZ1") << Result::BadHeader;
}

void TXyzWicPictureTest::probe()
{
    QFETCH(QByteArray, file);
    QFETCH(int, result);
    THostStream stream{file, 3};
    QCOMPARE(Probe(stream.Reader()), result);
    QVERIFY(stream.given <= 8);
}

void TXyzWicPictureTest::copyPixels_data()
{
    QTest::addColumn<std::optional<TRect>>("rect");
    QTest::addColumn<uint32_t>("stride");
    QTest::addColumn<uint32_t>("bufferSize");
    QTest::addColumn<bool>("nullBuffer");
    QTest::addColumn<int>("result");

    // The picture is 9 x 5.
    const auto none = std::optional<TRect>();
    QTest::newRow("whole, packed") << none << 9u << 45u << false << Result::Ok;
    QTest::newRow("whole, padded rows, last row unpadded")
        << none << 12u << 57u << false << Result::Ok;
    QTest::newRow("inner rectangle")
        << std::optional(TRect{2, 1, 4, 3}) << 5u << 14u << false << Result::Ok;
    QTest::newRow("last pixel") << std::optional(TRect{8, 4, 1, 1}) << 1u << 1u << false
                                << Result::Ok;
    QTest::newRow("empty rectangle")
        << std::optional(TRect{3, 3, 0, 2}) << 0u << 0u << false << Result::Ok;
    QTest::newRow("one byte short") << none << 12u << 56u << false << Result::InsufficientBuffer;
    QTest::newRow("stride shorter than a row")
        << none << 8u << 1000u << false << Result::InvalidArgument;
    QTest::newRow("no buffer") << none << 9u << 45u << true << Result::InvalidArgument;
    QTest::newRow("past the right edge")
        << std::optional(TRect{6, 0, 4, 1}) << 4u << 4u << false << Result::InvalidArgument;
    QTest::newRow("past the bottom")
        << std::optional(TRect{0, 4, 1, 2}) << 1u << 2u << false << Result::InvalidArgument;
    QTest::newRow("left of the picture")
        << std::optional(TRect{-1, 0, 2, 1}) << 2u << 2u << false << Result::InvalidArgument;
    QTest::newRow("negative height")
        << std::optional(TRect{0, 2, 1, -1}) << 1u << 1u << false << Result::InvalidArgument;
    QTest::newRow("x + width overflows 32 bits") << std::optional(TRect{INT_MAX, 0, INT_MAX, 1})
                                                 << 1u << 1u << false << Result::InvalidArgument;
    QTest::newRow("stride x rows overflows 32 bits")
        << none << 0x40000000u << 0xffffffffu << false << Result::InsufficientBuffer;
}

// Rows land `stride` apart; nothing is written past a row's pixels or the buffer's end.
void TXyzWicPictureTest::copyPixels()
{
    QFETCH(std::optional<TRect>, rect);
    QFETCH(uint32_t, stride);
    QFETCH(uint32_t, bufferSize);
    QFETCH(bool, nullBuffer);
    QFETCH(int, result);
    const QImage picture = IndexedPicture(9, 5);
    constexpr uint8_t Untouched = 0xee;
    QByteArray buffer(qsizetype(std::min(bufferSize, 4096u)) + 16, char(Untouched));
    auto *bytes = reinterpret_cast<uint8_t *>(buffer.data());
    QCOMPARE(CopyPixels(picture, rect ? &*rect : nullptr, stride, bufferSize,
                        nullBuffer ? nullptr : bytes),
             result);
    const TRect area = rect.value_or(TRect{0, 0, 9, 5});
    for (qsizetype at = 0; at < buffer.size(); ++at) {
        const qsizetype row = stride ? at / stride : 0;
        const qsizetype column = stride ? at % stride : 0;
        const bool pixel =
            result == Result::Ok && stride && row < area.height && column < area.width;
        const uint8_t expected =
            pixel ? uint8_t(picture.pixelIndex(area.x + int(column), area.y + int(row)))
                  : Untouched;
        QVERIFY2(uint8_t(buffer[at]) == expected, qPrintable(QString::number(at)));
    }
}

QTEST_GUILESS_MAIN(TXyzWicPictureTest)
#include "tst_xyz_wic_picture.moc"
