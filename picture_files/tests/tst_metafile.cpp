// Metafiles: recognition and size, playing into a rectangle, refusal of malformed files,
// and the public corpora.

#include "exception.h"
#include "messages.h"
#include "metafile.h"
#include "metafile_builders.h"
#include "picture.h"
#include "stream.h"

#include <QDir>
#include <QDirIterator>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr uint32_t Red = 0x0000FF, Blue = 0xFF0000, Green = 0x00FF00; // COLORREF order
constexpr uint32_t SrcCopy = 0x00CC0020;
const QList<QList<uint32_t>> Dib2x2 = {{0xFFFF00, 0x00FFFF}, {0xFF00FF, 0xFFFFFF}};

TBytes Wide(const QString &text, int chars)
{
    TBytes b;
    for (int i = 0; i < chars; ++i)
        b.u16(i < text.size() ? text[i].unicode() : 0);
    return b;
}

TBytes Rect(int l, int t, int r, int b)
{
    TBytes p;
    p.i32(l).i32(t).i32(r).i32(b);
    return p;
}

// In device pixels (MM_TEXT): a red rectangle (5,5)-(35,25), a blue ellipse (45,5)-(95,35),
// a green line 3 pixels wide along y = 40, "WW" 20 pixels high at (5,50) and a 2 x 2 bitmap
// stretched onto (60,50)-(90,76). Own size 100 x 80.
QByteArray EmfScene()
{
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 800)));
    emf.record(39, TBytes().u32(1).u32(0).u32(Red).u32(0));
    emf.record(37, TBytes().u32(1));
    emf.record(37, TBytes().u32(0x80000008)); // NULL_PEN
    emf.record(43, Rect(5, 5, 35, 25));
    emf.record(39, TBytes().u32(2).u32(0).u32(Blue).u32(0));
    emf.record(37, TBytes().u32(2));
    emf.record(42, Rect(45, 5, 95, 35));
    emf.record(38, TBytes().u32(3).u32(0).i32(3).i32(0).u32(Green));
    emf.record(37, TBytes().u32(3));
    emf.record(27, TBytes().i32(5).i32(40));
    emf.record(54, TBytes().i32(95).i32(40));
    TBytes font;
    font.u32(4).i32(-20).i32(0).i32(0).i32(0).i32(700).u8(0).u8(0).u8(0).u8(0).u32(0);
    font.bytes(Wide("DejaVu Sans", 32).data());
    emf.record(82, font);
    emf.record(37, TBytes().u32(4));
    emf.record(24, TBytes().u32(0));
    emf.record(18, TBytes().u32(1)); // TRANSPARENT
    TBytes text;
    text.bytes(Rect(0, 0, 0, 0).data()).u32(1).u32(0).u32(0);
    text.i32(5).i32(50).u32(2).u32(76).u32(0).bytes(Rect(0, 0, 0, 0).data()).u32(0);
    text.bytes(Wide("WW", 2).data());
    emf.record(84, text);
    const TTestDib dib = TTestDib::Make(Dib2x2);
    TBytes blit;
    blit.bytes(Rect(60, 50, 90, 76).data()).i32(60).i32(50).i32(0).i32(0).i32(2).i32(2);
    blit.u32(80).u32(40).u32(120).u32(uint32_t(dib.bits.size())).u32(0).u32(SrcCopy).i32(30).i32(26);
    blit.bytes(dib.info).bytes(dib.bits);
    emf.record(81, blit);
    return emf.Finish();
}

