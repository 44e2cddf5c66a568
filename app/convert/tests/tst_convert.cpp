/*
 * Runs the converter as a separate process and checks its exit status, its two output streams and
 * the files it leaves. Inputs are built here, through the XYZ codec, QImage or raw bytes, and
 * written to one temporary directory that all the tests share, so file names must not clash
 * between them. Loading through TPicture in this process supplies the expected error texts and
 * reads results back, which is why the formats are registered here as well.
 */
#include "exception.h"
#include "formats.h"
#include "picture.h"
#include "stream.h"
#include "xyz_image.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

// Runs the built converter as a user would and checks what it leaves behind.
class TestConvert : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void roundTripKeepsEveryColour();
    void paletteInputKeepsIndices();
    void tooManyColoursRefused();
    void failureLeavesOutputUntouched();
    void messagesMatchTheWindow_data();
    void messagesMatchTheWindow();
    void usage_data();
    void usage();
    void info();

private:
    // A status of -1 stands for a crash, which matches none of the expected exit codes.
    struct Result {
        int status;
        QString out;
        QString err;
    };
    Result Run(const QStringList &arguments);
    QString Path(const QString &name) const { return dir_.filePath(name); }
    void WriteFile(const QString &name, const QByteArray &bytes);

    QTemporaryDir dir_;
    // Held for the whole test object, because tests also load pictures in this process.
    TFormatsRegistration formats_;
};

