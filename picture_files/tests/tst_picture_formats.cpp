// The registry and its extension rule, the loader's messages, and each kind's reading,
// size, drawing and transparency.

#include "bitmap.h"
#include "exception.h"
#include "fixtures.h"
#include "formats.h"
#include "icon.h"
#include "jpeg_image.h"
#include "messages.h"
#include "metafile.h"
#include "picture.h"
#include "platform.h"
#include "png_object.h"
#include "stream.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include <cstdlib>

using namespace Fixture;

namespace {

// qRgb sets the alpha to 255, so a comparison with one of these also demands an opaque pixel. Blue
// is the default background of drawn().
const QRgb Blue = qRgb(0, 0, 255);
const QRgb Red = qRgb(255, 0, 0);
const QRgb Green = qRgb(0, 255, 0);

// A 3 x 2 opaque RGB PNG: red, green, blue / white, black, red.
QByteArray smallPng()
{
    // The fields are the header, the palette, the tRNS data and the rows. Colour type 2 is RGB, so
    // a row of three 8-bit pixels takes nine bytes, and the two empty fields leave the palette and
    // transparency chunks out.
    return Png{ihdr(3, 2, 8, 2),
               {},
               {},
               {rgb(255, 0, 0) + rgb(0, 255, 0) + rgb(0, 0, 255),
                rgb(255, 255, 255) + rgb(0, 0, 0) + rgb(255, 0, 0)}}
        .bytes();
}

// Encoded with the same libjpeg the reader uses: with static Qt (the Windows build), Qt's
// own JPEG plugin would bring a second libjpeg whose symbols clash with it.
QByteArray jpegOf(const QImage &image)
{
    // RGB888 stores three bytes a pixel in the order R, G, B, which is what JCS_RGB with three
    // components reads below.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // With a null buffer and a zero length, jpeg_mem_dest allocates and grows the buffer itself.
    // Both variables hold the final result once jpeg_finish_compress has run, and the buffer is
    // then the caller's to free.
    unsigned char *out = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &out, &length);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that has to be set first; the quality call then
    // replaces the quantisation tables set up here.
    jpeg_set_defaults(&cinfo);
    // Even at 95 the result is lossy, so tests that decode these files compare with a tolerance
    // rather than for equality.
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop. Going row
    // by row also steps over the padding QImage may put at the end of a line.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // QByteArray copies the data here, so libjpeg's buffer can be freed before returning.
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(length));
    std::free(out);
    return bytes;
}

// A JPEG of 16 x 16 patches of the given inks (C, M, Y, K, 255 = full ink) side by side,
// stored as `space` (CMYK or YCCK). With `adobe`, the way Adobe writes: the marker and
// every value inverted; without, plain values and no marker.
QByteArray cmykJpeg(const QList<std::array<int, 4>> &inks, J_COLOR_SPACE space, bool adobe)
{
    // A 16 x 16 patch covers whole coding blocks even where YCCK halves the chroma resolution, so
    // two inks do not share a block. Five inks give a picture 80 x 16.
    const int w = 16 * int(inks.size()), h = 16;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // This comes after jpeg_set_defaults, which picks a stored colour space of its own, and before
    // the marker flag is set, because jpeg_set_colorspace sets that flag too and would overwrite
    // the choice.
    jpeg_set_colorspace(&cinfo, space);
    cinfo.write_Adobe_marker = adobe;
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The patches do not change from top to bottom, so one row is built and written h times. x /
    // 16 picks the ink: x = 40 falls in patch 2. With `adobe`, full ink (255) is stored as 0.
    std::vector<JSAMPLE> row(size_t(w) * 4);
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
            row[size_t(x) * 4 + c] = JSAMPLE(adobe ? 255 - inks[x / 16][c] : inks[x / 16][c]);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    free(out);
    return bytes;
}

QImage solid(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Draws the graphic into `rect` over a target filled with `background`.
QImage drawn(TGraphic &graphic, QSize size, QRect rect, QRgb background = Blue)
{
    // A premultiplied target holds the blended result directly. A whole image compared with it
    // must first be converted to this format, since QImage treats images of different formats as
    // unequal.
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    target.fill(background);
    // The painter is declared after the target, so if Draw raises, unwinding ends the painter
    // before the image it paints on is destroyed. Tests that expect a failure while drawing rely
    // on the exception passing through here.
    QPainter painter(&target);
    graphic.Draw(painter, rect);
    painter.end();
    return target;
}

// Loads a kind directly from memory, without a file name or the registry's choice by extension.
// The stream is gone when this returns, so a kind that decodes later, as TJPEGImage does at its
// first draw, must hold on to the data it needs. A failure passes to the caller, and the
// unique_ptr frees the half-loaded graphic.
template <typename Kind>
std::unique_ptr<Kind> loaded(const QByteArray &bytes)
{
    auto graphic = std::make_unique<Kind>();
    TMemoryStream stream(bytes);
    graphic->LoadFromStream(stream);
    return graphic;
}

// Turns the outcome of an action into text a test can compare. An action that succeeds yields a
// marker string, so a missing failure shows up as a readable mismatch. Exceptions of other types
// are not caught and reach the test framework.
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("<no failure>");
}

// The factory shared by the three fake kinds below. They differ in name and ancestry, but each
// creates a real TBitmap.
std::unique_ptr<TGraphic> makeBitmap()
{
    return std::make_unique<TBitmap>();
}
// The fields are the kind's name, its parent kind and its factory. The registry tests compare
// kinds by address, so these objects must outlive the entries that refer to them.
const TGraphicClass BitmapImpostor = {"BitmapImpostor", nullptr, makeBitmap};
const TGraphicClass FakeBase = {"FakeBase", nullptr, makeBitmap};
// The parent pointer is what lets unregistering FakeBase take this kind along.
const TGraphicClass FakeDerived = {"FakeDerived", &FakeBase, makeBitmap};

} // namespace

// Qt Test builds one object and runs its private slots in the order declared; a slot ending in
// _data supplies the rows for the slot of the same name. The registration and the temporary folder
// are therefore shared by all tests: a test that adds to the registry must remove its entries
// again, and a file written by one test is still there for the next. Most tests go through
// TPicture to check the choice by extension or through loaded() to check one kind alone.
class TestPictureFormats : public QObject {
    Q_OBJECT

    TFormatsRegistration registration_;
    // The folder and its contents are deleted with the test object, after the last test.
    QTemporaryDir dir_;

    // Writes a file into the temporary folder and returns its path, replacing a file of the same
    // name. Missing folders on the way are created first, which a name such as my.pics/image
    // needs. The QFile closes on return, so the data is on disk before the caller opens the path.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // A QVERIFY here would return from this helper alone and let the test go on without its
        // file; qFatal stops the run.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(bytes);
        return path;
    }

