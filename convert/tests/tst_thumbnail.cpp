/*
 * Tests thumbnail::FittedSize and thumbnail::Scaled by direct calls, and the rest by running the
 * converter as a child process and checking its exit status, its output streams and the files it
 * leaves. initTestCase first fills one temporary folder with input files, the good pictures among
 * them red on the left third and blue elsewhere, and the later tests name those files on the
 * command line. The folder is shared by the whole run, so each test writes its results under names
 * of its own and leaves the inputs as they are.
 */
#include "converter_process.h"
#include "metafile_builders.h"
#include "stream.h"
#include "thumbnail.h"
#include "xyz_image.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

// The thumbnail's size rule, and the command a file manager runs for XYZ files.
class TestThumbnail : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test pairs a slot with the one of the same name plus _data: that one fills a table first,
    // then the test runs once for each row, fetching the columns by name.
    void fittedSize_data();
    void fittedSize();
    void scaledKeepsThePicture();
    void command_data();
    void command();
    void refused_data();
    void refused();
    void writtenIntoTheFileHeldOpen();
    void failedWriteLeavesNothingPartial();
    void sandboxLeavesNoFiles();
    void version();

private:
    using Result = ConverterProcess::TResult;
    // The default setup serves the ordinary runs; the tests of a failed write and of the sandbox
    // pass their own.
    static Result Run(const QStringList &arguments, const ConverterProcess::TSetup &setup = {})
    {
        return ConverterProcess::Run(arguments, setup);
    }
    QString Path(const QString &name) const { return dir_.filePath(name); }
    void WriteFile(const QString &name, const QByteArray &bytes);

    // Lives as long as the test object, whose destruction deletes the folder and everything in it.
    QTemporaryDir dir_;
};

void TestThumbnail::WriteFile(const QString &name, const QByteArray &bytes)
{
    // The file is closed, and so flushed, when this object goes out of scope, before a converter
    // started afterwards reads it. WriteOnly truncates, so rewriting a name leaves nothing of its
    // earlier content. A failed check returns from this helper alone, not from the test that
    // called it.
    QFile file(Path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Red on the left third, blue on the rest: shows a thumbnail that is turned or mirrored.
static QImage TwoColours(int width, int height)
{
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    // The division is whole: at width 300 the columns 0 to 99 are red, at width 40 the columns 0
    // to 12.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x < width / 3 ? 0 : 1);
    return image;
}

static QByteArray XyzBytes(const QImage &indexed)
{
    // The fixtures come from the program's own XYZ writer, so these tests show that the converter
    // reads what that writer produces.
    TXYZImage xyz;
    xyz.SetImage(indexed, 8);
    TMemoryStream stream;
    xyz.SaveToStream(stream);
    return stream.Data();
}

void TestThumbnail::initTestCase()
{
    // Qt Test runs this once before the other tests and skips them all if it fails, so none of
    // them has to check the folder again.
    QVERIFY(dir_.isValid());
    WriteFile(QStringLiteral("wide.xyz"), XyzBytes(TwoColours(300, 120)));
    // The same file under a name without extension: known by its signature alone.
    WriteFile(QStringLiteral("wide"), XyzBytes(TwoColours(300, 120)));
    WriteFile(QStringLiteral("tall.xyz"), XyzBytes(TwoColours(90, 400)));
    WriteFile(QStringLiteral("small.xyz"), XyzBytes(TwoColours(40, 30)));
    // Twice as wide as high, unlike wide.xyz, so the two give different thumbnail heights at the
    // same size: 64 and 51 at 128.
    QVERIFY(TwoColours(200, 100).convertToFormat(QImage::Format_RGB32).save(Path("wide.png")));
    // The length is given because the bytes contain a zero, where a plain C string would end. The
    // signature is whole, so the file is taken for an XYZ picture and fails only on what follows.
    WriteFile(QStringLiteral("truncated.xyz"), QByteArray("XYZ1\x02\x00\x01", 7));
    WriteFile(QStringLiteral("notes.txt"), QByteArray("not a picture"));
    WriteFile(QStringLiteral("scene.wmf"), MetafileScenes::WmfScene());
}

void TestThumbnail::fittedSize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("size");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("landscape: long side to size, short rounded")
        << QSize(300, 200) << 128 << QSize(128, 85);
    // 200 * 100 / 300 is 66.67, which gives 67; the landscape row above has 85.33 and goes down to
    // 85, so the pair covers both directions of rounding.
    QTest::newRow("portrait: long side to size, short rounded")
        << QSize(200, 300) << 100 << QSize(67, 100);
    // The short side is 3 * 4 / 8 = 1.5, exactly halfway; truncation would give 1.
    QTest::newRow("half a pixel rounds up") << QSize(8, 3) << 4 << QSize(4, 2);
    QTest::newRow("square") << QSize(500, 500) << 256 << QSize(256, 256);
    // 3 * 100 / 10000 is 0.03, which rounds to 0, and a picture without height could not be
    // written.
    QTest::newRow("thin strip keeps one pixel") << QSize(10000, 3) << 100 << QSize(100, 1);
    QTest::newRow("thin column keeps one pixel") << QSize(1, 1000) << 64 << QSize(1, 64);
    QTest::newRow("smaller picture not enlarged") << QSize(40, 30) << 128 << QSize(40, 30);
    QTest::newRow("long side exactly the size") << QSize(128, 60) << 128 << QSize(128, 60);
    QTest::newRow("largest XYZ to x-large") << QSize(65535, 65535) << 1024 << QSize(1024, 1024);
    QTest::newRow("largest XYZ strip") << QSize(65535, 3) << 1024 << QSize(1024, 1);
}

void TestThumbnail::fittedSize()
{
    QFETCH(QSize, picture);
    QFETCH(int, size);
    QFETCH(QSize, expected);
    QCOMPARE(thumbnail::FittedSize(picture.width(), picture.height(), size), expected);
}

void TestThumbnail::scaledKeepsThePicture()
{
    const QImage picture = TwoColours(300, 120).convertToFormat(QImage::Format_ARGB32);
    const QImage small = thumbnail::Scaled(picture, 64);
    // 120 * 64 / 300 is 25.6, hence 26 rows.
    QCOMPARE(small.size(), QSize(64, 26));
    // The colours meet near column 21 of 64, so columns 2 and 60 lie well away from the pixels
    // that smooth scaling blends, and their colours can be compared exactly.
    QCOMPARE(small.pixel(2, 13), qRgb(255, 0, 0));
    QCOMPARE(small.pixel(60, 13), qRgb(0, 0, 255));
}

void TestThumbnail::command_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QSize>("expected");
    // --thumbnail is an option like any other: SIZE, IN and OUT stand for its arguments.
    QTest::addColumn<QStringList>("layout");
    const QStringList first{"--thumbnail", "SIZE", "IN", "OUT"};

    QTest::newRow("XYZ, landscape") << "wide.xyz"
                                    << "128" << QSize(128, 51) << first;
    QTest::newRow("XYZ known by its signature") << "wide"
                                                << "128" << QSize(128, 51) << first;
    QTest::newRow("XYZ, portrait") << "tall.xyz"
                                   << "256" << QSize(58, 256) << first;
    QTest::newRow("XYZ smaller than the size") << "small.xyz"
                                               << "128" << QSize(40, 30) << first;
    QTest::newRow("PNG by its extension") << "wide.png"
                                          << "50" << QSize(50, 25) << first;
    QTest::newRow("after other options")
        << "wide.xyz"
        << "64" << QSize(64, 26)
        << QStringList{"--level", "none", "--thumbnail", "SIZE", "IN", "OUT"};
    // 90 * 100 / 400 is 22.5, so this row also sees the half rounded up through the whole command.
    QTest::newRow("between the files")
        << "tall.xyz"
        << "100" << QSize(23, 100) << QStringList{"IN", "--thumbnail", "SIZE", "OUT"};
    QTest::newRow("last") << "wide.png"
                          << "50" << QSize(50, 25)
                          << QStringList{"IN", "OUT", "--colors", "16", "--thumbnail", "SIZE"};
}