// The same scene as a placeable WMF in twips (15 to a pixel at 96 dpi).
QByteArray WmfScene()
{
    TWmfBuilder wmf(QRect(QPoint(0, 0), QPoint(1500, 1200)), 1440);
    wmf.words(0x020B, {0, 0});       // SETWINDOWORG y, x
    wmf.words(0x020C, {1200, 1500}); // SETWINDOWEXT y, x
    wmf.record(0x02FC, TBytes().u16(0).u32(Red).u16(0));
    wmf.words(0x012D, {0});
    wmf.record(0x02FA, TBytes().u16(5).i16(0).i16(0).u32(0)); // null pen, slot 1
    wmf.words(0x012D, {1});
    wmf.words(0x041B, {25 * 15, 35 * 15, 5 * 15, 5 * 15});
    wmf.record(0x02FC, TBytes().u16(0).u32(Blue).u16(0)); // slot 2
    wmf.words(0x012D, {2});
    wmf.words(0x0418, {35 * 15, 95 * 15, 5 * 15, 45 * 15});
    wmf.record(0x02FA, TBytes().u16(0).i16(45).i16(0).u32(Green)); // slot 3
    wmf.words(0x012D, {3});
    wmf.words(0x0214, {40 * 15, 5 * 15});
    wmf.words(0x0213, {40 * 15, 95 * 15});
    TBytes font;
    font.i16(-300).i16(0).i16(0).i16(0).i16(700).u8(0).u8(0).u8(0).u8(0).u32(0);
    font.bytes(QByteArray("DejaVu Sans").leftJustified(32, '\0'));
    wmf.record(0x02FB, font); // slot 4
    wmf.words(0x012D, {4});
    wmf.record(0x0209, TBytes().u32(0));
    wmf.words(0x0102, {1});
    wmf.record(0x0521, TBytes().u16(2).bytes("WW").i16(50 * 15).i16(5 * 15));
    const TTestDib dib = TTestDib::Make(Dib2x2);
    TBytes blit;
    blit.u32(SrcCopy).u16(0).i16(2).i16(2).i16(0).i16(0).i16(26 * 15).i16(30 * 15).i16(50 * 15).i16(60 * 15);
    blit.bytes(dib.info).bytes(dib.bits);
    wmf.record(0x0F43, blit);
    return wmf.Finish();
}

// A red rectangle over the whole picture, without outline: shows where playing stops.
QByteArray EmfCover()
{
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 800)));
    emf.record(39, TBytes().u32(1).u32(0).u32(Red).u32(0));
    emf.record(37, TBytes().u32(1));
    emf.record(37, TBytes().u32(0x80000008));
    emf.record(43, Rect(-10, -10, 110, 90));
    return emf.Finish();
}

QByteArray WmfCover()
{
    TWmfBuilder wmf(QRect(QPoint(0, 0), QPoint(100, 80)), 96);
    wmf.record(0x02FC, TBytes().u16(0).u32(Red).u16(0));
    wmf.words(0x012D, {0});
    wmf.record(0x02FA, TBytes().u16(5).i16(0).i16(0).u32(0));
    wmf.words(0x012D, {1});
    wmf.words(0x041B, {90, 110, -10, -10});
    return wmf.Finish();
}

std::unique_ptr<TMetafile> Load(const QByteArray &bytes)
{
    auto metafile = std::make_unique<TMetafile>();
    TMemoryStream stream(bytes);
    metafile->LoadFromStream(stream);
    return metafile;
}

QImage Play(TMetafile &metafile, QSize imageSize, QRect rect)
{
    QImage image(imageSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    metafile.Draw(painter, rect);
    return image;
}

QByteArray Patched(QByteArray bytes, int offset, const TBytes &with)
{
    bytes.replace(offset, with.size(), with.data());
    return bytes;
}

// The EMF scene with one record inserted before its end record (and nBytes fixed up).
QByteArray EmfWith(const QByteArray &record)
{
    QByteArray bytes = EmfScene();
    bytes.insert(bytes.size() - 20, record);
    return Patched(bytes, 48, TBytes().u32(uint32_t(bytes.size())));
}

QByteArray WmfWith(const QByteArray &record)
{
    QByteArray bytes = WmfScene();
    bytes.insert(bytes.size() - 6, record);
    return bytes;
}

int DarkPixels(const QImage &image, QRect area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += qAlpha(p) > 128 && qGray(p) < 100;
        }
    return count;
}

// Mean absolute difference (0..255) of two images of one size, each laid over white.
double Difference(const QImage &a, const QImage &b)
{
    auto flat = [](const QImage &image) {
        QImage out(image.size(), QImage::Format_RGB32);
        out.fill(Qt::white);
        QPainter(&out).drawImage(0, 0, image);
        return out;
    };
    const QImage fa = flat(a), fb = flat(b);
    double sum = 0;
    for (int y = 0; y < fa.height(); ++y)
        for (int x = 0; x < fa.width(); ++x) {
            const QRgb p = fa.pixel(x, y), q = fb.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * fa.width() * fa.height());
}

} // namespace

class TestMetafile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ownSize_data();
    void ownSize();
    void playsScene_data();
    void playsScene();
    void insetsRightAndBottom_data();
    void insetsRightAndBottom();
    void refusesMalformed_data();
    void refusesMalformed();
    void loadsByContentUnderEitherExtension();
    void corpusLoadsOrFailsWithMessage();
};

