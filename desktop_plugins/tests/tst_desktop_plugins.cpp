// The Qt image plugin and the GdkPixbuf loader against the program's own reader: every
// file gives the same pixels, or the same message, through each of them.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "exception.h"
#include "stream.h"
#include "xyz_file.h"
#include "xyz_image.h"
#include "xyz_test_pictures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <dlfcn.h>

#include <atomic>
#include <optional>

// The largest block asked of malloc or realloc, process-wide, while watched: Qt and the
// modules allocate through these, so what a module copies or sets aside shows here.
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);

namespace {

using namespace XyzTestPictures;

std::atomic<bool> watching{false};
std::atomic<size_t> largestBlock{0};

void NoteBlock(size_t size)
{
    if (!watching.load(std::memory_order_relaxed))
        return;
    size_t largest = largestBlock.load(std::memory_order_relaxed);
    while (size > largest && !largestBlock.compare_exchange_weak(largest, size))
        ;
}

// The largest block allocated while `run` runs.
template <typename Run>
size_t LargestBlockDuring(Run run)
{
    largestBlock = 0;
    watching = true;
    run();
    watching = false;
    return largestBlock;
}

} // namespace

extern "C" void *malloc(size_t size)
{
    NoteBlock(size);
    return __libc_malloc(size);
}

extern "C" void *realloc(void *block, size_t size)
{
    NoteBlock(size);
    return __libc_realloc(block, size);
}