void TestThumbnail::command()
{
    QFETCH(QString, input);
    QFETCH(QString, size);
    QFETCH(QSize, expected);
    QFETCH(QStringList, layout);

    const QString output = Path(input + "-thumb.png");
    // Several rows share an input and therefore an output name; without this, a thumbnail left by
    // an earlier row could pass for the one this run should write.
    QFile::remove(output);
    QStringList arguments;
    // Only the three placeholders are replaced; options such as --level and their values go
    // through as written.
    for (const QString &a : layout)
        arguments << (a == "SIZE" ? size : a == "IN" ? Path(input) : a == "OUT" ? output : a);
    const Result result = Run(arguments);
    // Compared before the status, so that a failing run shows the converter's own message in the
    // test log.
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);

    QImage thumb;
    QVERIFY(thumb.load(output, "png"));
    QCOMPARE(thumb.size(), expected);
    // Left edge red, right edge blue, halfway down.
    QCOMPARE(QColor(thumb.pixel(0, expected.height() / 2)), QColor(Qt::red));
    // Made from a QRgb, a QColor ignores the alpha, so this compares the colour alone. Red on the
    // left and blue on the right also rule out a mirrored picture.
    QCOMPARE(QColor(thumb.pixel(expected.width() - 1, expected.height() / 2)), QColor(Qt::blue));
}

void TestThumbnail::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");

    // Status 2 stands for a command line that cannot be used, status 1 for a file that cannot be
    // turned into a thumbnail.
    QTest::newRow("size zero") << QStringList{"0", "wide.xyz"} << 2;
    QTest::newRow("size negative") << QStringList{"-5", "wide.xyz"} << 2;
    QTest::newRow("size not a number") << QStringList{"big", "wide.xyz"} << 2;
    QTest::newRow("no input") << QStringList{"128"} << 2;
    QTest::newRow("truncated XYZ") << QStringList{"128", "truncated.xyz"} << 1;
    QTest::newRow("unknown kind") << QStringList{"128", "notes.txt"} << 1;
    QTest::newRow("missing file") << QStringList{"128", "absent.xyz"} << 1;
    // Its text would need the desktop's fonts, which need a GUI application.
    QTest::newRow("metafile") << QStringList{"128", "scene.wmf"} << 1;
}