private Q_SLOTS:
    void registryHoldsTheEntriesInOrder()
    {
        struct Expected {
            const char *extension, *description;
            const TGraphicClass *cls;
        };
        const Expected expected[] = {
            {"wmf", "Metadateien", &TMetafile::Class},
            {"emf", "Erweiterte Metadateien", &TMetafile::Class},
            {"ico", "Symbole", &TIcon::Class},
            {"bmp", "Bitmaps", &TBitmap::Class},
            {"png", "Portable Network Graphics", &TPNGObject::Class},
            {"jpeg", "JPEG-Grafikdatei", &TJPEGImage::Class},
            {"jpg", "JPEG-Grafikdatei", &TJPEGImage::Class},
        };
        const auto &entries = TFileFormatsList::Instance().Entries();
        // Entries beyond the expected ones are allowed, because a further codec may have
        // registered itself; the loop at the end checks what they are.
        QVERIFY(entries.size() >= std::size(expected));
        for (size_t i = 0; i < std::size(expected); ++i) {
            QCOMPARE(entries[i].extension, QLatin1String(expected[i].extension));
            QCOMPARE(entries[i].description, QString::fromUtf8(expected[i].description));
            // This compares addresses: an entry must refer to the very class object of its kind,
            // not to an equal copy.
            QCOMPARE(entries[i].graphicClass, expected[i].cls);
        }
        // The XYZ codec registers the last entry.
        for (size_t i = std::size(expected); i < entries.size(); ++i)
            QCOMPARE(entries[i].extension, QStringLiteral("xyz"));
    }

    void registrationLowerCasesAndUnregisteringTakesDerivedKinds()
    {
        // The count is taken before anything is added, so the check at the end holds however many
        // codecs are registered.
        const size_t before = TFileFormatsList::Instance().Entries().size();
        TPicture::RegisterFileFormat(QStringLiteral("FaKe"), QStringLiteral("base"), FakeBase);
        TPicture::RegisterFileFormat(QStringLiteral("fake2"), QStringLiteral("derived"),
                                     FakeDerived);
        QCOMPARE(TFileFormatsList::Instance().Entries().back().extension, QStringLiteral("fake2"));
        // The entry was registered as FaKe and is looked up as FAKE: case plays no part on either
        // side.
        QCOMPARE(TFileFormatsList::Instance().FindExt(QStringLiteral("FAKE")), &FakeBase);
        // Removing the base removes two entries, its own and that of FakeDerived, whose parent is
        // FakeBase. That brings the count back to where it started.
        TPicture::UnregisterGraphicClass(FakeBase);
        QCOMPARE(TFileFormatsList::Instance().Entries().size(), before);
        QVERIFY(!TFileFormatsList::Instance().FindExt(QStringLiteral("fake2")));
    }

    void laterEntryForAnExtensionWins()
    {
        // The content is a valid PNG, so the message tells which kind tried to read it:
        // InvalidBitmap can come from the impostor's TBitmap but not from the PNG reader.
        const QString path = write(QStringLiteral("later.png"), smallPng());
        TPicture::RegisterFileFormat(QStringLiteral("png"), QStringLiteral("impostor"),
                                     BitmapImpostor);
        TPicture picture;
        const QString message = failureOf([&] { picture.LoadFromFile(path); });
        // The impostor goes before the first check, because a failing QCOMPARE leaves the slot at
        // once and would leave later tests with a false PNG entry.
        TPicture::UnregisterGraphicClass(BitmapImpostor);
        QCOMPARE(message, Messages::InvalidBitmap);
        // The same file now loads as a PNG, which shows that the later entry hid the original one
        // and did not replace it.
        picture.LoadFromFile(path);
        QCOMPARE(picture.Graphic()->ClassType().name, "TPNGObject");
    }

    void extensionRule_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected"); // kind loaded, or the message
        // The message has a place for the extension. It is filled with the text as written in the
        // name, without the dot, and with nothing when there is no extension.
        const QString unsupported = Messages::UnsupportedExtension;
        QTest::newRow("upper-case extension") << "photo.PNG"
                                              << "TPNGObject";
        QTest::newRow("mixed-case extension") << "photo.Png"
                                              << "TPNGObject";
        QTest::newRow("two dots: the last counts") << "archive.tar.png"
                                                   << "TPNGObject";
        QTest::newRow("unregistered, as written") << "notes.txt" << unsupported.arg("txt");
        QTest::newRow("unregistered, upper case kept") << "NOTES.TXT" << unsupported.arg("TXT");
        QTest::newRow("no dot") << "image" << unsupported.arg("");
        // The dot belongs to the folder, so the search for an extension has to stop at the path
        // separator.
        QTest::newRow("dot only in a folder name") << "my.pics/image" << unsupported.arg("");
        QTest::newRow("trailing dot") << "image." << unsupported.arg("");
    }

    void extensionRule()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        // Every row gets the same valid PNG, so the name alone decides the outcome.
        const QString path = write(fileName, smallPng());
        TPicture picture;
        const QString message = failureOf([&] { picture.LoadFromFile(path); });
        // One column covers both outcomes: the kind's name if a graphic was loaded, otherwise the
        // message. An unexpected failure therefore appears as its message in the test output.
        QCOMPARE(picture.Graphic() ? QString::fromLatin1(picture.Graphic()->ClassType().name)
                                   : message,
                 expected);
    }

    // These names are given to FileExtension as plain text and no file is made, so Windows paths
    // can be checked on any platform.
    void extensionOfWindowsNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("extension");
        QTest::newRow("drive and folders") << R"(C:\pics\photo.Png)"
                                           << "Png";
        QTest::newRow("dot in a Windows folder") << R"(C:\my.pics\image)"
                                                 << "";
        // A colon ends the search just as a slash does: the last dot stands before it, so `image`
        // has no extension.
        QTest::newRow("dot before a drive colon") << "a.b:image"
                                                  << "";
    }

    void extensionOfWindowsNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, extension);
        QCOMPARE(TPicture::FileExtension(fileName), extension);
    }

    void contentChecks_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // In the first rows the content is sound but of another kind than the extension says. The
        // extension picks the reader, and that reader's own message is expected; the content is
        // not used to find a better one.
        QTest::newRow("PNG named .bmp") << "png.bmp" << smallPng() << Messages::InvalidBitmap;
        QTest::newRow("JPEG named .png")
            << "jpeg.png" << jpegOf(solid(4, 4, Red)) << Messages::PNGInvalidHeader;
        QTest::newRow("XYZ named .png")
            << "xyz.png" << QByteArray("XYZ1\x02\x00\x02\x00", 8) + QByteArray(40, 'x')
            << Messages::PNGInvalidHeader;
        // The signature is right, so the failure is the data running out and not a wrong kind of
        // file. The length is given explicitly because the literal contains a zero byte.
        QTest::newRow("bitmap shorter than its header")
            << "short.bmp" << QByteArray("BM\x10\0", 4) << Messages::StreamReadError;
        // Eight rows of 24 bytes need 192 bytes of pixels, more than the 80 bytes kept for the
        // whole file.
        QTest::newRow("bitmap pixels cut short")
            << "cut.bmp" << bmp24(solid(8, 8, Red)).left(80) << Messages::StreamReadError;
        QTest::newRow("bitmap with unknown depth")
            << "depth.bmp" << bmp(2, 2, 7, {}, QByteArray(16, '\0')) << Messages::InvalidBitmap;
        // The second argument is the type in the icon header, where 1 means icon and 2 means
        // cursor. The image inside is valid, so the type alone causes the refusal.
        QTest::newRow("icon of type 2 (cursor)")
            << "cursor.ico" << ico({icon32(2, 2, Red, [](int, int) { return false; })}, 2)
            << Messages::InvalidIcon;
        // The six header bytes announce two images. Their directory entries take 16 bytes each, 32
        // in all, and 20 follow.
        QTest::newRow("icon shorter than its directory")
            << "short.ico" << QByteArray("\0\0\1\0\2\0", 6) + QByteArray(20, '\0')
            << Messages::StreamReadError;
        QTest::newRow("metafile (refused for now)")
            << "any.wmf" << QByteArray(64, 'w') << Messages::InvalidMetafile;
        // JPEG failures carry libjpeg's own error code in the message, so the expected text is
        // built from the constants in jerror.h.
        QTest::newRow("JPEG that is not one")
            << "text.jpg" << QByteArray("hello, world") << Messages::JpegError.arg(JERR_NO_SOI);
        QTest::newRow("empty JPEG")
            << "empty.jpeg" << QByteArray() << Messages::JpegError.arg(JERR_INPUT_EMPTY);
        // The file also lacks nearly all its pixels, yet the size is what must be reported. The
        // check therefore has to come before any pixels are read or memory is taken for them: at
        // four bytes a pixel this picture would need 40 GB.
        QTest::newRow("bitmap announcing 100000 x 100000")
            << "huge.bmp" << bmp(100000, 100000, 24, {}, QByteArray(64, '\0'))
            << Messages::ImageTooLarge.arg(100000).arg(100000);
    }

    void contentChecks()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString path = write(fileName, bytes);
        TPicture picture;
        QCOMPARE(failureOf([&] { picture.LoadFromFile(path); }), message);
        // A picture that held nothing before the failed load must still hold nothing, not a
        // half-read graphic.
        QVERIFY(!picture.Graphic());
    }

    void missingFileNamesTheFileAndTheReason()
    {
        const QString path = dir_.filePath(QStringLiteral("absent.bmp"));
        TPicture picture;
        QCOMPARE(failureOf([&] { picture.LoadFromFile(path); }),
                 Messages::CannotOpenFile.arg(path, QStringLiteral("No such file or directory")));
    }

    // A disk that fails while a file is read is a read error, never a malformed file:
    // /proc/self/mem opens but fails its first read (nothing is mapped at address 0).
    void aFailingReadIsAReadError_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("XYZ") << "failing.xyz";
        QTest::newRow("icon") << "failing.ico";
    }

    void aFailingReadIsAReadError()
    {
        QFETCH(QString, name);
#ifndef Q_OS_LINUX
        // QSKIP leaves the slot, so on other systems the code below is compiled but does not run.
        QSKIP("the failing file is Linux's /proc/self/mem, reached through a symbolic link");
#endif
        QString reason;
        // The test first checks its own premise with the platform functions: the file must open,
        // and its first read must return -1. Otherwise a pass or failure below would say nothing
        // about the loaders.
        const Platform::FileHandle mem =
            Platform::OpenFile(QStringLiteral("/proc/self/mem"), false, &reason);
        if (mem == Platform::NoFile)
            QSKIP("no /proc/self/mem here");
        char byte = 0;
        QCOMPARE(Platform::ReadFile(mem, &byte, 1), int64_t(-1));
        Platform::CloseFile(mem);

        // The link gives the failing file a name whose extension selects the reader under test.
        // The names differ from row to row because a link cannot be created over an existing one.
        const QString path = dir_.filePath(name);
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path));
        TPicture picture;
        QCOMPARE(failureOf([&] { picture.LoadFromFile(path); }), Messages::StreamReadError);
    }

    void emptyBitmapLoadsAsZeroByZero()
    {
        TPicture picture;
        // A file of zero bytes is a valid bitmap of no size. An empty JPEG, by contrast, is
        // refused in the content checks.
        picture.LoadFromFile(write(QStringLiteral("empty.bmp"), {}));
        QVERIFY(picture.Graphic());
        QCOMPARE(picture.Width(), 0);
        QCOMPARE(picture.Height(), 0);
        drawn(*picture.Graphic(), {4, 4}, {0, 0, 4, 4}); // draws nothing, raises nothing
    }

    void failedLoadKeepsThePreviousImage()
    {
        TPicture picture;
        int changes = 0;
        // Counts the change notifications: the successful load must cause one and the failed ones
        // none.
        picture.OnChange = [&] { ++changes; };
        picture.LoadFromFile(write(QStringLiteral("good.png"), smallPng()));
        // The pointer is kept so that the checks below can tell the same graphic object from an
        // equal one loaded anew.
        TGraphic *before = picture.Graphic();
        QCOMPARE(changes, 1);
        // The names cover two ways to fail: .txt is refused for its extension, while the other
        // three reach a reader that cannot use the content. The absent file after the loop adds a
        // third, failing when it is opened.
        for (const QString &bad : {QStringLiteral("bad.bmp"), QStringLiteral("bad.png"),
                                   QStringLiteral("bad.ico"), QStringLiteral("bad.txt")}) {
            QVERIFY(failureOf([&] { picture.LoadFromFile(write(bad, "garbage")); }) !=
                    "<no failure>");
            QCOMPARE(picture.Graphic(), before);
        }
        QVERIFY(failureOf([&] { picture.LoadFromFile(dir_.filePath("absent.png")); }) !=
                "<no failure>");
        QCOMPARE(picture.Graphic(), before);
        QCOMPARE(changes, 1);
        QCOMPARE(picture.Width(), 3);
    }

    // Rows are read a block at a time straight into their lines and widened there:
    // pictures of several blocks, widths leaving 0 to 3 pixels after the last group of
    // four, both row orders, from memory and from a file (long rows read scattered, short
    // ones read together and copied out), and 32-bit alpha bytes that must not make a
    // BMP see-through.
    void bitmapsReadInBlocks_data()
    {
        QTest::addColumn<int>("bitsPerPixel");
        QTest::addColumn<bool>("topDown");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("fromFile");
        // Eight combinations at width 1501, which leaves one pixel after the last group of four.
        for (const int bits : {24, 32})
            for (const bool topDown : {false, true})
                for (const bool fromFile : {false, true})
                    QTest::addRow("%d bits, %s, %s", bits, topDown ? "top-down" : "bottom-up",
                                  fromFile ? "file" : "memory")
                        << bits << topDown << 1501 << fromFile;
        // Small widths cover each remainder twice. They also vary the padding: one pixel takes 3
        // bytes and is padded to 4, two take 6 and are padded to 8, four take 12 and need none.
        for (const int width : {1, 2, 3, 4, 5, 6, 7, 8})
            QTest::addRow("24 bits, %d wide", width) << 24 << false << width << true;
    }

    void bitmapsReadInBlocks()
    {
        QFETCH(int, bitsPerPixel);
        QFETCH(bool, topDown);
        QFETCH(int, width);
        QFETCH(bool, fromFile);
        // With 58 rows a block, 300 rows make five full blocks and a last one of 10 rows.
        const int w = width, h = 300; // 1501 wide, 24-bit: 58 rows a block, the last partial
        QImage source(w, h, QImage::Format_RGB32);
        quint32 noise = 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A fixed generator gives the same noise in each run, and the unsigned product
                // simply wraps around. Noise makes a row or pixel put in the wrong place show. The
                // shift drops the low bits, which repeat quickly in such a generator, and leaves
                // 24 bits of colour under an opaque alpha.
                noise = noise * 1103515245u + 12345u;
                source.setPixel(x, y, 0xff000000u | (noise >> 8));
            }
        const int bytesPerPixel = bitsPerPixel / 8;
        // BMP rows are padded to a multiple of four bytes: 1501 pixels of 3 bytes are 4503 bytes,
        // so a stored row takes 4504.
        const int stride = (w * bytesPerPixel + 3) & ~3;
        QByteArray pixels;
        for (int i = 0; i < h; ++i) {
            // i counts rows as stored, y as seen. In a bottom-up file the first stored row is the
            // lowest one, y = 299.
            const int y = topDown ? i : h - 1 - i;
            QByteArray row(stride, '\0');
            for (int x = 0; x < w; ++x) {
                const QRgb c = source.pixel(x, y);
                char *p = row.data() + x * bytesPerPixel;
                // BMP stores a pixel as blue, green, red.
                p[0] = char(qBlue(c));
                p[1] = char(qGreen(c));
                p[2] = char(qRed(c));
                if (bytesPerPixel == 4)
                    p[3] = char((x * 7 + y) & 0xff); // any alpha byte, 0 among them
            }
            pixels += row;
        }
        // A negative height is how a BMP says that its rows run from top to bottom.
        const QByteArray file = bmp(w, topDown ? -h : h, bitsPerPixel, {}, pixels);
        auto bitmap = std::make_unique<TBitmap>();
        if (fromFile) {
            // The stream closes at the end of this block, before the image is looked at, so the
            // bitmap may not depend on it after loading.
            TFileStream stream(write(QStringLiteral("blocks.bmp"), file),
                               TFileStream::Mode::OpenRead);
            bitmap->LoadFromStream(stream);
        } else {
            bitmap = loaded<TBitmap>(file);
        }
        // RGB32 has no alpha channel, so QPainter cannot take the file's fourth byte for
        // transparency.
        QCOMPARE(bitmap->Image().format(), QImage::Format_RGB32);
        QCOMPARE(bitmap->Image(), source);
        // Drawn over blue, a pixel taken for see-through would let the background in. The source
        // is converted because the two formats must match for the comparison.
        QCOMPARE(drawn(*bitmap, {w, h}, {0, 0, w, h}),
                 source.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // Bitmaps: each layout decodes to the same pixels.
    void bitmapLayouts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("bitsPerPixel");
        // The expected picture, 4 x 2: top row red, green, blue, white; bottom row black.
        const QByteArray palette =
            le32(0) + le32(0xff0000) + le32(0x00ff00) + le32(0x0000ff) + le32(0xffffff);
        // The black bottom row comes first as 12 zero bytes. The top row follows in blue, green,
        // red order, so the bytes 0, 0, 255 are red. Four pixels fill 12 bytes and need no
        // padding.
        QTest::newRow("24 bits, bottom-up")
            << bmp(4, 2, 24, {},
                   QByteArray(12, '\0') + QByteArray("\0\0\xff\0\xff\0\xff\0\0\xff\xff\xff", 12))
            << 24;
        QTest::newRow("8 bits, top-down")
            << bmp(4, -2, 8, palette, QByteArray("\1\2\3\4\0\0\0\0", 8)) << 8;
        // The high half of a byte is the left pixel: 0x12 0x34 gives the indices 1, 2, 3, 4. Two
        // more bytes pad each row to four.
        QTest::newRow("4 bits") << bmp(4, 2, 4, palette, QByteArray("\0\0\0\0\x12\x34\0\0", 8))
                                << 4;
        // The pairs read: 4 0, four pixels of index 0 for the bottom row; 0 0, end of line; 0 4,
        // four literal indices 1 2 3 4; 0 1, end of bitmap. The last argument, 1, is the
        // compression code for RLE8.
        QTest::newRow("RLE8 with end of line and end of bitmap")
            << bmp(4, 2, 8, palette, QByteArray("\4\0\0\0\0\4\1\2\3\4\0\1", 12), 1) << 8;
        // A run in RLE4 alternates between the two halves of its byte: 2 0x12 gives indices 1 and
        // 2, then 2 0x34 gives 3 and 4.
        QTest::newRow("RLE4 runs")
            << bmp(4, 2, 4, palette, QByteArray("\4\0\0\0\2\x12\2\x34\0\1", 10), 2) << 4;
        // The masks give red 5 bits, green 6 and blue 5. Full values must widen to 255: red stored
        // as 31 under the mask 0xf800 has to come out as pure red.
        const QByteArray masks = le32(0xf800) + le32(0x07e0) + le32(0x001f);
        QTest::newRow("16 bits, 565 bit fields")
            << bmp(4, 2, 16, masks,
                   QByteArray(8, '\0') + le16(0xf800) + le16(0x07e0) + le16(0x001f) + le16(0xffff),
                   3)
            << 16;
        QTest::newRow("32 bits, alpha bytes ignored")
            << bmp(4, 2, 32, {},
                   QByteArray(16, '\0') + le32(0x00ff0000) + le32(0x1200ff00) + le32(0x000000ff) +
                       le32(0x00ffffff))
            << 32;
    }

    void bitmapLayouts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, bitsPerPixel);
        auto bitmap = loaded<TBitmap>(bytes);
        // BitsPerPixel reports the depth stored in the file, whatever format the pixels are
        // decoded to.
        QCOMPARE(bitmap->BitsPerPixel(), bitsPerPixel);
        QCOMPARE(QSize(bitmap->Width(), bitmap->Height()), QSize(4, 2));
        const QImage image = drawn(*bitmap, {4, 2}, {0, 0, 4, 2});
        const QRgb expected[2][4] = {{Red, Green, Blue, qRgb(255, 255, 255)},
                                     {qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(0, 0, 0)}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                QCOMPARE(image.pixel(x, y), expected[y][x]);
    }

    void bitmapKeysOutItsBottomLeftColourWhenTransparent()
    {
        // 2 x 2: top green, red; bottom red (the key), blue. The top-left corner differs
        // from the bottom-left one, so a key taken from the wrong corner shows. Drawn at
        // twice its size.
        QImage source(2, 2, QImage::Format_RGB32);
        source.setPixel(0, 0, Green);
        source.setPixel(1, 0, Red);
        source.setPixel(0, 1, Red);
        source.setPixel(1, 1, Blue);
        // The key is the pixel at (0, 1), which is red. At double size each source pixel covers a
        // 2 x 2 square: the red at (1, 0) becomes columns 2 to 3 of rows 0 to 1, and the key pixel
        // becomes columns 0 to 1 of rows 2 to 3.
        auto bitmap = loaded<TBitmap>(bmp24(source));
        // The background is a colour the picture does not contain, so a pixel showing it has been
        // left out of the drawing.
        const QRgb back = qRgb(9, 9, 9);

        QImage whole = drawn(*bitmap, {4, 4}, {0, 0, 4, 4}, back);
        QCOMPARE(whole.pixel(2, 0), Red);
        QCOMPARE(whole.pixel(1, 3), Red);

        bitmap->SetTransparent(true);
        QImage keyed = drawn(*bitmap, {4, 4}, {0, 0, 4, 4}, back);
        for (QPoint p : {QPoint(2, 0), QPoint(3, 1), QPoint(0, 2), QPoint(1, 3)})
            QCOMPARE(keyed.pixel(p), back); // every red pixel, scaled with the image
        // Pixels next to a keyed square keep their exact colour, so neither keying nor scaling may
        // mix neighbours.
        QCOMPARE(keyed.pixel(0, 0), Green);
        QCOMPARE(keyed.pixel(1, 1), Green);
        QCOMPARE(keyed.pixel(3, 3), Blue);

        // Switching transparency off must bring the red back, so keying may not destroy the loaded
        // pixels.
        bitmap->SetTransparent(false);
        QCOMPARE(drawn(*bitmap, {4, 4}, {0, 0, 4, 4}, back).pixel(2, 0), Red);
    }

    // Run-length bitmaps whose deltas skip pixels and rows: the skipped pixels keep
    // index 0 (black here) and the pixels after a delta land where it points.
    void bitmapRunLengthDeltas_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray palette =
            le32(0) + le32(0xff0000) + le32(0x00ff00) + le32(0x0000ff) + le32(0xffffff);
        // 4 x 3, rows stored bottom-up: one red pixel at the bottom-left; a delta of
        // (2, 1) to the middle row's last pixel, green; end of line; two white pixels
        // at the top-left; end of bitmap.
        QTest::newRow("RLE8") << bmp(4, 3, 8, palette,
                                     QByteArray("\1\1"
                                                "\0\2\2\1"
                                                "\1\2"
                                                "\0\0"
                                                "\2\4"
                                                "\0\1",
                                                12),
                                     1);
        // The same picture in half bytes: a run of one takes the high half of its byte, so 1 0x10
        // is one red pixel and 1 0x20 one green. After the first pixel the position is x = 1 in
        // the bottom row; the delta (2, 1) moves it to x = 3 in the row above.
        QTest::newRow("RLE4") << bmp(4, 3, 4, palette,
                                     QByteArray("\1\x10"
                                                "\0\2\2\1"
                                                "\1\x20"
                                                "\0\0"
                                                "\2\x44"
                                                "\0\1",
                                                12),
                                     2);
    }

    void bitmapRunLengthDeltas()
    {
        QFETCH(QByteArray, bytes);
        auto bitmap = loaded<TBitmap>(bytes);
        QCOMPARE(QSize(bitmap->Width(), bitmap->Height()), QSize(4, 3));
        // The target starts out blue, so a skipped pixel that was left unpainted would show as
        // blue rather than as the black of index 0.
        const QImage image = drawn(*bitmap, {4, 3}, {0, 0, 4, 3});
        const QRgb K = qRgb(0, 0, 0), W = qRgb(255, 255, 255);
        // Rows are listed as seen, from the top, while the file stores them from the bottom: the
        // red pixel written first is in the last row here.
        const QRgb expected[3][4] = {{W, W, K, K}, {K, K, K, Green}, {Red, K, K, K}};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                QVERIFY2(image.pixel(x, y) == expected[y][x],
                         qPrintable(QStringLiteral("pixel (%1, %2) is %3")
                                        .arg(x)
                                        .arg(y)
                                        .arg(image.pixel(x, y), 8, 16)));
    }

    void oneBitBitmapKeysOutWhite()
    {
        // Black bottom-left pixel, white elsewhere: white is the key all the same.
        const QByteArray palette = le32(0) + le32(0xffffff);
        // The leftmost pixel is the highest bit: 0x40 is 01 followed by zeros, so index 0 (black)
        // and then index 1 (white). Three zero bytes pad the row to four.
        auto bitmap = loaded<TBitmap>(bmp(2, 1, 1, palette, QByteArray("\x40\0\0\0", 4)));
        // Keying by the bottom-left pixel, as deeper bitmaps do, would remove the black one; a
        // one-bit bitmap does not follow that rule.
        bitmap->SetTransparent(true);
        const QImage image = drawn(*bitmap, {2, 1}, {0, 0, 2, 1}, Blue);
        QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(1, 0), Blue);
    }

    void iconPicksNearest32WithMostColours()
    {
        // The function tells which pixels the mask makes see-through, here none.
        auto none = [](int, int) { return false; };
        IconImage small = icon32(16, 16, Red, none);
        IconImage best = icon32(32, 32, Green, none);
        IconImage fewer = best;
        fewer.bpp = 8; // directory claims fewer colours
        IconImage large = icon32(48, 48, Blue, none);
        // The 32-pixel images stand between a smaller and a larger one, so taking the first entry,
        // the last or the largest would give the wrong size.
        auto icon = loaded<TIcon>(ico({small, fewer, best, large}));
        QCOMPARE(QSize(icon->Width(), icon->Height()), QSize(32, 32));
        QCOMPARE(icon->Image().pixel(5, 5), Green);
    }

    void iconDrawsAtItsOwnSizeWithItsMask()
    {
        auto diagonal = [](int x, int y) { return x == y; };
        auto icon = loaded<TIcon>(ico({icon32(8, 8, Red, diagonal)}));
        icon->SetTransparent(false); // ignored
        // An icon reports itself transparent whatever was set, because its mask belongs to the
        // image.
        QVERIFY(icon->GetTransparent());
        // The target rectangle is 50 x 50, but the icon keeps its 8 x 8 and fills columns and rows
        // 10 to 17. Target pixel (11, 10) is the icon's (1, 0), and (12, 12) is its (2, 2), which
        // is on the masked diagonal.
        const QImage image = drawn(*icon, {64, 64}, {10, 10, 50, 50}, Blue);
        QCOMPARE(image.pixel(11, 10), Red);
        QCOMPARE(image.pixel(17, 16), Red);
        QCOMPARE(image.pixel(12, 12), Blue); // masked
        QCOMPARE(image.pixel(18, 18), Blue); // beyond its own size: not scaled
        QCOMPARE(image.pixel(9, 9), Blue);
    }

    // Each message as the user reads it, spelled out here rather than taken from the
    // code's own constants, so that a changed word shows.
    void pngMessageTexts_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        // The texts are matched to the letter, spelling and line breaks included, so they must
        // change together with the constants.
        QTest::newRow("invalid header")
            << Messages::PNGInvalidHeader
            << "The file being readed is not a valid \"Portable Network Graphics\" image because "
               "it contains an invalid header. This file may be corruped, try obtaining it again.";
        QTest::newRow("unexpected end")
            << Messages::PNGUnexpectedEnd
            << "This \"Portable Network Graphics\" image is invalid because the decoder found an "
               "unexpected end of the file.";
        QTest::newRow("IHDR not first")
            << Messages::PNGIHDRNotFirst
            << "This \"Portable Network Graphics\" image is not supported or it might be "
               "invalid.\n(IHDR chunk is not the first)";
        QTest::newRow("IHDR damaged")
            << Messages::PNGInvalidIHDR
            << "The \"Portable Network Graphics\" image could not be loaded because one of its "
               "main piece of data (ihdr) might be corrupted";
        QTest::newRow("size exceeded")
            << Messages::PNGSizeExceeded
            << "This \"Portable Network Graphics\" image is not supported because either it's "
               "width or height exceeds the maximum size, which is 65535 pixels length.";
        QTest::newRow("unknown compression")
            << Messages::PNGUnknownCompression
            << "This \"Portable Network Graphics\" image is encoded with an unknown compression "
               "scheme which could not be decoded.";
        QTest::newRow("unknown interlace")
            << Messages::PNGUnknownInterlace
            << "This \"Portable Network Graphics\" image uses an unknown interlace scheme which "
               "could not be decoded.";
        QTest::newRow("unknown critical chunk")
            << Messages::PNGUnknownCritical
            << "This \"Portable Network Graphics\" image contains an unknown critical part which "
               "could not be decoded.";
        QTest::newRow("CRC error") << Messages::PNGInvalidCRC
                                   << "This \"Portable Network Graphics\" image is not valid "
                                      "because it contains invalid pieces of data (crc error)";
        QTest::newRow("missing parts") << Messages::PNGMissingParts
                                       << "This \"Portable Network Graphics\" image is invalid "
                                          "because it has missing image parts.";
        // The placeholder takes zlib's description followed by its numeric code; the damaged-data
        // tests further on expect the same form.
        QTest::newRow("zlib data error")
            << Messages::PNGZlibError.arg("data error (-3)")
            << "Could not decompress the image because it contains invalid compressed data.\n "
               "Description: data error (-3)";
        QTest::newRow("invalid palette")
            << Messages::PNGInvalidPalette
            << "The \"Portable Network Graphics\" image contains an invalid palette.";
        QTest::newRow("no data") << Messages::PNGNoImageData
                                 << "This \"Portable Network Graphics\" image contains no data.";
        QTest::newRow("out of memory while drawing")
            << Messages::PNGOutOfMemory << "El programa se ha quedado sin memoria :(";
        QTest::newRow("no such palette entry")
            << Messages::PNGNoSuchPaletteEntry << "There is no such palette entry.";
    }

    void pngMessageTexts()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(message, text);
    }

    void pngMessages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QByteArray sig = pngSignature();
        const QByteArray header = chunk("IHDR", ihdr(1, 1, 8, 0));
        const QByteArray data = chunk("IDAT", deflate(scanlines({QByteArray(1, '\x80')})));
        const QByteArray end = chunk("IEND", {});
        QByteArray badCrc = sig + header + data + end;
        // A chunk starts with four bytes of length and four of type, so offset 10 is the third
        // data byte of IDAT. One bit is flipped there, which leaves the length and type intact and
        // makes the stored checksum wrong.
        badCrc[sig.size() + header.size() + 10] ^= 1;

        // The eighth signature byte is a carriage return in place of the line feed; everything
        // after it is valid.
        QTest::newRow("invalid header") << QByteArray("\x89PNG\r\n\x1a\r", 8) + header + data + end
                                        << Messages::PNGInvalidHeader;
        // Two of the four bytes that hold a chunk's length are there, so the file ends inside the
        // field.
        QTest::newRow("chunk length cut")
            << sig + QByteArray("\0\0", 2) << Messages::PNGUnexpectedEnd;
        QTest::newRow("chunk longer than the file")
            << sig + header + data.left(20) << Messages::PNGUnexpectedEnd;
        // The pixels are complete, yet the file is refused: reading ends at IEND and not at the
        // last needed data.
        QTest::newRow("no IEND") << sig + header + data << Messages::PNGUnexpectedEnd;
        QTest::newRow("IHDR not first")
            << sig + chunk("gAMA", be32(45455)) + header + data + end << Messages::PNGIHDRNotFirst;
        // IHDR has a fixed length of 13 bytes.
        QTest::newRow("IHDR of 12 bytes")
            << sig + chunk("IHDR", ihdr(1, 1, 8, 0).left(12)) + data + end
            << Messages::PNGInvalidIHDR;
        // A grey image may have 1, 2, 4, 8 or 16 bits a sample.
        QTest::newRow("bit depth 3")
            << sig + chunk("IHDR", ihdr(1, 1, 3, 0)) + data + end << Messages::PNGInvalidIHDR;
        QTest::newRow("width 65536")
            << sig + chunk("IHDR", ihdr(65536, 1, 8, 0)) + data + end << Messages::PNGSizeExceeded;
        QTest::newRow("compression 1") << sig + chunk("IHDR", ihdr(1, 1, 8, 0, 1)) + data + end
                                       << Messages::PNGUnknownCompression;
        // The last three header arguments are compression, filter and interlace. The format
        // defines interlace 0 and 1.
        QTest::newRow("interlace 2") << sig + chunk("IHDR", ihdr(1, 1, 8, 0, 0, 0, 2)) + data + end
                                     << Messages::PNGUnknownInterlace;
        // A capital first letter marks a chunk as critical, so a reader that does not know it may
        // not skip it.
        QTest::newRow("unknown critical chunk")
            << sig + header + chunk("QUIL", "x") + data + end << Messages::PNGUnknownCritical;
        QTest::newRow("CRC error") << badCrc << Messages::PNGInvalidCRC;
        const QByteArray stream = deflate(scanlines({QByteArray(1, '\x80')}));
        // The text chunk is legal by itself; what breaks the rule is that it splits the IDAT
        // chunks, which must follow one another directly.
        QTest::newRow("IDAT interrupted")
            << sig + header + chunk("IDAT", stream.left(4)) + chunk("tEXt", "a\0b") +
                   chunk("IDAT", stream.mid(4)) + end
            << Messages::PNGMissingParts;
        // 0x78 0x9c is a valid zlib header. The 0xff after it announces a block type that deflate
        // reserves, so zlib reports bad data rather than missing data.
        QTest::newRow("damaged compressed data")
            << sig + header + chunk("IDAT", "\x78\x9c\xff\xff\xff\xff") + end
            << Messages::PNGZlibError.arg("data error (-3)");
        QTest::newRow("compressed data cut") << sig + header + chunk("IDAT", stream.left(3)) + end
                                             << Messages::PNGZlibError.arg("buffer error (-5)");
        // The header asks for 8000 x 8000 pixels of 4 bytes, 256 MB, while the stream holds the
        // data of a single grey pixel.
        QTest::newRow("data far too short for the size (bomb)")
            << sig + chunk("IHDR", ihdr(8000, 8000, 8, 6)) + chunk("IDAT", stream) + end
            << Messages::PNGZlibError.arg("buffer error (-5)");
        // 65535 is still within the PNG limit on each side, so the width check passes and the
        // refusal must come from the limit on the whole picture, here over four thousand million
        // pixels.
        QTest::newRow("size beyond the limit")
            << sig + chunk("IHDR", ihdr(65535, 65535, 8, 6)) + chunk("IDAT", stream) + end
            << Messages::ImageTooLarge.arg(65535).arg(65535);
        const QByteArray paletted = chunk("IHDR", ihdr(1, 1, 8, 3));
        const QByteArray index0 = chunk("IDAT", deflate(scanlines({QByteArray(1, '\0')})));
        QTest::newRow("palette not a multiple of 3")
            << sig + paletted + chunk("PLTE", QByteArray(10, 'p')) + index0 + end
            << Messages::PNGInvalidPalette;
        // 771 bytes are 257 entries of three bytes, one more than an 8-bit index can reach.
        QTest::newRow("palette of 257 entries")
            << sig + paletted + chunk("PLTE", QByteArray(771, 'p')) + index0 + end
            << Messages::PNGInvalidPalette;
        // The palette is full and valid at 256 entries, so the one surplus transparency byte is
        // the cause.
        QTest::newRow("transparency of 257 bytes")
            << sig + paletted + chunk("PLTE", QByteArray(768, 'p')) +
                   chunk("tRNS", QByteArray(257, 't')) + index0 + end
            << Messages::PNGInvalidPalette;
        QTest::newRow("palette image without palette")
            << sig + paletted + index0 + end << Messages::PNGInvalidPalette;
        // Reading stops at IEND, so the image data behind it does not count.
        QTest::newRow("IEND before IDAT") << sig + header + end + data << Messages::PNGNoImageData;
    }

    void pngMessages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QCOMPARE(failureOf([&] { loaded<TPNGObject>(bytes); }), message);
    }

    void pngTransparencyModes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<QList<int>>("alphas"); // of the three pixels, left to right
        // Entries 0 and 2 are the same red, entry 1 is black, and the pixels use indices 0, 1, 2.
        // Keying by colour thus affects two pixels where keying by index would affect one.
        const QByteArray palette = rgb(255, 0, 0) + rgb(0, 0, 0) + rgb(255, 0, 0) + rgb(0, 255, 0);
        const QList<QByteArray> indices = {QByteArray("\0\1\2", 3)};
        const QByteArray rgbRow = rgb(255, 0, 0) + rgb(0, 255, 0) + rgb(0, 0, 255);
        QTest::newRow("RGB without tRNS: opaque") << Png{ihdr(3, 1, 8, 2), {}, {}, {rgbRow}}.bytes()
                                                  << false << QList<int>{255, 255, 255};
        // For RGB the chunk holds one colour as three 16-bit samples, here 0, 255, 0. That is the
        // green of the middle pixel.
        QTest::newRow("RGB with tRNS: keyed on the colour")
            << Png{ihdr(3, 1, 8, 2), {}, QByteArray("\0\0\0\xff\0\0", 6), {rgbRow}}.bytes() << true
            << QList<int>{255, 0, 255};
        QTest::newRow("grey with alpha: blended")
            << Png{ihdr(3, 1, 8, 4), {}, {}, {QByteArray("\x10\0\x20\x80\x30\xff", 6)}}.bytes()
            << true << QList<int>{0, 128, 255};
        QTest::newRow("palette without tRNS: opaque")
            << Png{ihdr(3, 1, 8, 3), palette, {}, indices}.bytes() << false
            << QList<int>{255, 255, 255};
        // The chunk covers entry 0, yet pixel 2 goes as well because its entry has the same red.
        QTest::newRow("palette, one entry at 0: keyed on its colour everywhere")
            << Png{ihdr(3, 1, 8, 3), palette, QByteArray(1, '\0'), indices}.bytes() << true
            << QList<int>{0, 255, 0};
        // The key falls on black, so pixel 1 disappears although its own entry says 255, and pixel
        // 2 is drawn fully opaque although its entry says 128.
        QTest::newRow("palette, one partial entry and none at 0: keyed on black")
            << Png{ihdr(3, 1, 8, 3), palette, QByteArray("\xff\xff\x80", 3), indices}.bytes()
            << true << QList<int>{255, 0, 255};
        // Entry 2 lies beyond the end of the chunk and counts as opaque.
        QTest::newRow("palette, two partial entries: blended")
            << Png{ihdr(3, 1, 8, 3), palette, QByteArray("\x00\x80", 2), indices}.bytes() << true
            << QList<int>{0, 128, 255};
        // The presence of the chunk is enough for the image to report itself transparent, even if
        // no pixel lets anything through.
        QTest::newRow("palette, tRNS all 255: blended, all opaque")
            << Png{ihdr(3, 1, 8, 3), palette, QByteArray("\xff\xff", 2), indices}.bytes() << true
            << QList<int>{255, 255, 255};
    }

    void pngTransparencyModes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, transparent);
        QFETCH(QList<int>, alphas);
        auto png = loaded<TPNGObject>(bytes);
        // The opposite of the expected value is set, so an image that merely returned the stored
        // flag would fail in every row.
        png->SetTransparent(!transparent); // stored, but the image reports its own
        QCOMPARE(png->GetTransparent(), transparent);
        for (int x = 0; x < 3; ++x)
            QCOMPARE(qAlpha(png->Image().pixel(x, 0)), alphas[x]);
    }

    void alphaPngBlendsOverTheBackgroundWhenScaled()
    {
        // Red at alpha 128 over blue, drawn at four times its size.
        auto png = loaded<TPNGObject>(
            Png{ihdr(1, 1, 8, 6), {}, {}, {QByteArray("\xff\0\0\x80", 4)}}.bytes());
        const QImage image = drawn(*png, {4, 4}, {0, 0, 4, 4}, Blue);
        // Red contributes 255 x 128 / 255 = 128 and blue the remaining 127; the tolerance of 1
        // allows for rounding. Opposite corners show that the single pixel fills the whole
        // rectangle.
        for (QPoint p : {QPoint(0, 0), QPoint(3, 3)}) {
            const QRgb c = image.pixel(p);
            QVERIFY2(qAbs(qRed(c) - 128) <= 1 && qGreen(c) == 0 && qAbs(qBlue(c) - 127) <= 1,
                     qPrintable(QString::number(c, 16)));
        }
    }

    void pngPaletteEntryMissingIsReportedOnceWhileDrawing()
    {
        // Index 5 of a two-entry palette, in an image with a transparency chunk.
        auto png = loaded<TPNGObject>(Png{
            ihdr(2, 1, 8, 3),
            rgb(255, 0, 0) + rgb(0, 255, 0),
            QByteArray("\x80", 1),
            {QByteArray("\1\5", 2)}}.bytes());
        // Loading has already succeeded, so the bad index comes to light while drawing. The first
        // draw raises, and the second one below must go through and show the valid pixel, index 1,
        // in green.
        QCOMPARE(failureOf([&] {
                     drawn(*png, {2, 1}, {0, 0, 2, 1});
                 }),
                 Messages::PNGNoSuchPaletteEntry);
        const QImage image = drawn(*png, {2, 1}, {0, 0, 2, 1});
        QCOMPARE(image.pixel(0, 0), Green);
        // Without a transparency chunk the same pixel is plain black.
        auto plain = loaded<TPNGObject>(
            Png{ihdr(2, 1, 8, 3), rgb(255, 0, 0) + rgb(0, 255, 0), {}, {QByteArray("\1\5", 2)}}
                .bytes());
        QCOMPARE(drawn(*plain, {2, 1}, {0, 0, 2, 1}).pixel(1, 0), qRgb(0, 0, 0));
    }

    void pngLowDepthsAndSixteenBits_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QRgb>("first");
        QTest::addColumn<QRgb>("second");
        // Pixels are packed from the high bit down: 0x40 starts with 0 and then 1, black and
        // white.
        QTest::newRow("grey 1 bit")
            << Png{ihdr(2, 1, 1, 0), {}, {}, {QByteArray("\x40", 1)}}.bytes() << qRgb(0, 0, 0)
            << qRgb(255, 255, 255);
        // 0x60 starts with the bit pairs 01 and 10. Two-bit grey widens by a factor of 85, so 1
        // becomes 85 and 2 becomes 170.
        QTest::newRow("grey 2 bits")
            << Png{ihdr(2, 1, 2, 0), {}, {}, {QByteArray("\x60", 1)}}.bytes() << qRgb(85, 85, 85)
            << qRgb(170, 170, 170);
        QTest::newRow("palette 4 bits")
            << Png{ihdr(2, 1, 4, 3), rgb(1, 2, 3) + rgb(4, 5, 6), {}, {QByteArray("\x10", 1)}}
                   .bytes()
            << qRgb(4, 5, 6) << qRgb(1, 2, 3);
        // A 16-bit sample comes out as its high byte: 0x1234 becomes 0x12.
        QTest::newRow("RGB 16 bits")
            << Png{ihdr(2, 1, 16, 2),
                   {},
                   {},
                   {QByteArray("\x12\x34\x56\x78\x9a\xbc\0\0\0\0\xff\xff", 12)}}
                   .bytes()
            << qRgb(0x12, 0x56, 0x9a) << qRgb(0, 0, 255);
    }

    void pngLowDepthsAndSixteenBits()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QRgb, first);
        QFETCH(QRgb, second);
        auto png = loaded<TPNGObject>(bytes);
        QCOMPARE(png->Image().pixel(0, 0), first);
        QCOMPARE(png->Image().pixel(1, 0), second);
    }

    // Pictures of several megabytes are decoded into memory of their own (huge pages);
    // the image must behave as any other, copies and changes included.
    void largePicturesDecodeIntoTheirOwnMemory()
    {
        // At four bytes a pixel this is 4.8 million bytes.
        const int w = 1200, h = 1000;
        QList<QByteArray> rows;
        for (int y = 0; y < h; ++y) {
            QByteArray row;
            row.reserve(w * 4);
            for (int x = 0; x < w; ++x)
                row += bytes({x & 255, y & 255, 7, 255});
            rows << row;
        }
        auto png = loaded<TPNGObject>(Png{ihdr(w, h, 8, 6), {}, {}, rows}.bytes());
        // The last pixel shows that decoding reached the end: 1199 & 255 is 175 and 999 & 255 is
        // 231.
        QCOMPARE(png->Image().pixel(1199, 999), qRgb(1199 & 255, 999 & 255, 7));
        // QImage copies share their pixels until one is changed. Writing to the copy must give it
        // pixels of its own and leave the original at its first value.
        QImage copy = png->Image();
        copy.setPixel(0, 0, Red);
        QCOMPARE(png->Image().pixel(0, 0), qRgb(0, 0, 7));
        QCOMPARE(drawn(*png, {w, h}, {0, 0, w, h}).pixel(640, 480), qRgb(640 & 255, 480 & 255, 7));

        auto jpeg = loaded<TJPEGImage>(jpegOf(solid(w, h, Green)));
        const QImage image = drawn(*jpeg, {w, h}, {0, 0, w, h});
        QVERIFY(qGreen(image.pixel(w - 1, h - 1)) > 240);
    }

    void jpegDecodesAtFirstDrawAndKeepsIt()
    {
        auto jpeg = loaded<TJPEGImage>(jpegOf(solid(16, 8, Red)));
        QCOMPARE(QSize(jpeg->Width(), jpeg->Height()), QSize(16, 8));
        QVERIFY(jpeg->Image().isNull()); // headers only so far
        // A JPEG stores and reports the flag, unlike a PNG or an icon, but it has no effect on the
        // drawing.
        jpeg->SetTransparent(true);
        QVERIFY(jpeg->GetTransparent());
        // Drawing is what triggers the decoding, and the stream the image was loaded from no
        // longer exists by then.
        const QImage image = drawn(*jpeg, {32, 16}, {0, 0, 32, 16}, Blue);
        QVERIFY(!jpeg->Image().isNull());
        const QRgb c = image.pixel(31, 15); // opaque whatever Transparent says
        QVERIFY2(qRed(c) > 240 && qGreen(c) < 16 && qBlue(c) < 16,
                 qPrintable(QString::number(c, 16)));
    }

    void jpegRefusesASizeChange()
    {
        auto jpeg = loaded<TJPEGImage>(jpegOf(solid(16, 8, Red)));
        // Setting the present size is accepted; it takes a different value to raise.
        jpeg->SetWidth(16); // no change, no failure
        QCOMPARE(failureOf([&] { jpeg->SetWidth(17); }), Messages::JpegSizeChange);
        QCOMPARE(failureOf([&] { jpeg->SetHeight(1); }), Messages::JpegSizeChange);
    }

    void jpegDataEndingEarlyIsOnlyAWarning()
    {
        QImage noisy(64, 64, QImage::Format_RGB32);
        // A busy pattern compresses badly and makes a long scan, so a cut at two thirds falls in
        // the pixel data rather than in the headers.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                noisy.setPixel(x, y, qRgb(x * 4, (x * y) & 255, (x ^ y) * 4));
        const QByteArray whole = jpegOf(noisy);
        auto jpeg = loaded<TJPEGImage>(whole.left(whole.size() * 2 / 3));
        // Nothing catches an exception here, so a draw that raised would fail the test. The image
        // must still have the full size its header gives.
        drawn(*jpeg, {64, 64}, {0, 0, 64, 64});
        QCOMPARE(jpeg->Image().size(), QSize(64, 64));
    }

    void jpegDataErrorRaisesOnceAtTheFirstDraw()
    {
        // A second frame header after the scan: fatal, but only met while decoding.
        QByteArray bytes = jpegOf(solid(16, 16, Red));
        // 0xff 0xc0 is the marker of a baseline frame header, the kind jpegOf writes.
        const qsizetype sof = bytes.indexOf("\xff\xc0");
        // The length field is big-endian and does not count the two marker bytes, hence the + 2.
        // The casts keep a byte above 127 from turning negative before the shift.
        const qsizetype sofLength = (uchar(bytes[sof + 2]) << 8 | uchar(bytes[sof + 3])) + 2;
        // The last two bytes are the end marker, so the copied header lands after the pixel data
        // and before the end of the image.
        bytes.insert(bytes.size() - 2, bytes.mid(sof, sofLength));
        auto jpeg = loaded<TJPEGImage>(bytes);
        QCOMPARE(failureOf([&] {
                     drawn(*jpeg, {16, 16}, {0, 0, 16, 16});
                 }),
                 Messages::JpegError.arg(JERR_SOF_DUPLICATE));
        // The second draw must not raise again. It uses the pixels decoded before the error.
        const QImage image = drawn(*jpeg, {16, 16}, {0, 0, 16, 16}, Blue);
        QVERIFY(qRed(image.pixel(8, 8)) > 240); // what was decoded stays
    }
    // Four-channel JPEGs, as print work arrives: plain CMYK, and Adobe's inverted CMYK and
    // YCCK. Each patch must come out the colour its ink makes, within JPEG's tolerance.
    void jpegCmykKeepsItsColours_data()
    {
        // The colour space travels as an int, a type QFETCH can handle without registration, and
        // is cast back where the file is made.
        QTest::addColumn<int>("space");
        QTest::addColumn<bool>("adobe");
        QTest::newRow("CMYK, plain") << int(JCS_CMYK) << false;
        QTest::newRow("CMYK, Adobe") << int(JCS_CMYK) << true;
        QTest::newRow("YCCK, Adobe") << int(JCS_YCCK) << true;
    }

    void jpegCmykKeepsItsColours()
    {
        QFETCH(int, space);
        QFETCH(bool, adobe);
        // Full cyan, magenta, yellow and black, then no ink at all. The list of colours below
        // gives the expected result at the same index.
        const QList<std::array<int, 4>> inks = {
            {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255}, {0, 0, 0, 0}};
        const QList<QRgb> colours = {qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(255, 255, 0),
                                     qRgb(0, 0, 0), qRgb(255, 255, 255)};
        const QByteArray file = cmykJpeg(inks, J_COLOR_SPACE(space), adobe);
        // This checks the fixture: the marker contains the word Adobe, so the file really is of
        // the sort the row names before its colours are judged.
        QCOMPARE(file.contains("Adobe"), adobe);

        auto jpeg = loaded<TJPEGImage>(file);
        // Decode can be called directly, so the pixels are checked without drawing.
        jpeg->Decode();
        const QImage &image = jpeg->Image();
        QCOMPARE(image.size(), QSize(16 * int(inks.size()), 16));
        for (qsizetype i = 0; i < colours.size(); ++i) {
            // The points stay one pixel inside the patch, because at a border the upsampling of
            // reduced chroma may mix in the neighbouring patch.
            for (const QPoint at : {QPoint(1, 1), QPoint(8, 8), QPoint(14, 14)}) {
                const QRgb got = image.pixel(16 * int(i) + at.x(), at.y());
                const QRgb want = colours[i];
                // The channel that is furthest off decides, so a large error in one cannot be
                // averaged away by the other two.
                const int off = std::max({std::abs(qRed(got) - qRed(want)),
                                          std::abs(qGreen(got) - qGreen(want)),
                                          std::abs(qBlue(got) - qBlue(want))});
                QVERIFY2(off <= 8, qPrintable(QStringLiteral("patch %1 at %2,%3: %4, want %5")
                                                  .arg(i)
                                                  .arg(at.x())
                                                  .arg(at.y())
                                                  .arg(got, 8, 16)
                                                  .arg(want, 8, 16)));
            }
        }
    }
};

// Supplies main(), which creates the application object and runs the slots. The class is declared
// in a .cpp file, so the moc output its Q_OBJECT needs is included after it.
QTEST_MAIN(TestPictureFormats)
#include "tst_picture_formats.moc"