namespace {

// What the program itself makes of the file: its pixels as RGB32, or its message.
struct TOutcome {
    QImage pixels;
    QByteArray message;
};

TOutcome ProgramReads(const QByteArray &bytes)
{
    TMemoryStream stream(bytes);
    TXYZImage picture;
    try {
        picture.LoadFromStream(stream);
    } catch (...) {
        return {{}, XyzFile::Message(std::current_exception())};
    }
    return {picture.Image().convertToFormat(QImage::Format_RGB32), {}};
}

// The GdkPixbuf loader, opened as GdkPixbuf opens it, driven through its table.
class TPixbufLoader {
public:
    TPixbufLoader()
    {
        handle_ = dlopen(QUILLANE_PIXBUF_LOADER, RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            qFatal("%s", dlerror());
        auto fillVtable =
            reinterpret_cast<void (*)(GdkPixbufModule *)>(dlsym(handle_, "fill_vtable"));
        auto fillInfo = reinterpret_cast<void (*)(GdkPixbufFormat *)>(dlsym(handle_, "fill_info"));
        if (!fillVtable || !fillInfo)
            qFatal("the loader lacks fill_vtable or fill_info");
        fillVtable(&module_);
        fillInfo(&info_);
    }
    const GdkPixbufFormat &Info() const { return info_; }

    struct TResult {
        QImage pixels; // RGB32
        QByteArray message;
        bool failedEarly = false; // load_increment refused
        bool prepared = false;
        bool sizeAsked = false;
    };

    // Feeds the file in pieces of `piece` bytes; `askNoPixels` answers the size with 0 x 0.
    TResult Load(const QByteArray &bytes, qsizetype piece, bool askNoPixels = false) const
    {
        TResult result;
        struct TCallbacks {
            TResult *result;
            bool askNoPixels;
        } callbacks{&result, askNoPixels};
        const auto size = [](gint *width, gint *height, gpointer data) {
            static_cast<TCallbacks *>(data)->result->sizeAsked = true;
            if (static_cast<TCallbacks *>(data)->askNoPixels)
                *width = *height = 0;
        };
        const auto prepared = [](GdkPixbuf *pixbuf, GdkPixbufAnimation *, gpointer data) {
            TResult *result = static_cast<TCallbacks *>(data)->result;
            result->prepared = true;
            const int width = gdk_pixbuf_get_width(pixbuf);
            const int height = gdk_pixbuf_get_height(pixbuf);
            QImage image(gdk_pixbuf_get_pixels(pixbuf), width, height,
                         gdk_pixbuf_get_rowstride(pixbuf), QImage::Format_RGB888);
            result->pixels = image.convertToFormat(QImage::Format_RGB32);
        };
        GError *error = nullptr;
        gpointer context = module_.begin_load(size, prepared, nullptr, &callbacks, &error);
        bool ok = context != nullptr;
        for (qsizetype at = 0; ok && at < bytes.size(); at += piece) {
            const qsizetype count = std::min(piece, bytes.size() - at);
            ok = module_.load_increment(context,
                                        reinterpret_cast<const guchar *>(bytes.constData() + at),
                                        guint(count), &error);
            result.failedEarly = !ok;
        }
        // GdkPixbuf stops the load whatever happened, with no error pending.
        GError *stopError = nullptr;
        if (!module_.stop_load(context, ok ? &error : &stopError))
            ok = false;
        if (stopError)
            g_error_free(stopError);
        if (error) {
            result.message = error->message;
            g_error_free(error);
        } else if (!ok) {
            result.message = "(failed without a message)";
        }
        return result;
    }

private:
    void *handle_ = nullptr;
    GdkPixbufModule module_ = {};
    GdkPixbufFormat info_ = {};
};

const TPixbufLoader &PixbufLoader()
{
    static const TPixbufLoader loader;
    return loader;
}

// A pipe's behaviour: the file arrives in pieces of `piece` bytes, the first at once and
// each later one only after a wait; once all has come, read reports the end.
class TTrickleDevice : public QIODevice {
public:
    TTrickleDevice(QByteArray bytes, qsizetype piece) : bytes_(std::move(bytes)), piece_(piece)
    {
        open(QIODevice::ReadOnly);
        Arrive();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return QIODevice::bytesAvailable() + ready_; }
    bool waitForReadyRead(int) override
    {
        if (ready_ > 0)
            return true;
        if (sent_ == bytes_.size())
            return false;
        QThread::usleep(100);
        Arrive();
        return true;
    }
    int Waits() const { return waits_; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (ready_ == 0 && sent_ == bytes_.size())
            return -1;
        const qsizetype count = qsizetype(std::min<qint64>(maxSize, ready_));
        std::copy_n(bytes_.constData() + sent_, count, data);
        sent_ += count;
        ready_ -= count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void Arrive()
    {
        ready_ = std::min(piece_, bytes_.size() - sent_);
        ++waits_;
    }

    QByteArray bytes_;
    qsizetype piece_;
    qsizetype sent_ = 0;
    qsizetype ready_ = 0;
    int waits_ = -1; // the first piece comes unasked
};

// The Qt plugin reading from a stream that trickles in, named by its format (there is
// nothing to tell it by before the first piece).
std::optional<QImage> QtReadsStream(const QByteArray &bytes, qsizetype piece,
                                    const QByteArray &message, int *waits = nullptr)
{
    TTrickleDevice stream(bytes, piece);
    QImageReader reader(&stream, "xyz");
    if (!message.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, message.constData());
    QImage image;
    const bool read = reader.read(&image);
    if (waits)
        *waits = stream.Waits();
    if (!read)
        return std::nullopt;
    return image.convertToFormat(QImage::Format_RGB32);
}

// The Qt plugin through QImageReader, told nothing of the format.
std::optional<QImage> QtReads(const QByteArray &bytes, const QByteArray &message)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!message.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, message.constData());
    QImage image;
    if (!reader.read(&image))
        return std::nullopt;
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TDesktopPluginsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void qtPluginIsFound();
    void sameAsProgram_data();
    void sameAsProgram();
    void qtReadsByExtensionAndSignature();
    void qtWritesWhatItReads();
    void pixbufLoaderDescribesXyz();
    void pixbufLoaderAnswersSizeOnly();
    void pixbufLoaderRefusesOverlongFileEarly();
    void qtReadsStreamAsItArrives_data();
    void qtReadsStreamAsItArrives();
    void refusedBeforeHeld_data();
    void refusedBeforeHeld();
    void pixbufLoaderReadsAHeaderFedAlone();
};

void TDesktopPluginsTest::qtPluginIsFound()
{
    QVERIFY(QImageReader::supportedImageFormats().contains("xyz"));
    QVERIFY(QImageReader::supportedMimeTypes().contains("image/x-quillane-xyz"));
    QVERIFY(QImageWriter::supportedImageFormats().contains("xyz"));
}

void TDesktopPluginsTest::sameAsProgram_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("message"); // empty when the file reads

    const QByteArray picture = Picture(37, 21);
    QTest::newRow("odd width") << picture << QByteArray();
    QTest::newRow("one pixel") << Picture(1, 1) << QByteArray();
    QTest::newRow("1 MiB, mapped") << Picture(1031, 1017) << QByteArray();
    QTest::newRow("truncated") << picture.left(picture.size() - 9)
                               << ProgramReads(picture.left(picture.size() - 9)).message;
    QTest::newRow("trailing byte") << picture + "x" << ProgramReads(picture + "x").message;
    QTest::newRow("no pixels") << Picture(0, 5)
                               << QByteArray("Invalid XYZ file: defective file header.");
    QTest::newRow("short palette")
        << Header(2, 2) + QByteArray::fromHex("78010100010000ff0000010001")
        << ProgramReads(Header(2, 2) + QByteArray::fromHex("78010100010000ff0000010001")).message;
    QTest::newRow("past the pixel limit")
        << Header(65535, 65535) + QByteArray(64, '\0')
        << QByteArray("La imagen es demasiado grande para cargarla (65535 x 65535 píxeles).");
    QTest::newRow("corrupt stream") << Header(4, 4) + QByteArray(40, '\x55')
                                    << ProgramReads(Header(4, 4) + QByteArray(40, '\x55')).message;
}