void TestMetafile::ownSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::newRow("emf frame at 10 pixels a millimetre") << EmfScene() << QSize(100, 80);
    QTest::newRow("emf frame not at the origin")
        << TEmfBuilder(QRect(QPoint(-500, 300), QPoint(500, 700)), 4).Finish() << QSize(40, 16);
    QTest::newRow("emf frame rounds to the nearest pixel")
        << TEmfBuilder(QRect(QPoint(0, 0), QPoint(1234, 5)), 10).Finish() << QSize(123, 1);
    QTest::newRow("wmf in twips") << WmfScene() << QSize(100, 80);
    QTest::newRow("wmf with negative bounding box")
        << TWmfBuilder(QRect(QPoint(-1821, -2387), QPoint(64, -365)), 1000).Finish() << QSize(181, 194);
    QTest::newRow("wmf at 1200 units an inch")
        << TWmfBuilder(QRect(QPoint(0, 0), QPoint(1369, 1369)), 1200).Finish() << QSize(110, 110);
}

void TestMetafile::ownSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    const auto metafile = Load(bytes);
    QCOMPARE(QSize(metafile->Width(), metafile->Height()), size);
    QVERIFY(metafile->GetTransparent());
    metafile->SetTransparent(false);
    QVERIFY(metafile->GetTransparent());
}

void TestMetafile::playsScene_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("scale");
    QTest::newRow("emf at own size") << EmfScene() << 1;
    QTest::newRow("emf twice as large") << EmfScene() << 2;
    QTest::newRow("wmf at own size") << WmfScene() << 1;
    QTest::newRow("wmf twice as large") << WmfScene() << 2;
}

void TestMetafile::playsScene()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, scale);
    const auto metafile = Load(bytes);
    // The rectangle is one pixel larger than the picture: its last column and row stay out.
    const QImage image = Play(*metafile, QSize(100, 80) * scale + QSize(1, 1),
                              QRect(0, 0, 100 * scale + 1, 80 * scale + 1));
    auto at = [&](int x, int y) { return image.pixel(x * scale, y * scale); };

    QCOMPARE(at(20, 15), qRgb(255, 0, 0));   // rectangle
    QCOMPARE(at(70, 20), qRgb(0, 0, 255));   // ellipse centre
    QCOMPARE(at(46, 8), 0u);                  // outside the ellipse, inside its box
    QCOMPARE(at(50, 40), qRgb(0, 255, 0));   // line
    QCOMPARE(image.pixel(50 * scale, 40 * scale - 1), qRgb(0, 255, 0)); // its width
    QCOMPARE(at(50, 45), 0u);
    QCOMPARE(at(65, 55), qRgb(255, 255, 0)); // bitmap, top-left pixel
    QCOMPARE(at(85, 55), qRgb(0, 255, 255));
    QCOMPARE(at(65, 72), qRgb(255, 0, 255));
    QCOMPARE(at(85, 72), qRgb(255, 255, 255));
    QCOMPARE(at(40, 30), 0u);                 // nothing painted there stays transparent
    const int dark = DarkPixels(image, QRect(QPoint(5, 50) * scale, QPoint(50, 72) * scale));
    QVERIFY2(dark > 40 * scale * scale, qPrintable(QString::number(dark)));
}

void TestMetafile::insetsRightAndBottom_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("emf at own size") << EmfCover() << QRect(0, 0, 100, 80);
    QTest::newRow("emf scaled and moved") << EmfCover() << QRect(7, 3, 151, 61);
    QTest::newRow("wmf at own size") << WmfCover() << QRect(0, 0, 100, 80);
    QTest::newRow("wmf scaled and moved") << WmfCover() << QRect(7, 3, 151, 61);
}

void TestMetafile::insetsRightAndBottom()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QRect, rect);
    const auto metafile = Load(bytes);
    const QImage image = Play(*metafile, QSize(200, 120), rect);
    const QRgb red = qRgb(255, 0, 0);
    const int midX = rect.center().x(), midY = rect.center().y();
    QCOMPARE(image.pixel(rect.left(), rect.top()), red);
    QCOMPARE(image.pixel(rect.right() - 1, midY), red);
    QCOMPARE(image.pixel(rect.right(), midY), 0u);
    QCOMPARE(image.pixel(midX, rect.bottom() - 1), red);
    QCOMPARE(image.pixel(midX, rect.bottom()), 0u);
    if (rect.left() > 0)
        QCOMPARE(image.pixel(rect.left() - 1, midY), 0u);
}