// A refusal says why on stderr and leaves an earlier thumbnail as it was.
void TestThumbnail::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);

    const QByteArray before("an earlier thumbnail");
    // Written again for each row, so that every refusal starts from the same bytes.
    WriteFile(QStringLiteral("kept.png"), before);
    QStringList command{"--thumbnail", arguments[0]};
    // With a size alone, neither file is passed, which is the "no input" row.
    if (arguments.size() > 1)
        command << Path(arguments[1]) << Path("kept.png");
    const Result result = Run(command);
    QCOMPARE(result.status, status);
    QVERIFY(!result.err.isEmpty());
    QCOMPARE(result.out, QString());

    QFile kept(Path("kept.png"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), before);
}

// A file manager opens the output before it runs the thumbnailer and reads the thumbnail
// through that descriptor: the file must be filled, not replaced.
void TestThumbnail::writtenIntoTheFileHeldOpen()
{
    WriteFile(QStringLiteral("held.png"), QByteArray());
    QFile held(Path("held.png"));
    // Opened before the converter runs, as the file manager does. Unbuffered, so that the read
    // below comes from the file and not from data QFile kept earlier.
    QVERIFY(held.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    const Result result = Run({"--thumbnail", "64", Path("wide.xyz"), Path("held.png")});
    QCOMPARE(result.status, 0);
    QVERIFY(held.seek(0));
    QImage thumb;
    // Had the converter put a new file under the same name, this descriptor would still lead to
    // the old empty one on a POSIX system, and no picture would load.
    QVERIFY(thumb.loadFromData(held.readAll(), "png"));
    QCOMPARE(thumb.size(), QSize(64, 26));
}

// A thumbnail is complete or absent: a write cut short leaves an empty file where the
// caller made one, and no file where there was none.
void TestThumbnail::failedWriteLeavesNothingPartial()
{
#ifndef Q_OS_UNIX
    QSKIP("a file-size limit on a child process is a POSIX limit");
#endif
    ConverterProcess::TSetup setup;
    setup.fileSizeLimit = 64; // less than any PNG of pixels
    WriteFile(QStringLiteral("limited.png"), QByteArray("an earlier thumbnail"));
    QFile::remove(Path("limited-new.png"));
    // The first output exists beforehand and the second does not, the two cases that must end
    // differently.
    for (const QString &output :
         {QStringLiteral("limited.png"), QStringLiteral("limited-new.png")}) {
        const Result result = Run({"--thumbnail", "256", Path("wide.xyz"), Path(output)}, setup);
        QCOMPARE(result.status, 1);
        // The system's reason follows the colon and is left out of the comparison; the whole
        // message is printed if the check fails.
        QVERIFY2(result.err.startsWith("No se puede escribir " + Path(output) + ": "),
                 qPrintable(result.err));
    }
    // The earlier thumbnail is lost here, unlike in refused(): the failure comes once the writing
    // has begun, not before it.
    QCOMPARE(QFileInfo(Path("limited.png")).size(), 0);
    QVERIFY(!QFileInfo::exists(Path("limited-new.png")));
}

// GNOME runs thumbnailers in a sandbox: no desktop session, no home, a private temporary
// folder that must stay empty.
void TestThumbnail::sandboxLeavesNoFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ConverterProcess::TSetup setup;
    setup.unset = {"XDG_RUNTIME_DIR",         "HOME",          "XDG_CONFIG_HOME",
                   "XDG_CACHE_HOME",          "XDG_DATA_HOME", "WAYLAND_DISPLAY",
                   "DBUS_SESSION_BUS_ADDRESS"};
    // The child's temporary folder is this new, empty one, so whatever is found in it afterwards
    // was left by the converter.
    setup.set.insert("TMPDIR", tmp.path());
    for (const QString &input : {QStringLiteral("wide.xyz"), QStringLiteral("wide.png")}) {
        const QString output = Path(input + "-sandboxed.png");
        const Result result = Run({"--thumbnail", "128", Path(input), output}, setup);
        QCOMPARE(result.err, QString());
        QCOMPARE(result.status, 0);
        // wide.xyz gives 128 x 51 and wide.png 128 x 64; one check accepts either for both inputs.
        QVERIFY(QImage(output).size() == QSize(128, 51) || QImage(output).size() == QSize(128, 64));
    }
    // Hidden is needed for files whose names begin with a dot, which the listing would otherwise
    // pass over.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestThumbnail::version()
{
    const Result result = Run({"--version"});
    QCOMPARE(result.status, 0);
    // QUILLANE_VERSION is a string literal joined to its neighbours at compile time, so the test
    // expects the version it was built with.
    QCOMPARE(result.out, QStringLiteral("quillane-convert " QUILLANE_VERSION "\n"));
    QCOMPARE(result.err, QString());
}

// Supplies a main with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestThumbnail)
#include "tst_thumbnail.moc"