// The plugin and the loader read exactly what the program reads and fail with its words.
void TDesktopPluginsTest::sameAsProgram()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, message);
    const TOutcome program = ProgramReads(file);
    if (message.isEmpty())
        QVERIFY2(program.message.isEmpty(), program.message.constData());
    else if (!program.message.isEmpty())
        QCOMPARE(program.message, message);

    const std::optional<QImage> qt = QtReads(file, message);
    QCOMPARE(qt.has_value(), message.isEmpty());
    if (qt)
        QVERIFY(*qt == program.pixels);

    // In pieces as GdkPixbuf's loader object pushes a file, and whole as one.
    for (const qsizetype piece : {qsizetype(5), qsizetype(4096), file.size() + 1}) {
        const TPixbufLoader::TResult gdk = PixbufLoader().Load(file, piece);
        QCOMPARE(gdk.message, message);
        QCOMPARE(gdk.prepared, message.isEmpty());
        if (gdk.prepared)
            QVERIFY(gdk.pixels == program.pixels);
    }
}

void TDesktopPluginsTest::qtReadsByExtensionAndSignature()
{
    QTemporaryDir dir;
    const QByteArray file = Picture(6, 4);
    const QImage expected = ProgramReads(file).pixels;
    for (const QString &name : {QStringLiteral("a.xyz"), QStringLiteral("no-extension"),
                                QStringLiteral("misnamed.png")}) {
        QFile out(dir.filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();
        QImageReader reader(out.fileName());
        QCOMPARE(reader.format(), QByteArray("xyz"));
        QCOMPARE(reader.size(), QSize(6, 4));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(name + ": " + reader.errorString()));
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        QVERIFY(image.convertToFormat(QImage::Format_RGB32) == expected);
    }
}

void TDesktopPluginsTest::qtWritesWhatItReads()
{
    QImage image(9, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            image.setPixel(x, y, qRgb(x * 20, y * 40, 7));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "xyz");
    QVERIFY2(writer.write(image), qPrintable(writer.errorString()));
    QVERIFY(buffer.data().startsWith("XYZ1"));
    QVERIFY(ProgramReads(buffer.data()).pixels == image);
}

void TDesktopPluginsTest::pixbufLoaderDescribesXyz()
{
    const GdkPixbufFormat &info = PixbufLoader().Info();
    QCOMPARE(QByteArray(info.mime_types[0]), QByteArray("image/x-quillane-xyz"));
    QCOMPARE(QByteArray(info.extensions[0]), QByteArray("xyz"));
    QCOMPARE(QByteArray(info.signature[0].prefix), QByteArray("XYZ1"));
    QCOMPARE(info.signature[1].prefix, nullptr);
}

// gdk_pixbuf_get_file_info asks for the size alone by answering it with 0 x 0.
void TDesktopPluginsTest::pixbufLoaderAnswersSizeOnly()
{
    const TPixbufLoader::TResult result = PixbufLoader().Load(Picture(8, 8), 3, true);
    QCOMPARE(result.message, QByteArray());
    QVERIFY(!result.prepared);
}

// Bytes beyond what the header's picture can take are refused as they arrive, before the
// host has pushed (and the loader held) a huge file.
void TDesktopPluginsTest::pixbufLoaderRefusesOverlongFileEarly()
{
    const QByteArray file = Picture(2, 2) + QByteArray(2 << 20, '\0');
    const TPixbufLoader::TResult result = PixbufLoader().Load(file, 65536);
    QCOMPARE(result.message, QByteArray("Invalid XYZ file: defective file length."));
    QVERIFY(result.failedEarly);
}