void TestMetafile::refusesMalformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray emf = EmfScene(), wmf = WmfScene();
    const TTestDib dib = TTestDib::Make(Dib2x2);

    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("neither kind") << QByteArray("GIF89a, surely not a metafile");
    QTest::newRow("emf header cut short") << emf.left(60);
    QTest::newRow("emf nBytes beyond the file") << Patched(emf, 48, TBytes().u32(uint32_t(emf.size() + 4)));
    QTest::newRow("emf truncated") << emf.left(emf.size() - 8);
    QTest::newRow("emf without end record")
        << TEmfBuilder(QRect(QPoint(0, 0), QPoint(100, 100))).raw(TBytes().u32(33).u32(8).data()).Finish(false);
    QTest::newRow("emf record size 0") << EmfWith(TBytes().u32(33).u32(0).data());
    QTest::newRow("emf record size not a multiple of 4") << EmfWith(TBytes().u32(33).u32(10).u16(0).data());
    QTest::newRow("emf record past the end") << EmfWith(TBytes().u32(33).u32(4096).data());
    QTest::newRow("emf no millimetres") << Patched(emf, 80, TBytes().i32(0));
    QTest::newRow("emf frame of 40000 pixels")
        << TEmfBuilder(QRect(QPoint(0, 0), QPoint(400000, 100))).Finish();
    QTest::newRow("emf frame upside down")
        << TEmfBuilder(QRect(QPoint(0, 100), QPoint(100, 0))).Finish();
    QTest::newRow("emf polygon count beyond the record")
        << EmfWith(TBytes().u32(3).u32(44).bytes(Rect(0, 0, 1, 1).data()).u32(1000).i32(1).i32(1).data());
    QTest::newRow("emf poly-polygon counts beyond the total")
        << EmfWith(TBytes().u32(8).u32(48).bytes(Rect(0, 0, 1, 1).data()).u32(1).u32(1).u32(50).i32(1).i32(1).data());
    QTest::newRow("emf text beyond the record")
        << EmfWith(TBytes().u32(84).u32(76).bytes(Rect(0, 0, 0, 0).data()).u32(1).u32(0).u32(0)
                       .i32(0).i32(0).u32(500).u32(76).u32(0).bytes(Rect(0, 0, 0, 0).data()).u32(0).data());
    {
        TBytes blit;
        blit.u32(81).u32(80 + 40 + 16).bytes(Rect(0, 0, 1, 1).data()).i32(0).i32(0).i32(0).i32(0).i32(2).i32(2);
        blit.u32(80).u32(40).u32(4000).u32(16).u32(0).u32(SrcCopy).i32(2).i32(2).bytes(dib.info).bytes(dib.bits);
        QTest::newRow("emf bitmap bits outside the record") << EmfWith(blit.data());
        TBytes big;
        TTestDib huge = dib;
        huge = TTestDib{TBytes().u32(40).i32(1000).i32(1000).u16(1).u16(24).u32(0).u32(0).i32(0).i32(0).u32(0).u32(0).data(), dib.bits};
        big.u32(81).u32(80 + 40 + 16).bytes(Rect(0, 0, 1, 1).data()).i32(0).i32(0).i32(0).i32(0).i32(2).i32(2);
        big.u32(80).u32(40).u32(120).u32(16).u32(0).u32(SrcCopy).i32(2).i32(2).bytes(huge.info).bytes(huge.bits);
        QTest::newRow("emf bitmap claims more pixels than it holds") << EmfWith(big.data());
    }

    QTest::newRow("wmf header cut short") << wmf.left(30);
    QTest::newRow("wmf without placeable header") << wmf.mid(22);
    QTest::newRow("wmf bad checksum") << Patched(wmf, 20, TBytes().u16(uint16_t(wmf[20] ^ 0x55)));
    QTest::newRow("wmf no units per inch") << TWmfBuilder(QRect(QPoint(0, 0), QPoint(100, 100)), 0).Finish();
    QTest::newRow("wmf bounding box of 2.9 million pixels")
        << TWmfBuilder(QRect(QPoint(0, 0), QPoint(30000, 100)), 1).Finish();
    QTest::newRow("wmf record size 0") << WmfWith(TBytes().u32(0).u16(0x001E).data());
    QTest::newRow("wmf record past the end") << WmfWith(TBytes().u32(4096).u16(0x001E).data());
    QTest::newRow("wmf without end record")
        << TWmfBuilder(QRect(QPoint(0, 0), QPoint(100, 100)), 96).words(0x001E, {}).Finish(false);
    QTest::newRow("wmf polygon count beyond the record")
        << WmfWith(TBytes().u32(8).u16(0x0324).u16(500).i16(1).i16(1).i16(2).i16(2).data());
    QTest::newRow("wmf text beyond the record")
        << WmfWith(TBytes().u32(6).u16(0x0521).u16(300).i16(0).i16(0).data());
    {
        TBytes blit;
        const QByteArray info = TBytes().u32(40).i32(1000).i32(1000).u16(1).u16(24).u32(0).u32(0)
                                    .i32(0).i32(0).u32(0).u32(0).data();
        blit.u32(uint32_t(3 + (22 + 40 + 16) / 2)).u16(0x0F43);
        blit.u32(SrcCopy).u16(0).i16(2).i16(2).i16(0).i16(0).i16(2).i16(2).i16(0).i16(0).bytes(info).bytes(dib.bits);
        QTest::newRow("wmf bitmap claims more pixels than it holds") << WmfWith(blit.data());
    }
}