// Blocks until the program ends. One that cannot start or runs past a minute aborts the whole test
// run through qFatal, not just the current test.
TestConvert::Result TestConvert::Run(const QStringList &arguments)
{
    QProcess process;
    // The converter must not need a display or a platform chosen for it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLANE_CONVERT), arguments);
    if (!process.waitForFinished(60000))
        qFatal("quillane-convert did not finish");
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

void TestConvert::WriteFile(const QString &name, const QByteArray &bytes)
{
    // A failing QVERIFY returns from this helper only; the test is marked failed but its body
    // carries on. The file closes on return, so the bytes are on disk before the converter starts.
    QFile file(Path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void TestConvert::initTestCase()
{
    QVERIFY(dir_.isValid());
}

// An XYZ picture whose palette repeats colours, written through the codec itself.
static QImage PalettePicture()
{
    // The width of 37 is not a multiple of 4, so each scan line of the QImage carries 3 bytes of
    // padding that must not end up in the file.
    QImage image(37, 23, QImage::Format_Indexed8);
    QList<QRgb> table;
    // The fixed seed gives the same palette on every run.
    QRandomGenerator random(7);
    // Every fifth entry copies the one before it: 4 equals 3, 9 equals 8. Code that merged equal
    // colours would renumber the indices, which paletteInputKeepsIndices would notice. The others
    // are random and fully opaque.
    for (int i = 0; i < 256; ++i)
        table.append(i % 5 == 4 ? table[i - 1] : (random.generate() | 0xff000000u));
    image.setColorTable(table);
    // For an indexed image setPixel takes a palette index. At x = 36, y = 22 the sum is 538, which
    // wraps to 26.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, (x * 7 + y * 13) % 256);
    return image;
}

// Sets no compression level, so the codec's own initial level applies.
static QByteArray XyzBytes(const QImage &indexed)
{
    TXYZImage xyz;
    xyz.SetImage(indexed, 8);
    TMemoryStream stream;
    xyz.SaveToStream(stream);
    return stream.Data();
}

// Compares colours, not indices, because going through PNG may number repeated palette entries
// differently.
void TestConvert::roundTripKeepsEveryColour()
{
    const QImage original = PalettePicture();
    WriteFile(QStringLiteral("start.xyz"), XyzBytes(original));

    QCOMPARE(Run({Path("start.xyz"), Path("middle.png")}).status, 0);
    QCOMPARE(Run({"--level", "maximum", Path("middle.png"), Path("end.xyz")}).status, 0);

    TPicture end;
    end.LoadFromFile(Path("end.xyz"));
    auto *xyz = dynamic_cast<TXYZImage *>(end.Graphic());
    QVERIFY(xyz);
    // Refers into the graphic held by `end`, which must stay alive during the comparison.
    const QImage &result = xyz->Image();
    QCOMPARE(result.size(), original.size());
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x)
            QCOMPARE(result.pixel(x, y), original.pixel(x, y));
}

void TestConvert::paletteInputKeepsIndices()
{
    const QImage original = PalettePicture();
    WriteFile(QStringLiteral("indices.xyz"), XyzBytes(original));
    QCOMPARE(Run({Path("indices.xyz"), Path("indices-copy.xyz")}).status, 0);
    QFile copy(Path("indices-copy.xyz"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // Same palette and indices, same level: the very same bytes.
    QCOMPARE(copy.readAll(), XyzBytes(original));
}

void TestConvert::tooManyColoursRefused()
{
    // The 300 colours are all distinct: red wraps at 256, but green then goes from 0 to 1, so x =
    // 0 gives (0, 0, 9) and x = 256 gives (0, 1, 9).
    QImage image(300, 1, QImage::Format_RGB32);
    for (int x = 0; x < 300; ++x)
        image.setPixel(x, 0, qRgb(x % 256, x / 256, 9));
    QVERIFY(image.save(Path("colours.png")));
    const Result r = Run({Path("colours.png"), Path("colours.xyz")});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(QLatin1String("300")), qPrintable(r.err));
    QVERIFY(!QFile::exists(Path("colours.xyz")));
}

// Aims two failures at the same existing output: one while loading the input, one when the colours
// are counted after a good load.
void TestConvert::failureLeavesOutputUntouched()
{
    WriteFile(QStringLiteral("kept.xyz"), "earlier contents");
    WriteFile(QStringLiteral("broken.xyz"), "XYZ1\x02\x00\x01\x00garbage");
    QCOMPARE(Run({Path("broken.xyz"), Path("kept.xyz")}).status, 1);
    QImage image(300, 1, QImage::Format_RGB32);
    for (int x = 0; x < 300; ++x)
        image.setPixel(x, 0, qRgb(x % 256, x / 256, 1));
    QVERIFY(image.save(Path("many.png")));
    QCOMPARE(Run({Path("many.png"), Path("kept.xyz")}).status, 1);

    QFile kept(Path("kept.xyz"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("earlier contents"));
    // No temporary file is left beside it either.
    QCOMPARE(QDir(dir_.path()).entryList({"kept.xyz*"}, QDir::Files).size(), 1);
}

void TestConvert::messagesMatchTheWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("unregistered extension") << "notes.txt" << QByteArray("text");
    QTest::newRow("no extension") << "README" << QByteArray("text");
    // The empty name tells the test to write no file and to ask for absent.png, which no test may
    // create.
    QTest::newRow("missing file") << "" << QByteArray();
    // The contents start like a PNG, but the extension says bitmap.
    QTest::newRow("not a bitmap") << "fake.bmp" << QByteArray("\x89PNG\r\n\x1a\n....");
    QTest::newRow("not a PNG") << "fake.png" << QByteArray("XYZ1\x01\x00\x01\x00");
    QTest::newRow("short XYZ header") << "short.xyz" << QByteArray("XYZ1\x01");
    // The explicit size of 8 keeps the zero bytes; without it the array would end at the first
    // one.
    QTest::newRow("XYZ without palette") << "nopal.xyz" << QByteArray("XYZ1\x01\x00\x01\x00", 8);
}

// The expected text is not written down but taken from the same failing load in this process, so
// rewording a message needs no change here.
void TestConvert::messagesMatchTheWindow()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path = name.isEmpty() ? Path(QStringLiteral("absent.png")) : Path(name);
    if (!name.isEmpty())
        WriteFile(name, bytes);

    QString expected;
    try {
        TPicture picture;
        picture.LoadFromFile(path);
        QFAIL("the file should not load");
    } catch (const Exception &e) {
        expected = ReportText(e.Message());
    }
    // The output's ending is valid, so the only thing that can fail is the input, with status 1
    // and not 2.
    const Result r = Run({path, Path(QStringLiteral("out.png"))});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err.trimmed(), expected.trimmed());
}

void TestConvert::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("one file") << QStringList{"in.png"};
    QTest::newRow("three files") << QStringList{"a.png", "b.png", "c.png"};
    QTest::newRow("unknown level") << QStringList{"--level", "best", "a.png", "b.xyz"};
    // The option comes last, after two good files, so only its missing value can be at fault.
    QTest::newRow("level without value") << QStringList{"a.png", "b.xyz", "--level"};
    QTest::newRow("unknown option") << QStringList{"--fast", "a.png", "b.xyz"};
    QTest::newRow("output neither png nor xyz") << QStringList{"a.png", "b.bmp"};
    QTest::newRow("info with two files") << QStringList{"--info", "a.png", "b.png"};
}

// None of the named inputs exists. A converter that loaded before checking its arguments would
// return 1 here, so status 2 also proves the order.
void TestConvert::usage()
{
    QFETCH(QStringList, arguments);
    const Result r = Run(arguments);
    QCOMPARE(r.status, 2);
    QVERIFY(!r.err.isEmpty());
}

void TestConvert::info()
{
    WriteFile(QStringLiteral("info.xyz"), XyzBytes(PalettePicture()));
    const Result r = Run({"--info", Path("info.xyz")});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains(QLatin1String("kind: TXYZImage")), qPrintable(r.out));
    QVERIFY(r.out.contains(QLatin1String("width: 37")));
    QVERIFY(r.out.contains(QLatin1String("height: 23")));
    QVERIFY(r.out.contains(QLatin1String("palette entries: 256")));

    // Saved with alpha and no colour table, so the palette line must be absent.
    QImage rgb(5, 4, QImage::Format_ARGB32);
    rgb.fill(qRgba(10, 20, 30, 128));
    QVERIFY(rgb.save(Path("info.png")));
    const Result png = Run({"--info", Path("info.png")});
    QCOMPARE(png.status, 0);
    QVERIFY(png.out.contains(QLatin1String("width: 5")));
    QVERIFY(!png.out.contains(QLatin1String("palette")));
}

// Creates only a core application, so the test itself needs no display either.
QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"