void TDesktopPluginsTest::qtReadsStreamAsItArrives_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qsizetype>("piece");
    QTest::addColumn<QByteArray>("message"); // empty when the file reads
    const QByteArray picture = Picture(37, 21);
    QTest::newRow("header split, 5 bytes a time") << picture << qsizetype(5) << QByteArray();
    QTest::newRow("1 MiB, 4 KiB a time") << Picture(1031, 1017) << qsizetype(4096) << QByteArray();
    QTest::newRow("all at once") << picture << picture.size() << QByteArray();
    const QByteArray truncated = picture.left(picture.size() - 9);
    QTest::newRow("truncated") << truncated << qsizetype(64) << ProgramReads(truncated).message;
    QTest::newRow("longer than its picture can be")
        << Picture(2, 2) + QByteArray(2 << 20, '\0') << qsizetype(4096)
        << QByteArray("Invalid XYZ file: defective file length.");
}

// A stream whose bytes come in over time decodes whole, as the program reads the file.
void TDesktopPluginsTest::qtReadsStreamAsItArrives()
{
    QFETCH(QByteArray, file);
    QFETCH(qsizetype, piece);
    QFETCH(QByteArray, message);
    int waits = 0;
    const std::optional<QImage> qt = QtReadsStream(file, piece, message, &waits);
    QCOMPARE(qt.has_value(), message.isEmpty());
    if (qt)
        QVERIFY(*qt == ProgramReads(file).pixels);
    // Read as it came: every piece but the first was waited for.
    if (message.isEmpty())
        QCOMPARE(waits, int((file.size() + piece - 1) / piece) - 1);
}

// How a host hands the file over.
enum THost { GdkPixbufWhole, QtStream, QtKnownLength };

void TDesktopPluginsTest::refusedBeforeHeld_data()
{
    QTest::addColumn<int>("host");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<qsizetype>("bound"); // the largest block either may take
    const QByteArray overlong = Picture(2, 2) + QByteArray(8 << 20, '\0');
    const QByteArray length("Invalid XYZ file: defective file length.");
    QTest::newRow("GdkPixbuf, 8 MiB where 1 MiB fits, in one piece")
        << int(GdkPixbufWhole) << overlong << length << qsizetype(64 << 10);
    // Read up to one byte past the longest file, in a buffer that grows by doubling.
    QTest::newRow("Qt, 8 MiB where 1 MiB fits, streamed")
        << int(QtStream) << overlong << length << qsizetype(3 << 20);
    // The header allows 129 MiB; only what arrives is held, or what the file holds.
    const QByteArray announced = Header(8192, 8192) + QByteArray(1000, '\x55');
    QTest::newRow("Qt, 1 KiB of a stream announcing 8192 x 8192")
        << int(QtStream) << announced << ProgramReads(announced).message << qsizetype(1 << 20);
    QTest::newRow("Qt, a 1 KiB file announcing 8192 x 8192")
        << int(QtKnownLength) << announced << ProgramReads(announced).message << qsizetype(1 << 20);
}

// A file longer than its header allows is refused before a module copies it, and a stream
// or a file costs what it brings, not what its header announces.
void TDesktopPluginsTest::refusedBeforeHeld()
{
    QFETCH(int, host);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, message);
    QFETCH(qsizetype, bound);
    QVERIFY(!message.isEmpty());
    QByteArray got;
    const size_t largest = LargestBlockDuring([&] {
        if (host == GdkPixbufWhole) {
            const TPixbufLoader::TResult result = PixbufLoader().Load(file, file.size());
            QVERIFY(result.failedEarly);
            got = result.message;
        } else if (host == QtStream) {
            QVERIFY(!QtReadsStream(file, 4096, message));
            got = message;
        } else {
            QVERIFY(!QtReads(file, message));
            got = message;
        }
    });
    QCOMPARE(got, message);
    QVERIFY2(largest <= size_t(bound), qPrintable(QString::number(largest)));
}

// The host may push exactly the header as its first piece: it is read then, so that a
// foreign file is refused on that piece and the size is asked before any pixel arrives.
void TDesktopPluginsTest::pixbufLoaderReadsAHeaderFedAlone()
{
    const QByteArray foreign("NOT AXYZ", 8);
    const TPixbufLoader::TResult refused = PixbufLoader().Load(foreign, 8);
    QCOMPARE(refused.message, ProgramReads(foreign).message);
    QVERIFY(refused.failedEarly);

    const QByteArray picture = Picture(8, 8);
    const QByteArray header = picture.left(8);
    const TPixbufLoader::TResult sized = PixbufLoader().Load(header, 8, true);
    QCOMPARE(sized.message, QByteArray());
    QVERIFY(sized.sizeAsked);
}

QTEST_GUILESS_MAIN(TDesktopPluginsTest)
#include "tst_desktop_plugins.moc"