void TestMetafile::refusesMalformed()
{
    QFETCH(QByteArray, bytes);
    TMetafile metafile;
    TMemoryStream stream(bytes);
    try {
        metafile.LoadFromStream(stream);
        QFAIL("loaded");
    } catch (const EInvalidGraphic &e) {
        QCOMPARE(e.Message(), Messages::InvalidMetafile);
    }
}

void TestMetafile::loadsByContentUnderEitherExtension()
{
    QTemporaryDir dir;
    const QList<std::pair<QString, QByteArray>> files = {
        {"enhanced.wmf", EmfScene()}, {"placeable.emf", WmfScene()}, {"enhanced.EMF", EmfScene()}};
    for (const auto &[name, bytes] : files) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        TPicture picture;
        picture.LoadFromFile(file.fileName());
        QCOMPARE(picture.Graphic()->ClassType().name, "TMetafile");
        QCOMPARE(QSize(picture.Width(), picture.Height()), QSize(100, 80));
    }
}

void TestMetafile::corpusLoadsOrFailsWithMessage()
{
    const QString corpora = QStringLiteral(QUILLANE_CORPORA);
    if (!QDir(corpora + "/wmf").exists() || !QDir(corpora + "/emf").exists())
        QSKIP("the metafile corpora (../shared/corpora/wmf, emf) are not there");
    // Windows metafiles without the placeable header are refused, and so is the enhanced
    // one whose comment record states a size 24 bytes short of its contents, so that the
    // next record's size lands 4 GB past the file's end. Everything else loads.
    const QStringList refused = {"61338.wmf", "testException2.doc-2.wmf", "61294.emf"};
    const QString renders = QDir::current().filePath("metafile_renders");
    QDir().mkpath(renders);
    int files = 0;
    QStringList unlike;
    for (const QString kind : {"wmf", "emf"}) {
        QDirIterator it(corpora + "/" + kind, {"*." + kind}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            ++files;
            TPicture picture;
            try {
                picture.LoadFromFile(path);
            } catch (const EInvalidGraphic &e) {
                QCOMPARE(e.Message(), Messages::InvalidMetafile);
                QVERIFY2(refused.contains(name), qPrintable(name + " refused"));
                continue;
            }
            QVERIFY2(!refused.contains(name), qPrintable(name + " loaded"));
            TGraphic &graphic = *picture.Graphic();
            QVERIFY2(graphic.Width() > 0 && graphic.Height() > 0, qPrintable(name));
            // Large pictures are looked at reduced; the size rule is tested above.
            const double reduce = std::min(1.0, 1000.0 / std::max(graphic.Width(), graphic.Height()));
            const QSize size(std::max(2, int(graphic.Width() * reduce)), std::max(2, int(graphic.Height() * reduce)));
            const QImage image = Play(static_cast<TMetafile &>(graphic), size, QRect(QPoint(0, 0), size));
            image.save(renders + "/" + kind + "_" + QFileInfo(path).completeBaseName() + ".png");

            const QString reference = QFileInfo(path).dir().filePath(QFileInfo(path).completeBaseName() + "_" + kind + "_ref.png");
            if (QFileInfo::exists(reference)) {
                const QImage expected(reference);
                QVERIFY(!expected.isNull());
                // The reference frames the picture by its bounds; compare at its size.
                QImage ours = Play(static_cast<TMetafile &>(graphic), expected.size(),
                                   QRect(QPoint(0, 0), expected.size() + QSize(1, 1)));
                const double difference = Difference(ours, expected);
                qInfo("%s: mean difference %.1f of 255 against the reference", qPrintable(name), difference);
                ours.save(renders + "/" + kind + "_" + QFileInfo(path).completeBaseName() + "_at_reference.png");
                if (difference >= 40)
                    unlike << name;
            }
        }
    }
    QVERIFY(files >= 19);
    QVERIFY2(unlike.isEmpty(), qPrintable("unlike their reference: " + unlike.join(", ")));
}

QTEST_MAIN(TestMetafile)
#include "tst_metafile.moc"
