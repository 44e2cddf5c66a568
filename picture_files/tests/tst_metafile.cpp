// Metafiles: recognition and size, playing into a rectangle, refusal of malformed files,
// and the public corpora.

#include "dib.h"
#include "exception.h"
#include "messages.h"
#include "metafile.h"
#include "metafile_builders.h"
#include "metafile_device.h"
#include "picture.h"
#include "screen_like_device.h"
#include "stream.h"

#include <QDir>
#include <QDirIterator>
#include <QFontInfo>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTemporaryDir>
#include <QtTest>

using namespace MetafileScenes;

namespace {

// A load that is refused raises here, so a caller that isn't expecting the failure ends with it.
// The stream is a local and is gone when this returns, while callers go on to play the result:
// whatever playing needs must have been taken in by LoadFromStream.
std::unique_ptr<TMetafile> Load(const QByteArray &bytes)
{
    auto metafile = std::make_unique<TMetafile>();
    TMemoryStream stream(bytes);
    metafile->LoadFromStream(stream);
    return metafile;
}

// Plays into `rect`, given in the coordinates of a painter moved by `shift` and, when
// `clipWidth` is set, clipped to that many pixels from its origin.
QImage Play(TMetafile &metafile, QSize imageSize, QRect rect, QPoint shift = {}, int clipWidth = 0)
{
    // The image begins fully transparent, so callers can read a pixel of 0 as "nothing was painted
    // here". A black pixel that was drawn reads 0xFF000000 and is not confused with it.
    QImage image(imageSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(shift);
    // The clip is set after the translation, so it lies in the moved coordinates. With a shift of
    // (20,10) and a clipWidth of 30, the columns left open are 20 to 49 of the image, and they
    // start at row 10.
    if (clipWidth > 0)
        painter.setClipRect(0, 0, clipWidth, imageSize.height());
    metafile.Draw(painter, rect);
    return image;
}

// A device that paints nothing and keeps the extent, in its own coordinates, of every
// shape and text that a painter hands to it: what the rasteriser would walk (an image is
// cut to the clip by the painter itself, whatever its rectangle). It claims every
// feature, so the painter passes primitives as they stand, with the transform in the
// state.
class TExtentDevice : public TScreenLikeDevice {
public:
    // A test draws into the device and then reads Extent(). The extent only grows: nothing resets
    // it, so each measurement needs a device of its own.
    explicit TExtentDevice(QSize size) : TScreenLikeDevice(size) {}
    QPaintEngine *paintEngine() const override { return &engine_; }
    QRectF Extent() const { return engine_.extent; }

private:
    struct TEngine : QPaintEngine {
        TEngine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        void updateState(const QPaintEngineState &state) override
        {
            // The painter reports a change once, with its dirty flag, and not again for each
            // primitive. The transform is therefore kept between calls; until the first report it
            // is QTransform's default, the identity.
            if (state.state() & DirtyTransform)
                transform = state.transform();
        }
        // Maps to device coordinates before uniting, as the primitives arrive in the painter's
        // logical ones. Uniting with a null QRectF gives the other rectangle, so the extent's
        // initial value does not pull the origin into the result.
        void Add(const QRectF &rect) { extent |= transform.mapRect(rect); }
        // QPaintEngine's own versions of the line, rectangle and ellipse calls come down to
        // drawPath or drawPolygon, so overriding these two is enough to see those shapes too.
        void drawPath(const QPainterPath &path) override { Add(path.boundingRect()); }
        void drawPolygon(const QPointF *points, int count, PolygonDrawMode) override
        {
            Add(QPolygonF(QList<QPointF>(points, points + count)).boundingRect());
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawImage(const QRectF &, const QImage &, const QRectF &,
                       Qt::ImageConversionFlags) override
        {}
        void drawTextItem(const QPointF &point, const QTextItem &) override
        {
            // Text counts as a single unit square at its position. What the test looks for is a
            // position millions of pixels away, for which the size of the glyphs makes no
            // difference.
            Add(QRectF(point, QSizeF(1, 1)));
        }
        QTransform transform;
        QRectF extent;
    };
    // Mutable because paintEngine() is const and yet has to hand out a pointer through which the
    // painter changes the engine. The engine lives inside the device, so a painter must have ended
    // before its device goes.
    mutable TEngine engine_;
};

// Overwrites in place: as many bytes go out as come in, so the length and each later offset stay
// as they were. The array is taken by value, so the caller's scene can be patched again for
// another case.
QByteArray Patched(QByteArray bytes, int offset, const TBytes &with)
{
    bytes.replace(offset, with.size(), with.data());
    return bytes;
}

// The EMF scene with one record inserted before its end record (and nBytes fixed up).
QByteArray EmfWith(const QByteArray &record)
{
    // The end record is the scene's last 20 bytes, so inserting there puts the new record after
    // everything the scene draws. If it is a drawing record, it paints over the scene.
    QByteArray bytes = EmfScene();
    bytes.insert(bytes.size() - 20, record);
    // Offset 48 of the header holds nBytes, the length of the whole file. Left at the old value it
    // would no longer match the file, and a test of a bad record could then meet a refusal for
    // another reason. The record count, at offset 52, is not touched.
    return Patched(bytes, 48, TBytes().u32(uint32_t(bytes.size())));
}

// The counterpart of EmfWith: a WMF's end record is 6 bytes, a size of three words and function 0.
// The placeable checksum covers only the first 20 bytes of the file, so it still holds after the
// insertion; the size fields of the header behind it keep the values of the plain scene.
QByteArray WmfWith(const QByteArray &record)
{
    QByteArray bytes = WmfScene();
    bytes.insert(bytes.size() - 6, record);
    return bytes;
}

// Counts inside `area`, whose right and bottom are included, as QRect has them. The area must lie
// within the image.
int DarkPixels(const QImage &image, QRect area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The alpha test is needed beside the grey one: an untouched pixel is 0, whose colour
            // part is black, and would otherwise count as dark. Pixels at the faint edge of
            // antialiased text drop out as well.
            count += qAlpha(p) > 128 && qGray(p) < 100;
        }
    return count;
}

// Mean absolute difference (0..255) of two images of one size, each laid over white.
double Difference(const QImage &a, const QImage &b)
{
    // Laying both images over white makes a transparent background equal to a white one, so a
    // drawing on nothing can be compared with a reference saved on paper white. The result is
    // RGB32, which leaves no alpha to compare.
    auto flat = [](const QImage &image) {
        QImage out(image.size(), QImage::Format_RGB32);
        out.fill(Qt::white);
        // The painter is a temporary and ends with this statement, so `out` has no painter on it
        // when it is returned.
        QPainter(&out).drawImage(0, 0, image);
        return out;
    };
    // The loops take their range from the first image and read the second at the same places, so
    // both must have the same size.
    const QImage fa = flat(a), fb = flat(b);
    double sum = 0;
    for (int y = 0; y < fa.height(); ++y)
        for (int x = 0; x < fa.width(); ++x) {
            const QRgb p = fa.pixel(x, y), q = fb.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    // Three channels for each pixel, hence the 3. For a two-pixel image in which one pixel is
    // black against white and the other equal, the sum is 765 and the result 765 / 6 = 127.5.
    return sum / (3.0 * fa.width() * fa.height());
}

// "WW" 20 pixels high in DejaVu Sans, black, transparent background, at (10,30) or
// (after a world transform turning it a quarter clockwise) at (60,10), by
// EXTTEXTOUTW (84) or SMALLTEXTOUT (108); `glyphs` stores glyph indices of the face
// (ETO_GLYPH_INDEX) instead of characters. A `rise` gives EXTTEXTOUTW advances of 16
// pixels that each move the next character that far up (ETO_PDY).
QByteArray EmfText(uint32_t type, bool glyphs, bool turned, int rise = 0)
{
    // The frame is in hundredths of a millimetre and the builder's default device has 10 pixels to
    // one, so 1000 x 800 is a picture of 100 x 80 pixels. Played into that size, a logical unit is
    // very nearly one pixel.
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 800)));
    TBytes font;
    // A LOGFONTW behind the object's handle: height, width, escapement, orientation, weight, then
    // the style bytes and the character set. The negative height asks for 20 units of em height
    // instead of cell height. The face name takes 32 UTF-16 units, whatever its length.
    font.u32(1).i32(-20).i32(0).i32(0).i32(0).i32(400).u8(0).u8(0).u8(0).u8(0).u32(0);
    font.bytes(Wide("DejaVu Sans", 32).data());
    emf.record(82, font);
    // Record 37 selects the object by the handle given at its creation. Handles of an EMF start at
    // 1, as entry 0 of the table stands for the metafile itself.
    emf.record(37, TBytes().u32(1));
    emf.record(18, TBytes().u32(1)); // TRANSPARENT
    // The values are IEEE floats: 0, 1, -1, 0, 60 and 10. A logical point (x,y) lands at (60 - y,
    // 10 + x), so a run along the baseline that ends at (40,0) ends at (60,50) in the picture,
    // going down.
    if (turned)                      // SETWORLDTRANSFORM: x -> y, y -> -x, then to (60,10)
        emf.record(
            35,
            TBytes().u32(0).u32(0x3F800000).u32(0xBF800000).u32(0).u32(0x42700000).u32(0x41200000));
    QFont face("DejaVu Sans");
    face.setPixelSize(20);
    // A glyph index has a meaning in its own font alone, so the indices are looked up in the face
    // and size that the record above names. Asking the font at run time keeps the test independent
    // of the version of the face installed.
    const QList<quint32> indices = QRawFont::fromFont(face).glyphIndexesForString("WW");
    TBytes units;
    for (int i = 0; i < 2; ++i)
        units.u16(glyphs ? uint16_t(indices.value(i)) : uint16_t('W'));
    // Turned text starts at the logical origin and gets its place from the world transform's
    // offset; unturned text carries its place in the record.
    const QPoint at = turned ? QPoint(0, 0) : QPoint(10, 30);
    TBytes text;
    if (type == 84) {
        text.bytes(Rect(0, 0, 0, 0).data()).u32(1).u32(0).u32(0);
        // The string starts at byte 76, just behind the record's fixed part. Option 0x10 says that
        // the units are glyph indices, 0x2000 that the advances come as pairs of a horizontal and
        // a vertical one.
        text.i32(at.x()).i32(at.y()).u32(2).u32(76).u32((glyphs ? 0x10 : 0) | (rise ? 0x2000 : 0));
        // Two units of 2 bytes from offset 76 put the advances at 80. An offset of 0 means that
        // none are stored and the font's own widths apply, which is what the cases without a rise
        // use.
        text.bytes(Rect(0, 0, 0, 0).data()).u32(rise ? 80 : 0).bytes(units.data());
        if (rise)
            text.i32(16).i32(rise).i32(16).i32(rise);
    } else { // SMALLTEXTOUT without a rectangle
        // Option 0x100 says that no rectangle is stored, so the text follows the two scale values
        // directly. Without it, the 16 bytes from there on would be taken for a rectangle. The 1
        // after the options is the graphics mode.
        text.i32(at.x()).i32(at.y()).u32(2).u32(0x100 | (glyphs ? 0x10 : 0)).u32(1);
        text.u32(0).u32(0).bytes(units.data());
    }
    emf.record(type, text.pad(4));
    return emf.Finish();
}

// Text 20 pixels high at (10,30) in `face` of `charset`: EXTTEXTOUTW of `wide`, or
// EXTTEXTOUTA of its code units as bytes.
QByteArray EmfFaceText(const QString &face, uint8_t charset, const QString &wide, bool narrow)
{
    // Differs from EmfText in what the tests of the symbol face vary: the face, the character set
    // byte and the width of the codes. There are no advances, so the spacing is that of the font
    // which is finally used.
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 800)));
    TBytes font;
    font.u32(1).i32(-20).i32(0).i32(0).i32(0).i32(400).u8(0).u8(0).u8(0).u8(charset).u32(0);
    font.bytes(Wide(face, 32).data());
    emf.record(82, font);
    emf.record(37, TBytes().u32(1));
    emf.record(18, TBytes().u32(1)); // TRANSPARENT
    TBytes text;
    text.bytes(Rect(0, 0, 0, 0).data()).u32(1).u32(0).u32(0);
    text.i32(10).i32(30).u32(uint32_t(wide.size())).u32(76).u32(0);
    text.bytes(Rect(0, 0, 0, 0).data()).u32(0);
    // The narrow form keeps the low byte of each code, so its callers must pass codes below 0x100:
    // U+00A5 becomes the byte A5.
    for (const QChar c : wide)
        narrow ? text.u8(uint8_t(c.unicode())) : text.u16(c.unicode());
    // Both records share one layout up to the string, so only the type differs. The padding
    // matters for the narrow form, where three characters would leave the record's size off the
    // multiple of 4 that an EMF asks for.
    emf.record(narrow ? 83 : 84, text.pad(4));
    return emf.Finish();
}

// The bounds of the dark pixels.
QRect DarkBounds(const QImage &image)
{
    // A pixel counts by its alpha alone, whatever its colour, which suits black text on the
    // transparent image that Play makes. With nothing drawn the result stays the null rectangle,
    // so callers can test isEmpty().
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// What a picture is laid on where a test reads how it combines with it.
constexpr QRgb Beneath = 0xFF306090;

} // namespace

// The slots come in pairs: the one ending in _data fills a table and its partner runs once for
// each row. There are no fields, so no test leans on what another left behind and each can be run
// alone by its name.
class TestMetafile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ownSize_data();
    void ownSize();
    void playsScene_data();
    void playsScene();
    void playsStateRecords_data();
    void playsStateRecords();
    void insetsRightAndBottom_data();
    void insetsRightAndBottom();
    void decodesDibs_data();
    void decodesDibs();
    void cutsHugeShapesToThePicture();
    void refusesMalformed_data();
    void refusesMalformed();
    void skipsMalformedBitmaps_data();
    void skipsMalformedBitmaps();
    void loadsByContentUnderEitherExtension();
    void bitmapsNotDecodedCostNothing_data();
    void bitmapsNotDecodedCostNothing();
    void combinesWithWhatLiesBeneath_data();
    void combinesWithWhatLiesBeneath();
    void takesPaletteColours_data();
    void takesPaletteColours();
    void closesEachFigureOnItsOwn_data();
    void closesEachFigureOnItsOwn();
    void drawsGlyphIndicesAndTurnsText_data();
    void drawsGlyphIndicesAndTurnsText();
    void blendsByAlpha_data();
    void blendsByAlpha();
    void raisesCharactersByTheirVerticalAdvances();
    void showsTheSymbolFaceWhereItIsMissing_data();
    void showsTheSymbolFaceWhereItIsMissing();
    void fillsWithWmfPatternBrushes_data();
    void fillsWithWmfPatternBrushes();
    void drawsDeviceBitmaps_data();
    void drawsDeviceBitmaps();
    void clipsToStripsThinnerThanAPixel();
    void corpusLoadsOrFailsWithMessage();
};

void TestMetafile::ownSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::newRow("emf frame at 10 pixels a millimetre") << EmfScene() << QSize(100, 80);
    // Only the frame's extent counts, not where it lies. At 4 pixels a millimetre, 1000 hundredths
    // of a millimetre give 40 pixels and 400 give 16.
    QTest::newRow("emf frame not at the origin")
        << TEmfBuilder(QRect(QPoint(-500, 300), QPoint(500, 700)), 4).Finish() << QSize(40, 16);
    // 12.34 mm at 10 pixels each is 123.4, so 123; 0.05 mm is 0.5, which goes up to 1 and not down
    // to an empty picture.
    QTest::newRow("emf frame rounds to the nearest pixel")
        << TEmfBuilder(QRect(QPoint(0, 0), QPoint(1234, 5)), 10).Finish() << QSize(123, 1);
    QTest::newRow("wmf in twips") << WmfScene() << QSize(100, 80);
    // 1885 units at 1000 an inch and 96 pixels an inch are 180.96, so 181; the height of 2022
    // units is 194.1, so 194. The corners are negative or straddle zero, so the size has to come
    // from their difference.
    QTest::newRow("wmf with negative bounding box")
        << TWmfBuilder(QRect(QPoint(-1821, -2387), QPoint(64, -365)), 1000).Finish()
        << QSize(181, 194);
    // 1369 x 96 / 1200 = 109.52, which rounds to 110; cutting off the fraction would give 109.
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
    // A metafile leaves parts of its rectangle unpainted, so it stays transparent whatever is
    // asked: setting false must have no effect and raise nothing.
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
    // If the playing at 50 x 40 were reused for the larger rectangle and stretched, the sharp
    // edges and exact colours checked below would be lost.
    Play(*metafile, QSize(50, 40), QRect(0, 0, 50, 40)); // a playing of another size, kept
    // The rectangle is one pixel larger than the picture: its last column and row stay out.
    const QImage image = Play(*metafile, QSize(100, 80) * scale + QSize(1, 1),
                              QRect(0, 0, 100 * scale + 1, 80 * scale + 1));
    // Coordinates are given for the picture at its own size and multiplied here, so one list of
    // checks serves both scales: (20,15) is read at (40,30) when drawn twice as large.
    auto at = [&](int x, int y) { return image.pixel(x * scale, y * scale); };

    QCOMPARE(at(20, 15), qRgb(255, 0, 0)); // rectangle
    QCOMPARE(at(70, 20), qRgb(0, 0, 255)); // ellipse centre
    QCOMPARE(at(46, 8), 0u);               // outside the ellipse, inside its box
    QCOMPARE(at(50, 40), qRgb(0, 255, 0)); // line
    QCOMPARE(image.pixel(50 * scale, 40 * scale - 1), qRgb(0, 255, 0)); // its width
    QCOMPARE(at(50, 45), 0u);
    QCOMPARE(at(65, 55), qRgb(255, 255, 0)); // bitmap, top-left pixel
    QCOMPARE(at(85, 55), qRgb(0, 255, 255));
    QCOMPARE(at(65, 72), qRgb(255, 0, 255));
    QCOMPARE(at(85, 72), qRgb(255, 255, 255));
    QCOMPARE(at(40, 30), 0u); // nothing painted there stays transparent
    // The area of the scene's text. Its shape depends on the font, so dark pixels are counted and
    // no single one is asked for. The count grows with the area, hence the square of the scale:
    // more than 40 at own size, more than 160 at double size.
    const int dark = DarkPixels(image, QRect(QPoint(5, 50) * scale, QPoint(50, 72) * scale));
    QVERIFY2(dark > 40 * scale * scale, qPrintable(QString::number(dark)));
}

void TestMetafile::playsStateRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("enhanced");
    QTest::newRow("emf") << EmfAllRecords() << true;
    QTest::newRow("wmf") << WmfAllRecords() << false;
}

void TestMetafile::playsStateRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, enhanced);
    const auto metafile = Load(bytes);
    QCOMPARE(QSize(metafile->Width(), metafile->Height()), QSize(200, 200));
    // One pixel more than the 200 x 200 picture on each side. Playing leaves out the last column
    // and row, so this size maps logical units to pixels one to one and the coordinates below can
    // be read straight from the records.
    const QImage image = Play(*metafile, QSize(201, 201), QRect(0, 0, 201, 201));
    const QRgb green = qRgb(0, 255, 0), red = qRgb(255, 0, 0);
    QCOMPARE(image.pixel(90, 90), green);                // inside the clip rectangle
    QCOMPARE(image.pixel(110, 110), 0u);                 // outside it
    QCOMPARE(image.pixel(140, 90), qRgb(255, 255, 255)); // the brush restored with the clip
    QCOMPARE(image.pixel(45, 15), green);                // pie
    QCOMPARE(image.pixel(15, 45), 0u);
    QCOMPARE(image.pixel(150, 10), green); // path or poly-polygon
    // The two scenes draw different shapes here, so the unpainted spot inside each one lies
    // elsewhere.
    QCOMPARE(image.pixel(enhanced ? 110 : 130, enhanced ? 30 : 20), 0u);
    // Two colours mixed in a pattern over 38 x 38 = 1444 pixels. Counting each leaves room for
    // where the pattern starts, while the minimum for each still shows that both colours were
    // drawn.
    int yellow = 0, blue = 0;
    for (int y = 131; y < 169; ++y)
        for (int x = 1; x < 39; ++x) {
            yellow += image.pixel(x, y) == qRgb(255, 255, 0);
            blue += image.pixel(x, y) == qRgb(0, 0, 255);
        }
    QVERIFY2(yellow > 600 && blue > 100, qPrintable(QString("%1 %2").arg(yellow).arg(blue)));
    QCOMPARE(image.pixel(62, 132), red);    // opaque text box
    QCOMPARE(image.pixel(125, 145), green); // pattern transfer
    if (enhanced) {
        QCOMPARE(image.pixel(165, 165), green); // world transform
        QCOMPARE(image.pixel(185, 185), green); // anisotropic mapping
        QCOMPARE(image.pixel(172, 172), 0u);
        // A transition from red to blue. The samples are taken near its two ends, where a little
        // of the other colour may already be mixed in, so they are held to ranges.
        const QRgb left = image.pixel(166, 35), right = image.pixel(194, 35);
        QVERIFY(qRed(left) > 200 && qBlue(left) < 50 && qBlue(right) > 200 && qRed(right) < 50);
        QCOMPARE(image.pixel(80, 185), qRgb(255, 255, 0));
        QCOMPARE(image.pixel(90, 195), 0u);
    }
    QCOMPARE(image.pixel(195, 5), red); // set pixel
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
    // The unmoved, unclipped playing is both the subject of the edge checks below and the
    // reference for the moved one.
    const QImage image = Play(*metafile, QSize(200, 120), rect);

    // Under a moved and clipped painter the same picture moves along and keeps to the clip.
    const QImage moved = Play(*metafile, QSize(200, 120), rect, QPoint(20, 10), rect.left() + 30);
    // The four points are two inside the clip, one just beyond it and one in the picture's last
    // row, which stays empty. With a rectangle starting at x = 7 the clip is 37 wide: x = 36 must
    // equal the unmoved picture, x = 38 must be 0. Each is read 20 to the right and 10 down, where
    // the painter was moved.
    for (const QPoint p :
         {QPoint(rect.left() + 2, rect.top() + 2), QPoint(rect.left() + 29, rect.bottom() - 1),
          QPoint(rect.left() + 31, rect.top() + 2), QPoint(rect.left() + 2, rect.bottom())})
        QCOMPARE(moved.pixel(p + QPoint(20, 10)), p.x() < rect.left() + 30 ? image.pixel(p) : 0u);

    // QRect's right() and bottom() are the last column and row inside the rectangle. For one 100
    // wide at 0, the cover must reach column 98 and leave 99 empty.
    const QRgb red = qRgb(255, 0, 0);
    const int midX = rect.center().x(), midY = rect.center().y();
    QCOMPARE(image.pixel(rect.left(), rect.top()), red);
    QCOMPARE(image.pixel(rect.right() - 1, midY), red);
    QCOMPARE(image.pixel(rect.right(), midY), 0u);
    QCOMPARE(image.pixel(midX, rect.bottom() - 1), red);
    QCOMPARE(image.pixel(midX, rect.bottom()), 0u);
    // Nothing may spill out on the left either. A rectangle starting at column 0 has no pixel
    // there to look at.
    if (rect.left() > 0)
        QCOMPARE(image.pixel(rect.left() - 1, midY), 0u);
}

namespace {

// A BITMAPINFOHEADER with its colour table (0xRRGGBB each) and optional bit-field masks.
QByteArray DibInfo(int width, int height, int bits, uint32_t compression,
                   const QList<uint32_t> &table, const QList<uint32_t> &masks = {})
{
    // The fixed 40 bytes of the header. The image size is left at 0, so a decoder has to work out
    // the length of the rows from width and depth. A negative height passes through unchanged and
    // means rows from the top.
    TBytes info;
    info.u32(40)
        .i32(width)
        .i32(height)
        .u16(1)
        .u16(uint16_t(bits))
        .u32(compression)
        .u32(0)
        .i32(0)
        .i32(0);
    info.u32(uint32_t(table.size())).u32(0);
    // With compression 3 the three masks follow the header and come before any colour table, so
    // this order matters.
    for (uint32_t m : masks)
        info.u32(m);
    // Table entries are stored as blue, green, red and a zero byte: 0xFF0000, red, becomes 00 00
    // FF 00.
    for (uint32_t c : table)
        info.u8(c & 0xFF).u8((c >> 8) & 0xFF).u8((c >> 16) & 0xFF).u8(0);
    return info.data();
}

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

void TestMetafile::decodesDibs_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QByteArray>("bits");
    QTest::addColumn<QList<uint32_t>>("pixels"); // 0xRRGGBB, rows from the top

    const uint32_t r = 0xFF0000, g = 0x00FF00, b = 0x0000FF, w = 0xFFFFFF, k = 0;
    // Rows are stored from the bottom and padded to 4 bytes. 0x40 is binary 01, so the bottom row
    // is red, blue; 0x80 is 10, so the top one is blue, red, and the list starts with it.
    QTest::newRow("1 bit, bottom-up") << DibInfo(2, 2, 1, 0, {r, b})
                                      << Hex("40000000"
                                             "80000000")
                                      << QList<uint32_t>{b, r, r, b};
    QTest::newRow("4 bits, two colours used") << DibInfo(2, 2, 4, 0, {g, w})
                                              << Hex("01000000"
                                                     "10000000")
                                              << QList<uint32_t>{w, g, g, w};
    // The negative height stores the top row first, so the indices 0, 1 and then 2, 0 appear in
    // the list in the order of the bytes.
    QTest::newRow("8 bits, top-down") << DibInfo(2, -2, 8, 0, {r, g, b})
                                      << Hex("00010000"
                                             "02000000")
                                      << QList<uint32_t>{r, g, b, r};
    // 03 01 is a run of three pixels of entry 1, the bottom row, and 00 00 ends the line. 00 03
    // announces three literal indices, 00 01 02, followed by a byte that pads them to an even
    // length. 00 01 ends the bitmap.
    QTest::newRow("8 bits run-length, absolute run and end of line")
        << DibInfo(3, 2, 8, 1, {r, g, b})
        << Hex("0301"
               "0000"
               "0003000102"
               "00"
               "0001")
        << QList<uint32_t>{r, g, b, g, g, g};
    // 00 02 01 00 moves one pixel to the right and no row up. The pixel passed over is never
    // written by the data and has to come out black, which is also entry 0 of this table.
    QTest::newRow("8 bits run-length, delta skips pixels") << DibInfo(3, 1, 8, 1, {k, r})
                                                           << Hex("0101"
                                                                  "00020100"
                                                                  "0101"
                                                                  "0001")
                                                           << QList<uint32_t>{r, k, r};
    // 04 12 is a run of four pixels that alternates between the two halves of its second byte:
    // entries 1, 2, 1, 2.
    QTest::newRow("4 bits run-length") << DibInfo(4, 1, 4, 2, {k, r, g})
                                       << Hex("0412"
                                              "0001")
                                       << QList<uint32_t>{r, g, r, g};
    // The words are little-endian: 00 7C is 0x7C00, the five red bits, and 1F 00 is 0x001F, the
    // five blue ones. Each must widen to a full 0xFF and not stop at 0xF8.
    QTest::newRow("16 bits, 5-5-5") << DibInfo(2, 1, 16, 0, {})
                                    << Hex("007C"
                                           "1F00")
                                    << QList<uint32_t>{r, b};
    QTest::newRow("16 bits, 5-6-5 bit fields") << DibInfo(1, 1, 16, 3, {}, {0xF800, 0x07E0, 0x001F})
                                               << Hex("E0070000") << QList<uint32_t>{g};
    // The masks give red the lowest byte and blue the third, the reverse of the usual layout. The
    // value 0x00FF0000 is therefore blue here; a decoder that ignored the masks would show red.
    QTest::newRow("32 bits, swapped bit fields")
        << DibInfo(1, 1, 32, 3, {}, {0xFF, 0xFF00, 0xFF0000}) << Hex("0000FF00")
        << QList<uint32_t>{b};
    // The old 12-byte header holds 16-bit sizes and has no compression field. The pixel's bytes
    // are blue, green, red, and the fourth pads the row.
    QTest::newRow("24 bits, core header") << TBytes().u32(12).u16(1).u16(1).u16(1).u16(24).data()
                                          << Hex("0000FF00") << QList<uint32_t>{r};
    // An empty list of pixels marks a bitmap that must give a null image, without raising
    // anything.
    QTest::newRow("compressed as JPEG: not drawn")
        << DibInfo(1, 1, 24, 4, {}) << Hex("FFD8FFD9") << QList<uint32_t>{};
}

void TestMetafile::decodesDibs()
{
    QFETCH(QByteArray, info);
    QFETCH(QByteArray, bits);
    QFETCH(QList<uint32_t>, pixels);
    // The reader gets a bare pointer and a size, so the array behind it has to live for as long as
    // it is read. The tables fetched above last for the whole test; an array made within a call
    // lasts to the end of that expression.
    auto reader = [](const QByteArray &b) {
        return TRecordReader(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size()));
    };
    const QImage image =
        TDibDecoder::Decode(reader(info), reader(bits), TDibDecoder::RgbColors, false, false);
    if (pixels.isEmpty()) {
        QVERIFY(image.isNull());
        return;
    }
    QCOMPARE(int(image.width() * image.height()), int(pixels.size()));
    // The list runs along the rows from the top, so index 3 of a picture 2 wide is column 1 of row
    // 1. The alpha byte is masked off, as the table gives colours only.
    for (int i = 0; i < pixels.size(); ++i)
        QCOMPARE(image.pixel(i % image.width(), i / image.width()) & 0xFFFFFF, pixels[i]);

    // One byte fewer than the rows need is refused rather than read past.
    if (info.mid(16, 4) == QByteArray(4, 0) || info.size() == 12)
        QVERIFY_THROWS_EXCEPTION(ERecordMalformed,
                                 TDibDecoder::Decode(reader(info), reader(bits.chopped(1)),
                                                     TDibDecoder::RgbColors, false, false));
}

void TestMetafile::cutsHugeShapesToThePicture()
{
    // Corners 2^22 pixels away: painted as they stand, Qt walks four million rows for each
    // shape, half a second here; cut to the picture, a few milliseconds. What is checked
    // is the extent handed to the painter, never the time.
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 1000)));
    // A red brush as object 1 and, below, a blue pen 5 wide as object 2. Both are needed, since
    // the fill and the outline of a shape are checked separately.
    emf.record(39, TBytes().u32(1).u32(0).u32(Red).u32(0));
    emf.record(37, TBytes().u32(1));
    emf.record(38, TBytes().u32(2).u32(0).i32(5).i32(0).u32(Blue));
    emf.record(37, TBytes().u32(2));
    // A triangle from (0,0) and (100,0) down to (50, 2^22). So near its top its sides are almost
    // upright, and it covers nearly the full width of the picture.
    for (int i = 0; i < 10; ++i)
        emf.record(3, TBytes()
                          .bytes(Rect(0, 0, 0, 0).data())
                          .u32(3)
                          .i32(0)
                          .i32(0)
                          .i32(100)
                          .i32(0)
                          .i32(50)
                          .i32(1 << 22));
    const TTestDib dib = TTestDib::Make(Dib2x2);
    TBytes blit;
    // The 2 x 2 bitmap is stretched to 2^22 units a side from (0,60), so each source pixel becomes
    // 2^21 units wide. The visible part lies wholly in the top-left one, which explains the single
    // colour checked below.
    blit.bytes(Rect(0, 0, 0, 0).data()).i32(0).i32(60).i32(0).i32(0).i32(2).i32(2);
    blit.u32(80)
        .u32(40)
        .u32(120)
        .u32(uint32_t(dib.bits.size()))
        .u32(0)
        .u32(SrcCopy)
        .i32(1 << 22)
        .i32(1 << 22);
    blit.bytes(dib.info).bytes(dib.bits);
    emf.record(81, blit);
    TBytes font; // upright text turned a quarter, its background box as tall as its advances
    // The 900 is the escapement, in tenths of a degree. The background mode is never set, so it
    // stays opaque, the default, and the text brings a box filled behind it that is as long as its
    // advances.
    font.u32(3).i32(-20).i32(0).i32(900).i32(0).i32(400).u32(0).u32(0).bytes(
        Wide("DejaVu Sans", 32).data());
    emf.record(82, font);
    emf.record(37, TBytes().u32(3));
    TBytes text;
    text.bytes(Rect(0, 0, 0, 0).data()).u32(1).u32(0).u32(0);
    text.i32(90).i32(95).u32(2).u32(76).u32(0).bytes(Rect(0, 0, 0, 0).data()).u32(80);
    // Two characters, then an advance of 2^22 for each, so the second one and most of the box lie
    // far outside the picture.
    text.bytes(Wide("AB", 2).data()).i32(1 << 22).i32(1 << 22);
    emf.record(84, text);
    const auto metafile = Load(emf.Finish());
    const QImage image = Play(*metafile, QSize(101, 101), QRect(0, 0, 101, 101));
    QCOMPARE(image.pixel(50, 30), qRgb(255, 0, 0));   // inside the triangle
    QCOMPARE(image.pixel(50, 1), qRgb(0, 0, 255));    // its outline
    QCOMPARE(image.pixel(10, 70), qRgb(255, 255, 0)); // the bitmap's top-left pixel, enlarged

    // What reaches the rasteriser stays within two sides of the picture (uncut, 2^22
    // times as far), whatever the records say. Played straight onto the device: a
    // rectangle this large is never kept as an image.
    const int side = 4100;
    // The 100-pixel picture is drawn about 41 times as large, so an uncut corner at 2^22 would
    // reach the device at some 172 million.
    TExtentDevice device(QSize(side, side));
    {
        // The inner block ends the painter before the extent is read, so whatever it still had to
        // hand to the engine has arrived.
        QPainter painter(&device);
        metafile->Draw(painter, QRect(0, 0, side, side));
    }
    const QRectF extent = device.Extent();
    // The allowed area runs from -8200 to 12300 both ways: the picture of 4100 with two more of
    // its sides around it. That leaves room for shapes cut with a margin, so that the cut edges
    // stay out of sight.
    QVERIFY2(QRectF(-2 * side, -2 * side, 5 * side, 5 * side).contains(extent),
             qPrintable(QStringLiteral("shapes reach %1, %2 to %3, %4")
                            .arg(extent.left())
                            .arg(extent.top())
                            .arg(extent.right())
                            .arg(extent.bottom())));
}

void TestMetafile::refusesMalformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray emf = EmfScene(), wmf = WmfScene();
    const TTestDib dib = TTestDib::Make(Dib2x2);

    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("neither kind") << QByteArray("GIF89a, surely not a metafile");
    // 60 bytes hold the signature and nBytes but not the device sizes at offsets 72 to 87, without
    // which the picture's size cannot be worked out.
    QTest::newRow("emf header cut short") << emf.left(60);
    QTest::newRow("emf nBytes beyond the file")
        << Patched(emf, 48, TBytes().u32(uint32_t(emf.size() + 4)));
    // The 8 bytes missing belong to the end record, so the records before it are still whole.
    QTest::newRow("emf truncated") << emf.left(emf.size() - 8);
    QTest::newRow("emf without end record") << TEmfBuilder(QRect(QPoint(0, 0), QPoint(100, 100)))
                                                   .raw(TBytes().u32(33).u32(8).data())
                                                   .Finish(false);
    // A walk that steps by the stated size would stay on this record for ever.
    QTest::newRow("emf record size 0") << EmfWith(TBytes().u32(33).u32(0).data());
    // The ten bytes that the record claims are all there, so its odd size is the only thing to
    // refuse it for.
    QTest::newRow("emf record size not a multiple of 4")
        << EmfWith(TBytes().u32(33).u32(10).u16(0).data());
    QTest::newRow("emf record past the end") << EmfWith(TBytes().u32(33).u32(4096).data());
    // Offset 80 is the device's width in millimetres, which the number of pixels a millimetre is
    // divided by.
    QTest::newRow("emf no millimetres") << Patched(emf, 80, TBytes().i32(0));
    // 400000 hundredths of a millimetre are 4000 mm, at 10 pixels each.
    QTest::newRow("emf frame of 40000 pixels")
        << TEmfBuilder(QRect(QPoint(0, 0), QPoint(400000, 100))).Finish();
    QTest::newRow("emf frame upside down")
        << TEmfBuilder(QRect(QPoint(0, 100), QPoint(100, 0))).Finish();
    QTest::newRow("emf polygon count beyond the record") << EmfWith(
        TBytes().u32(3).u32(44).bytes(Rect(0, 0, 1, 1).data()).u32(1000).i32(1).i32(1).data());
    QTest::newRow("emf poly-polygon counts beyond the total")
        << EmfWith(TBytes()
                       .u32(8)
                       .u32(48)
                       .bytes(Rect(0, 0, 1, 1).data())
                       .u32(1)
                       .u32(1)
                       .u32(50)
                       .i32(1)
                       .i32(1)
                       .data());
    // The record ends at byte 76, exactly where its string is said to start, so none of the 500
    // characters is there.
    QTest::newRow("emf text beyond the record") << EmfWith(TBytes()
                                                               .u32(84)
                                                               .u32(76)
                                                               .bytes(Rect(0, 0, 0, 0).data())
                                                               .u32(1)
                                                               .u32(0)
                                                               .u32(0)
                                                               .i32(0)
                                                               .i32(0)
                                                               .u32(500)
                                                               .u32(76)
                                                               .u32(0)
                                                               .bytes(Rect(0, 0, 0, 0).data())
                                                               .u32(0)
                                                               .data());

    QTest::newRow("wmf header cut short") << wmf.left(30);
    // The first 22 bytes are the placeable header, the part of the file that states its box and
    // units. What is left is an ordinary WMF of no known size.
    QTest::newRow("wmf without placeable header") << wmf.mid(22);
    // The checksum is the word at offset 20. An exclusive or with a non-zero value is sure to
    // change it, whatever it was.
    QTest::newRow("wmf bad checksum") << Patched(wmf, 20, TBytes().u16(uint16_t(wmf[20] ^ 0x55)));
    QTest::newRow("wmf no units per inch")
        << TWmfBuilder(QRect(QPoint(0, 0), QPoint(100, 100)), 0).Finish();
    // One unit an inch makes each unit 96 pixels: 30000 x 96 = 2,880,000.
    QTest::newRow("wmf bounding box of 2.9 million pixels")
        << TWmfBuilder(QRect(QPoint(0, 0), QPoint(30000, 100)), 1).Finish();
    // A WMF record counts its size in words, its own size and function included, so the smallest
    // possible is 3. A size of 0 would again keep the walk in place.
    QTest::newRow("wmf record size 0") << WmfWith(TBytes().u32(0).u16(0x001E).data());
    QTest::newRow("wmf record past the end") << WmfWith(TBytes().u32(4096).u16(0x001E).data());
    QTest::newRow("wmf without end record")
        << TWmfBuilder(QRect(QPoint(0, 0), QPoint(100, 100)), 96).words(0x001E, {}).Finish(false);
    // Its eight words are all there and hold two points, where the count asks for 500.
    QTest::newRow("wmf polygon count beyond the record")
        << WmfWith(TBytes().u32(8).u16(0x0324).u16(500).i16(1).i16(1).i16(2).i16(2).data());
    // Six words in all: the 300 characters announced would start where the record ends.
    QTest::newRow("wmf text beyond the record")
        << WmfWith(TBytes().u32(6).u16(0x0521).u16(300).i16(0).i16(0).data());
}

// The refusal has to come from loading, before anything is drawn, so the records' contents are
// checked by then. Only EInvalidGraphic is caught: any other exception leaves the slot and fails
// the test.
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

void TestMetafile::skipsMalformedBitmaps_data()
{
    // Transfers whose bitmap does not hold what its header says fail alone, as in GDI:
    // the file loads and the scene around them is drawn. The decoder never reads past
    // what the record holds.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("enhanced");
    const TTestDib dib = TTestDib::Make(Dib2x2);
    {
        TBytes blit;
        blit.u32(81)
            .u32(80 + 40 + 16)
            .bytes(Rect(0, 0, 1, 1).data())
            .i32(0)
            .i32(0)
            .i32(0)
            .i32(0)
            .i32(2)
            .i32(2);
        // The record is 80 + 40 + 16 = 136 bytes long, but its bits are said to start at byte
        // 4000. The bitmap's own header is sound, so the offset alone is at fault.
        blit.u32(80)
            .u32(40)
            .u32(4000)
            .u32(16)
            .u32(0)
            .u32(SrcCopy)
            .i32(2)
            .i32(2)
            .bytes(dib.info)
            .bytes(dib.bits);
        QTest::newRow("emf bitmap bits outside the record") << EmfWith(blit.data()) << true;
        TBytes big;
        TTestDib huge = dib;
        // A 1000 x 1000 bitmap of 24 bits needs 3,000,000 bytes and comes with the 16 of the 2 x 2
        // one. Offsets and lengths all fit the record here, so only comparing the header with the
        // bytes present reveals the lack.
        huge = TTestDib{TBytes()
                            .u32(40)
                            .i32(1000)
                            .i32(1000)
                            .u16(1)
                            .u16(24)
                            .u32(0)
                            .u32(0)
                            .i32(0)
                            .i32(0)
                            .u32(0)
                            .u32(0)
                            .data(),
                        dib.bits};
        big.u32(81)
            .u32(80 + 40 + 16)
            .bytes(Rect(0, 0, 1, 1).data())
            .i32(0)
            .i32(0)
            .i32(0)
            .i32(0)
            .i32(2)
            .i32(2);
        big.u32(80)
            .u32(40)
            .u32(120)
            .u32(16)
            .u32(0)
            .u32(SrcCopy)
            .i32(2)
            .i32(2)
            .bytes(huge.info)
            .bytes(huge.bits);
        QTest::newRow("emf bitmap claims more pixels than it holds") << EmfWith(big.data()) << true;
    }
    {
        TBytes blit;
        const QByteArray info = TBytes()
                                    .u32(40)
                                    .i32(1000)
                                    .i32(1000)
                                    .u16(1)
                                    .u16(24)
                                    .u32(0)
                                    .u32(0)
                                    .i32(0)
                                    .i32(0)
                                    .u32(0)
                                    .u32(0)
                                    .data();
        // The size is in words: 3 for size and function, then 22 bytes of parameters, 40 of header
        // and 16 of bits, which makes 3 + 39 = 42. The record itself is whole, and only the bitmap
        // in it is short.
        blit.u32(uint32_t(3 + (22 + 40 + 16) / 2)).u16(0x0F43);
        blit.u32(SrcCopy)
            .u16(0)
            .i16(2)
            .i16(2)
            .i16(0)
            .i16(0)
            .i16(2)
            .i16(2)
            .i16(0)
            .i16(0)
            .bytes(info)
            .bytes(dib.bits);
        QTest::newRow("wmf bitmap claims more pixels than it holds")
            << WmfWith(blit.data()) << false;
    }
    // An 8-bit bitmap whose header leaves the table at 256 entries, of which the record
    // holds 100, over the whole scene.
    TBytes shortTable;
    // Ten rows of ten one-byte pixels, each row padded to 12 bytes.
    const QByteArray bits(12 * 10, char(1));
    shortTable.u32(uint32_t(3 + (22 + 40 + 400 + bits.size()) / 2)).u16(0x0F43);
    shortTable.u32(SrcCopy).u16(0).i16(10).i16(10).i16(0).i16(0).i16(1200).i16(1500).i16(0).i16(0);
    // The number of colours used is 0, which for 8 bits means all 256 entries, 1024 bytes. Only
    // 400 bytes of table and 120 of bits follow, so reading the table in full would run past the
    // record.
    shortTable.u32(40).i32(10).i32(10).u16(1).u16(8).u32(0).u32(0).i32(0).i32(0).u32(0).u32(0);
    shortTable.bytes(QByteArray(400, char(0x7F))).bytes(bits);
    // The record is inserted behind the scene's own and covers the whole picture, so a bitmap
    // drawn from wrong data would hide the pixels that the test reads.
    QTest::newRow("wmf 8-bit table shorter than its header says")
        << WmfWith(shortTable.data()) << false;
}

void TestMetafile::skipsMalformedBitmaps()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, enhanced);
    // Unlike the files of refusesMalformed, these must load: the record's frame is sound, and only
    // the bitmap inside it fails, at the time of playing.
    const auto metafile = Load(bytes);
    QCOMPARE(metafile->Enhanced(), enhanced);
    const QImage image = Play(*metafile, QSize(100, 80), QRect(0, 0, 100, 80));
    QCOMPARE(image.pixel(20, 15), qRgb(255, 0, 0));   // the scene's rectangle, drawn
    QCOMPARE(image.pixel(65, 55), qRgb(255, 255, 0)); // its own bitmap, drawn after
}

void TestMetafile::loadsByContentUnderEitherExtension()
{
    QTemporaryDir dir;
    // Names that contradict the contents, and one that agrees but is in capitals. Only the bytes
    // may decide which kind is read.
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

void TestMetafile::bitmapsNotDecodedCostNothing_data()
{
    // Headers of bitmaps at the pixel limit that the decoder leaves undecoded or skips as
    // malformed: charged by their stated size, a few of them would spend the work budget
    // and stop the drawing before the cover at the end.
    QTest::addColumn<uint32_t>("usage");
    QTest::addColumn<uint16_t>("bitsPerPixel");
    QTest::addColumn<uint32_t>("compression");
    // Usage 1 makes the table 256 indices of 16 bits, the 512 bytes written below. The bits should
    // be 8192 x 8192 = 67,108,864 bytes and are 4.
    QTest::newRow("palette indices, bits short of the header") << 1u << uint16_t(8) << 0u;
    // With compression 4 or 5 the bits are a whole JPEG or PNG stream, and the header's depth is
    // 0, as the stream has its own.
    QTest::newRow("JPEG inside") << 0u << uint16_t(0) << 4u;
    QTest::newRow("PNG inside") << 0u << uint16_t(0) << 5u;
}

void TestMetafile::bitmapsNotDecodedCostNothing()
{
    QFETCH(uint32_t, usage);
    QFETCH(uint16_t, bitsPerPixel);
    QFETCH(uint32_t, compression);
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 800)));
    TBytes blit; // EMR_STRETCHDIBITS of a whole 8192 x 8192 bitmap over the picture
    blit.bytes(Rect(0, 0, 100, 80).data()).i32(0).i32(0).i32(0).i32(0).i32(8192).i32(8192);
    // The table's 512 bytes are present in each case, even where it is not used, so one set of
    // offsets serves all three: header at 80, bits at 80 + 40 + 512 = 632.
    blit.u32(80).u32(40 + 512).u32(80 + 40 + 512).u32(4).u32(usage).u32(SrcCopy).i32(100).i32(80);
    blit.u32(40).i32(8192).i32(8192).u16(1).u16(bitsPerPixel).u32(compression).u32(4);
    blit.i32(0).i32(0).u32(0).u32(0).bytes(QByteArray(512, 0)).u32(0); // a table of 256 indices, 4
                                                                       // bytes of bits
    for (int i = 0; i < 4; ++i)
        emf.record(81, blit);
    emf.record(39, TBytes().u32(1).u32(0).u32(Red).u32(0)); // then a red cover
    // The cover is object 1 with no outline: the high bit in the next record's handle means a
    // stock object, number 8 being the null pen. The rectangle goes 10 units beyond the picture on
    // each side, so its edges do not show.
    emf.record(37, TBytes().u32(1));
    emf.record(37, TBytes().u32(0x80000008));
    emf.record(43, Rect(-10, -10, 110, 90));
    const auto metafile = Load(emf.Finish());
    const QImage image = Play(*metafile, QSize(100, 80), QRect(0, 0, 100, 80));
    QCOMPARE(image.pixel(50, 40), qRgb(255, 0, 0));
    // The work is that of the playing just made, so it must be read after Play.
    const TMetafile::TPlayWork work = metafile->LastPlayWork();
    QVERIFY(!work.exhausted);
    // A bound far below the budget, and not just "not exhausted": four bitmaps that were charged
    // in part could otherwise pass unnoticed.
    QVERIFY2(work.charged < TMetafileDevice::WorkBudget / 16,
             qPrintable(QString::number(work.charged)));
}

void TestMetafile::combinesWithWhatLiesBeneath_data()
{
    // Each case draws over (10,10)-(50,50) of a picture laid on `Beneath`; the left and
    // right halves are read at (20,30) and (40,30).
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QRgb>("left");
    QTest::addColumn<QRgb>("right");
    QTest::addColumn<bool>("readsDestination");
    const QRect box(10, 10, 40, 40);
    // A COLORREF has red in its lowest byte, the reverse of 0xRRGGBB, so the brush record takes
    // the second form while the bitmaps and expected pixels use the first.
    const uint32_t paint = 0xF00F33, paintRef = 0x330FF0; // 0xRRGGBB and as COLORREF
    const QRgb beneath = Beneath, p = 0xFFF00F33;
    // Each case starts with the paint brush and no pen, so a rectangle shows the effect of the
    // brush alone, and handle 1 is taken when a case adds objects of its own.
    const auto emf = [&](std::initializer_list<std::pair<uint32_t, TBytes>> records) {
        TEmfBuilder builder(QRect(QPoint(0, 0), QPoint(1000, 800)));
        builder.record(39, TBytes().u32(1).u32(0).u32(paintRef).u32(0)); // brush
        builder.record(37, TBytes().u32(1));
        builder.record(37, TBytes().u32(0x80000008)); // NULL_PEN
        for (const auto &[type, params] : records)
            builder.record(type, params);
        return builder.Finish();
    };
    const TBytes rectangle = Rect(10, 10, 50, 50);
    const TBytes xorPen = TBytes().u32(7), notPen = TBytes().u32(6);
    // Each bitmap is one row of two pixels stretched over a box 40 wide, so the first colour
    // covers x from 10 to 30 and the second from 30 to 50.
    QTest::newRow("copied: reads nothing")
        << emf({{81, EmfStretchDib(box, {{paint, 0x0000FF}}, SrcCopy)}}) << p << 0xFF0000FFu
        << false;
    // The classic way to draw a sprite. The black half of the mask clears the picture and the
    // white half keeps it; then the paint is ORed onto the cleared half and black, which changes
    // nothing, onto the other. The right half must come out exactly as it was.
    QTest::newRow("mask ANDed, then the sprite ORed")
        << emf({{81, EmfStretchDib(box, {{0x000000, 0xFFFFFF}}, 0x008800C6)},
                {81, EmfStretchDib(box, {{paint, 0x000000}}, 0x00EE0086)}})
        << p << beneath << true;
    QTest::newRow("source inverted (NOTSRCCOPY)")
        << emf({{81, EmfStretchDib(box, {{paint, 0xFFFFFF}}, 0x00330008)}}) << 0xFF0FF0CCu
        << 0xFF000000u << false;
    // 0xF00F33 ^ 0x306090 = 0xC06FA3. The two opaque alphas cancel out in the exclusive or, so the
    // expected value gets its alpha back by the OR. The right half is XORed with black and stays.
    QTest::newRow("source XORed (SRCINVERT)")
        << emf({{81, EmfStretchDib(box, {{paint, 0x000000}}, 0x00660046)}})
        << ((p ^ beneath) | 0xFF000000u) << beneath << true;
    QTest::newRow("destination inverted (DSTINVERT)")
        << emf({{76, EmfPatternBlt(box, 0x00550009)}}) << (~beneath | 0xFF000000u)
        << (~beneath | 0xFF000000u) << true;
    QTest::newRow("brush XORed (PATINVERT)")
        << emf({{76, EmfPatternBlt(box, 0x005A0049)}}) << ((p ^ beneath) | 0xFF000000u)
        << ((p ^ beneath) | 0xFF000000u) << true;
    QTest::newRow("brush XORed (R2_XORPEN)")
        << emf({{20, xorPen}, {43, rectangle}}) << ((p ^ beneath) | 0xFF000000u)
        << ((p ^ beneath) | 0xFF000000u) << true;
    // 0xF00F33 & 0x306090 = 0x300010. Here both alphas are 0xFF and survive the AND, so nothing
    // has to be added.
    QTest::newRow("brush ANDed (R2_MASKPEN)")
        << emf({{20, TBytes().u32(9)}, {43, rectangle}}) << (p & beneath) << (p & beneath) << true;
    // A record that draws nothing reads nothing either, so this mode must not mark the file as
    // depending on what lies beneath.
    QTest::newRow("nothing drawn (R2_NOP)")
        << emf({{20, TBytes().u32(11)}, {43, rectangle}}) << beneath << beneath << false;
    // A pen 10 pixels wide along y = 30.
    QTest::newRow("wide pen inverts what it covers (R2_NOT)")
        << emf({{20, notPen},
                {38, TBytes().u32(2).u32(0).i32(10).i32(0).u32(paintRef)},
                {37, TBytes().u32(2)},
                {27, TBytes().i32(10).i32(30)},
                {54, TBytes().i32(50).i32(30)}})
        << (~beneath | 0xFF000000u) << (~beneath | 0xFF000000u) << true;
    // WMF objects are not numbered in their records: each takes the lowest free slot, counted from
    // 0, so the brush is 0 and the pen 1. Creating them in another order would change what the
    // selections mean.
    TWmfBuilder wmf(QRect(0, 0, 100, 80), 96);
    wmf.words(0x0104, {15}); // SETROP2 R2_MERGEPEN
    wmf.record(0x02FC, TBytes().u16(0).u32(paintRef).u16(0));
    wmf.words(0x012D, {0});
    wmf.record(0x02FA, TBytes().u16(5).i16(0).i16(0).u32(0)); // null pen
    wmf.words(0x012D, {1});
    // WMF parameters are stored last first: bottom, right, top, left.
    wmf.words(0x041B, {50, 50, 10, 10});
    QTest::newRow("wmf brush ORed (R2_MERGEPEN)")
        << wmf.Finish() << (p | beneath) << (p | beneath) << true;
}

void TestMetafile::combinesWithWhatLiesBeneath()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QRgb, left);
    QFETCH(QRgb, right);
    QFETCH(bool, readsDestination);
    const auto metafile = Load(bytes);
    // Asked before any drawing, so the answer has to be known from loading alone.
    QCOMPARE(metafile->ReadsDestination(), readsDestination);
    // Play is of no use here, as it starts from a transparent image; these cases need an opaque
    // one to combine with.
    QImage image(QSize(100, 80), QImage::Format_ARGB32_Premultiplied);
    image.fill(Beneath);
    QPainter painter(&image);
    metafile->Draw(painter, QRect(0, 0, 100, 80));
    painter.end();
    // Compared as hexadecimal text so that a failure prints colours that can be read. The last
    // check looks outside the box, where nothing may have changed.
    QCOMPARE(QString::number(image.pixel(20, 30), 16), QString::number(left, 16));
    QCOMPARE(QString::number(image.pixel(40, 30), 16), QString::number(right, 16));
    QCOMPARE(image.pixel(70, 30), Beneath);
}

void TestMetafile::takesPaletteColours_data()
{
    // Each case fills (10,10)-(90,70) of a 100 x 80 picture, read at (50,40).
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QRgb>("colour");
    // A palette of red, green and blue (LOGPALETTE entries: red, green, blue, flags).
    const TBytes entries = TBytes().u32(0x0000FF).u32(0x00FF00).u32(0xFF0000);
    // The records in `more` come after the palette has been selected and before the brush is made,
    // so they show whether a later change of the palette reaches the colours.
    const auto emf = [&](bool palette, std::initializer_list<std::pair<uint32_t, TBytes>> more,
                         uint32_t brush) {
        TEmfBuilder builder(QRect(QPoint(0, 0), QPoint(1000, 800)));
        if (palette) {
            // The palette is object 3, leaving 1 for the brush. 0x300 is the version a LOGPALETTE
            // states, followed by the number of entries.
            builder.record(49, TBytes().u32(3).u16(0x300).u16(3).bytes(entries.data()));
            builder.record(48, TBytes().u32(3)); // SELECTPALETTE
            builder.record(52, TBytes());        // REALIZEPALETTE
        }
        for (const auto &[type, params] : more)
            builder.record(type, params);
        builder.record(39, TBytes().u32(1).u32(0).u32(brush).u32(0));
        builder.record(37, TBytes().u32(1));
        builder.record(37, TBytes().u32(0x80000008)); // NULL_PEN
        builder.record(43, Rect(10, 10, 90, 70));
        return builder.Finish();
    };
    // A high byte of 1 makes the low word an index: entry 1 is green. Read as a plain colour, the
    // same value would be nearly black.
    QTest::newRow("PALETTEINDEX in the selected palette")
        << emf(true, {}, 0x01000001) << 0xFF00FF00u;
    QTest::newRow("PALETTEINDEX past the palette: black")
        << emf(true, {}, 0x01000003) << 0xFF000000u;
    // Index 13 of the 20 colours of the default palette is its bright red.
    QTest::newRow("PALETTEINDEX without a palette: DEFAULT_PALETTE")
        << emf(false, {}, 0x0100000D) << 0xFFFF0000u;
    // Taken as an index, the low word is 255, which is past the default palette's 20 entries and
    // so black. Taken as a colour it would be red.
    QTest::newRow("high byte 0xFF taken for an index") << emf(false, {}, 0xFF0000FF) << 0xFF000000u;
    // With a high byte of 2 the rest is an ordinary COLORREF, red lowest: 0x804020 is red 0x20,
    // green 0x40, blue 0x80.
    QTest::newRow("PALETTERGB: the colour itself") << emf(true, {}, 0x02804020) << 0xFF204080u;
    // One entry is replaced from index 1 on. Its bytes are FF FF 00, yellow, which the brush made
    // afterwards must show in place of the green.
    QTest::newRow("entry set after selection")
        << emf(true, {{50, TBytes().u32(3).u32(1).u32(1).u32(0x00FFFF)}}, 0x01000001)
        << 0xFFFFFF00u;
    // 0x8000000F is the stock default palette, whose entry 1 is dark red. The file's own palette
    // still exists but no longer counts.
    QTest::newRow("DEFAULT_PALETTE selected again")
        << emf(true, {{48, TBytes().u32(0x8000000F)}}, 0x01000001) << 0xFF800000u;
    // Cut to a single entry, the palette no longer has an index 1, so the result is black as for
    // any index past the end.
    QTest::newRow("palette shrunk")
        << emf(true, {{51, TBytes().u32(3).u32(1)}}, 0x01000001) << 0xFF000000u;

    // A 1 x 1 bitmap whose colour table holds palette indices (DIB_PAL_COLORS).
    TEmfBuilder bitmap(QRect(QPoint(0, 0), QPoint(1000, 800)));
    bitmap.record(49, TBytes().u32(3).u16(0x300).u16(3).bytes(entries.data()));
    bitmap.record(48, TBytes().u32(3));
    TBytes dib;
    dib.bytes(Rect(10, 10, 90, 70).data()).i32(10).i32(10).i32(0).i32(0).i32(1).i32(1);
    // Usage 1 says that the table holds 16-bit indices, so two entries take 4 bytes and not 8:
    // header and table are 44 bytes, and the bits start at 80 + 44.
    dib.u32(80).u32(40 + 4).u32(80 + 44).u32(4).u32(1).u32(SrcCopy).i32(80).i32(60);
    dib.u32(40).i32(1).i32(1).u16(1).u16(8).u32(0).u32(4).i32(0).i32(0).u32(2).u32(0);
    dib.u16(0).u16(2); // the table: palette entries 0 and 2
    dib.u8(1).pad(4);  // the pixel: table entry 1
    bitmap.record(81, dib);
    // Two look-ups in a row: the pixel is 1, entry 1 of the table is 2, and entry 2 of the palette
    // is blue.
    QTest::newRow("bitmap of palette indices") << bitmap.Finish() << 0xFF0000FFu;

    // The palette takes a slot in the same table as brushes and pens, so it moves the brush to
    // slot 1 and the pen to 2.
    TWmfBuilder wmf(QRect(0, 0, 100, 80), 96);
    wmf.record(0x00F7, TBytes().u16(0x300).u16(3).bytes(entries.data())); // slot 0
    wmf.words(0x0234, {0});                                               // SELECTPALETTE
    wmf.record(0x0035, TBytes());                                         // REALIZEPALETTE
    wmf.record(0x02FC, TBytes().u16(0).u32(0x01000002).u16(0));           // slot 1
    wmf.words(0x012D, {1});
    wmf.record(0x02FA, TBytes().u16(5).i16(0).i16(0).u32(0)); // null pen, slot 2
    wmf.words(0x012D, {2});
    wmf.words(0x041B, {70, 90, 10, 10});
    QTest::newRow("wmf PALETTEINDEX in the selected palette") << wmf.Finish() << 0xFF0000FFu;
}

void TestMetafile::takesPaletteColours()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QRgb, colour);
    const auto metafile = Load(bytes);
    const QImage image = Play(*metafile, QSize(100, 80), QRect(0, 0, 100, 80));
    QCOMPARE(QString::number(image.pixel(50, 40), 16), QString::number(colour, 16));
}

void TestMetafile::closesEachFigureOnItsOwn_data()
{
    // One path of two figures, each begun by a curve: the square (10,10)-(50,50), closed,
    // and (60,30)-(90,70) left open. A fill closes each figure on its own, a stroke only
    // the one closed; nothing joins the second to the first.
    QTest::addColumn<uint32_t>("paint"); // FILLPATH or STROKEPATH
    QTest::addColumn<uint32_t>("fillMode");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("painted");
    const uint32_t fill = 62, stroke = 64, alternate = 1, winding = 2;
    QTest::newRow("filled, first figure") << fill << alternate << QPoint(20, 20) << true;
    QTest::newRow("filled, second figure") << fill << winding << QPoint(75, 50) << true;
    // If the second figure were closed to the start of the first, the wedge between (10,10),
    // (60,30) and (60,70) would be filled. At x = 55 it spans y from 28 to 64, so the point
    // (55,45) lies well inside it.
    QTest::newRow("no wedge between them, alternate")
        << fill << alternate << QPoint(55, 45) << false;
    QTest::newRow("no wedge between them, winding") << fill << winding << QPoint(55, 45) << false;
    // A chord from (10,10) to (60,30) would pass through exactly (35,20).
    QTest::newRow("stroked: no chord between them")
        << stroke << alternate << QPoint(35, 20) << false;
    QTest::newRow("stroked: the closing edge") << stroke << alternate << QPoint(10, 30) << true;
    // The point is halfway up the left side of the second figure, the one side that no record
    // draws.
    QTest::newRow("stroked: the open figure stays open")
        << stroke << alternate << QPoint(60, 50) << false;
}

void TestMetafile::closesEachFigureOnItsOwn()
{
    QFETCH(uint32_t, paint);
    QFETCH(uint32_t, fillMode);
    QFETCH(QPoint, at);
    QFETCH(bool, painted);
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 800)));
    emf.record(39, TBytes().u32(1).u32(0).u32(Red).u32(0));
    emf.record(37, TBytes().u32(1));
    emf.record(38, TBytes().u32(2).u32(0).i32(2).i32(0).u32(Red));
    emf.record(37, TBytes().u32(2));
    emf.record(19, TBytes().u32(fillMode));
    emf.record(59, TBytes()); // BEGINPATH
    for (const QRect box : {QRect(10, 10, 40, 40), QRect(60, 30, 30, 40)}) {
        const int left = box.left(), top = box.top();
        // Computed from width and height because QRect's right() and bottom() would be one less
        // than the corners meant.
        const int right = left + box.width(), bottom = top + box.height();
        emf.record(27, TBytes().i32(left).i32(top));
        TBytes curve; // POLYBEZIERTO, bounds first: a straight top edge
        curve.bytes(Rect(0, 0, 0, 0).data()).u32(3);
        // The control points lie on the straight line between the ends, so the curve is a plain
        // edge. What matters is that a curve is the first thing after the move, which is where a
        // figure's start could be lost.
        curve.i32(left + 10).i32(top).i32(right - 10).i32(top).i32(right).i32(top);
        emf.record(5, curve);
        emf.record(54, TBytes().i32(right).i32(bottom));
        emf.record(54, TBytes().i32(left).i32(bottom));
        // True for the first square only, so the second figure is left without its closing record.
        if (left == 10)
            emf.record(61, TBytes()); // CLOSEFIGURE
    }
    emf.record(60, TBytes()); // ENDPATH
    // The same record layout, bounds only, serves FILLPATH and STROKEPATH; the brush and the pen
    // are both selected beforehand, and each uses its own.
    emf.record(paint, TBytes().bytes(Rect(0, 0, 100, 80).data()));
    const auto metafile = Load(emf.Finish());
    const QImage image = Play(*metafile, QSize(101, 81), QRect(0, 0, 101, 81));
    // Only coverage is asked for, as everything here is red.
    QCOMPARE(qAlpha(image.pixel(at)) > 128, painted);
}

void TestMetafile::drawsGlyphIndicesAndTurnsText_data()
{
    QTest::addColumn<uint32_t>("type");
    QTest::addColumn<bool>("turned");
    QTest::newRow("EXTTEXTOUTW") << 84u << false;
    QTest::newRow("SMALLTEXTOUT") << 108u << false;
    QTest::newRow("EXTTEXTOUTW under a turning world transform") << 84u << true;
}

void TestMetafile::drawsGlyphIndicesAndTurnsText()
{
    // Glyph indices of the face draw what its characters draw; both turn with the world.
    QFETCH(uint32_t, type);
    QFETCH(bool, turned);
    const auto byCharacters = Load(EmfText(type, false, turned));
    const auto byGlyphs = Load(EmfText(type, true, turned));
    const QImage characters = Play(*byCharacters, QSize(100, 80), QRect(0, 0, 100, 80));
    const QImage glyphs = Play(*byGlyphs, QSize(100, 80), QRect(0, 0, 100, 80));
    const QRect bounds = DarkBounds(characters);
    // Swapped back for turned text, so that one pair of minimum sizes fits both directions. It
    // also rules out an empty drawing, which would make the comparisons below pass.
    const QSize size = turned ? bounds.size().transposed() : bounds.size();
    QVERIFY2(size.width() > 20 && size.height() > 10,
             qPrintable(QString("%1 x %2").arg(bounds.width()).arg(bounds.height())));
    QCOMPARE(bounds.height() > bounds.width(), turned);
    // No alignment is set, so text hangs from the top of its line: turned, it runs down from y =
    // 10 and lies to the left of x = 60. Two pixels are allowed for the edges of the glyphs.
    if (turned)
        QVERIFY(bounds.top() >= 8 && bounds.right() <= 62);
    QCOMPARE(DarkBounds(glyphs), bounds);
    // The mean is taken over the whole, mostly empty image and so is a mild test by itself; the
    // equal bounds above are what fixes the place and size.
    QVERIFY2(Difference(glyphs, characters) < 2,
             qPrintable(QString::number(Difference(glyphs, characters))));
}

void TestMetafile::blendsByAlpha_data()
{
    // ALPHABLEND of a 2 x 1 bitmap of premultiplied pixels, a clear one and red at half
    // alpha, stretched over (10,10)-(50,50) of a white picture; read at (20,30), (40,30).
    QTest::addColumn<uint32_t>("compression"); // BI_RGB or BI_BITFIELDS
    QTest::addColumn<int>("constantAlpha");
    QTest::addColumn<bool>("sourceAlpha"); // AC_SRC_ALPHA
    QTest::addColumn<QRgb>("left");
    QTest::addColumn<QRgb>("right");
    const QRgb white = 0xFFFFFFFF;
    // Half-transparent red over white: red is 128 + 127 = 255, while green and blue keep 127 of
    // white's 255, 0x7F. The clear pixel leaves the white as it is.
    QTest::newRow("per-pixel alpha") << 0u << 255 << true << white << 0xFFFF7F7Fu;
    QTest::newRow("per-pixel alpha, bit fields") << 3u << 255 << true << white << 0xFFFF7F7Fu;
    // The constant 128 halves the pixel again, to about 64 of red at alpha 64, so white keeps 191
    // of 255, 0xBF, in green and blue.
    QTest::newRow("per-pixel and constant alpha") << 3u << 128 << true << white << 0xFFFFBFBFu;
    // Without the flag for source alpha the pixels count as opaque and mix half and half with
    // white: the "clear" one is black and gives 0x7F, the red 0x80 gives 64 + 127 = 191.
    QTest::newRow("constant alpha alone") << 0u << 128 << false << 0xFF7F7F7Fu << 0xFFBF7F7Fu;
}

void TestMetafile::blendsByAlpha()
{
    QFETCH(uint32_t, compression);
    QFETCH(int, constantAlpha);
    QFETCH(bool, sourceAlpha);
    QFETCH(QRgb, left);
    QFETCH(QRgb, right);
    const bool fields = compression == 3;
    // The three masks of 4 bytes are counted with the header, so the bits start 12 bytes later
    // when they are there.
    const uint32_t infoSize = 40 + (fields ? 12 : 0);
    TBytes blend;
    blend.bytes(Rect(10, 10, 50, 50).data()).i32(10).i32(10).i32(40).i32(40);
    // The four bytes of the blend function in one number: operation 0, flags 0, the constant alpha
    // in the third byte and, in the fourth, 1 when the pixels' own alpha counts.
    blend.u32(uint32_t(constantAlpha) << 16 | (sourceAlpha ? 1u << 24 : 0)).i32(0).i32(0);
    // The source's world transform, here the identity, followed by its background colour and the
    // usage of its colour table, both 0.
    blend.u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0).u32(0).u32(0);
    blend.u32(108).u32(infoSize).u32(108 + infoSize).u32(8).i32(2).i32(1);
    blend.u32(40).i32(2).i32(1).u16(1).u16(32).u32(compression).u32(8).i32(0).i32(0).u32(0).u32(0);
    if (fields)
        blend.u32(0x00FF0000).u32(0x0000FF00).u32(0x000000FF);
    blend.u32(0x00000000).u32(0x80800000); // BGRA: clear, then red 0x80 at alpha 0x80
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 800)));
    emf.record(114, blend);
    const auto metafile = Load(emf.Finish());
    QImage image(QSize(100, 80), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    metafile->Draw(painter, QRect(0, 0, 100, 80));
    painter.end();
    // Two steps of tolerance a channel, as the halvings can be rounded in more than one way. The
    // alpha is not looked at: the picture beneath is opaque.
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
               std::abs(qBlue(a) - qBlue(b)) <= 2;
    };
    QVERIFY2(near(image.pixel(20, 30), left), qPrintable(QString::number(image.pixel(20, 30), 16)));
    QVERIFY2(near(image.pixel(40, 30), right),
             qPrintable(QString::number(image.pixel(40, 30), 16)));
}

void TestMetafile::raisesCharactersByTheirVerticalAdvances()
{
    const auto flat = Load(EmfText(84, false, false));
    // Positive vertical advances move the following character up. Two characters have one step
    // between them, so only a rise of 10 pixels shows and the second pair of advances has no
    // visible effect.
    const auto risen = Load(EmfText(84, false, false, 10));
    const QRect level = DarkBounds(Play(*flat, QSize(100, 80), QRect(0, 0, 100, 80)));
    // Compared in height alone: the advances of 16 replace the font's own widths, so the two texts
    // also differ in their spacing.
    const QRect stepped = DarkBounds(Play(*risen, QSize(100, 80), QRect(0, 0, 100, 80)));
    QVERIFY(!level.isEmpty());
    QCOMPARE(stepped.bottom(), level.bottom()); // the first stays on the baseline
    QVERIFY2(stepped.top() <= level.top() - 8 && stepped.top() >= level.top() - 12,
             qPrintable(QString("%1 against %2").arg(stepped.top()).arg(level.top())));
}

void TestMetafile::showsTheSymbolFaceWhereItIsMissing_data()
{
    // Symbol's codes drawn as the characters they stand for; no machine here has the
    // face, so the one standing in for it draws them.
    QTest::addColumn<QString>("codes");
    QTest::addColumn<bool>("narrow");
    QTest::addColumn<QString>("shows");
    QTest::newRow("Greek, wide") << "abD" << false << QString::fromUtf16(u"\u03B1\u03B2\u0394");
    // Symbol fonts are also addressed through U+F000 plus the code, so F061 is the same character
    // as "a" and F070 the same as "p".
    QTest::newRow("Greek, in the private area")
        << QString::fromUtf16(u"\uF061\uF070") << false << QString::fromUtf16(u"\u03B1\u03C0");
    // Stored as single bytes, which must reach the Symbol table as they are and not be converted
    // as text of a Western code page first.
    QTest::newRow("operators, bytes above 0x7F")
        << QString::fromLatin1("\xA5\xB9\xE5") << true << QString::fromUtf16(u"\u221E\u2260\u2211");
}

void TestMetafile::showsTheSymbolFaceWhereItIsMissing()
{
    QFETCH(QString, codes);
    QFETCH(bool, narrow);
    QFETCH(QString, shows);
    // QFontInfo tells the face that was really found, not the one asked for. Where the real Symbol
    // exists, the comparison with a substitute would mean nothing.
    if (QFontInfo(QFont("Symbol")).family().compare("Symbol", Qt::CaseInsensitive) == 0)
        QSKIP("this machine has the Symbol face");
    const auto symbol = Load(EmfFaceText("Symbol", 2, codes, narrow));
    // The same face name, so the same substitute is chosen, but with character set 0 and the
    // Unicode characters themselves. Any difference then comes from the translation of the codes.
    const auto unicode = Load(EmfFaceText("Symbol", 0, shows, false));
    const QImage drawn = Play(*symbol, QSize(100, 80), QRect(0, 0, 100, 80));
    // Needed before the comparison, as two empty drawings would be equal too.
    QVERIFY(!DarkBounds(drawn).isEmpty());
    QCOMPARE(Difference(drawn, Play(*unicode, QSize(100, 80), QRect(0, 0, 100, 80))), 0.0);
}

// A clip cut to a shape one logical row at a time, as some office suites write gradients:
// 600 EXCLUDECLIPRECT strips leave the triangle x + y >= 600 of a 1000-unit square, drawn
// at 96 pixels, ten strips to a pixel. Each strip is rounded to whole pixels as GDI
// rounds clip regions; kept as they are, they would build a clip past MaxClipElements,
// replaced by its bounding box, and the fill would cover the whole square.
void TestMetafile::clipsToStripsThinnerThanAPixel()
{
    // 1000 units at 1000 an inch are one inch, hence 96 pixels.
    TWmfBuilder wmf(QRect(QPoint(0, 0), QPoint(1000, 1000)), 1000);
    wmf.record(0x02FC, TBytes().u16(0).u32(MetafileScenes::Red).u16(0));
    wmf.words(0x012D, {0});
    wmf.record(0x02FA, TBytes().u16(5).i16(0).i16(0).u32(0)); // null pen
    wmf.words(0x012D, {1});
    wmf.words(0x0416, {1000, 1000, 0, 0}); // INTERSECTCLIPRECT bottom, right, top, left
    // Strip y is one unit high and removes x from 0 to 600 - y: 600 units in the first row, a
    // single one in the last. What is left begins at x + y = 600, in pixels at 57.6.
    for (int y = 0; y < 600; ++y)
        wmf.words(0x0415, {y + 1, 600 - y, y, 0}); // EXCLUDECLIPRECT
    wmf.words(0x041B, {1000, 1000, 0, 0});
    const auto metafile = Load(wmf.Finish());
    QCOMPARE(metafile->Width(), 96);
    const QImage drawn = Play(*metafile, QSize(96, 96), QRect(0, 0, 96, 96));
    // The points (50,5) and (5,50) have a sum of 55, just short of the edge at 57.6, so they also
    // show that rounding the strips does not move the edge far.
    for (const QPoint p : {QPoint(5, 5), QPoint(20, 20), QPoint(50, 5), QPoint(5, 50)})
        QVERIFY2(qAlpha(drawn.pixel(p)) == 0,
                 qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    for (const QPoint p : {QPoint(40, 40), QPoint(80, 5), QPoint(5, 80), QPoint(90, 90)})
        QVERIFY2(drawn.pixel(p) == qRgb(255, 0, 0),
                 qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
}

void TestMetafile::fillsWithWmfPatternBrushes_data()
{
    // DIBCREATEPATTERNBRUSH of an 8 x 8 one-bit pattern whose even rows are clear bits
    // and odd rows set bits, its table black and white, over the whole picture, with red
    // text and blue background colours; read at (20,2) and (20,3).
    QTest::addColumn<uint16_t>("style");
    QTest::addColumn<QRgb>("even");
    QTest::addColumn<QRgb>("odd");
    // In a monochrome brush the bits choose between the two colours of the state: a clear bit
    // takes the text colour, red, and a set one the background colour, blue. The table is ignored.
    QTest::newRow("BS_PATTERN: monochrome, in the text and background colours")
        << uint16_t(3) << qRgb(255, 0, 0) << qRgb(0, 0, 255);
    QTest::newRow("BS_DIBPATTERN: the table's colours")
        << uint16_t(5) << qRgb(0, 0, 0) << qRgb(255, 255, 255);
}

void TestMetafile::fillsWithWmfPatternBrushes()
{
    QFETCH(uint16_t, style);
    QFETCH(QRgb, even);
    QFETCH(QRgb, odd);
    TBytes brush;
    brush.u16(style).u16(0);
    brush.u32(40).i32(8).i32(8).u16(1).u16(1).u32(0).u32(32).i32(0).i32(0).u32(2).u32(0);
    brush.u32(0x000000).u32(0xFFFFFF);
    // The last row comes first, and each row's single byte is padded to 4. Eight rows make the 32
    // bytes that the header states.
    for (int row = 7; row >= 0; --row) // bottom-up
        brush.u8(row % 2 ? 0xFF : 0x00).u8(0).u8(0).u8(0);
    TWmfBuilder wmf(QRect(0, 0, 100, 80), 96);
    wmf.record(0x0209, TBytes().u32(Red));  // SETTEXTCOLOR
    wmf.record(0x0201, TBytes().u32(Blue)); // SETBKCOLOR
    wmf.record(0x0142, brush);              // slot 0
    wmf.words(0x012D, {0});
    wmf.record(0x02FA, TBytes().u16(5).i16(0).i16(0).u32(0)); // null pen, slot 1
    wmf.words(0x012D, {1});
    wmf.words(0x041B, {80, 100, 0, 0});
    const auto metafile = Load(wmf.Finish());
    const QImage image = Play(*metafile, QSize(100, 80), QRect(0, 0, 100, 80));
    QCOMPARE(QString::number(image.pixel(20, 2), 16), QString::number(even, 16));
    QCOMPARE(QString::number(image.pixel(20, 3), 16), QString::number(odd, 16));
}

void TestMetafile::drawsDeviceBitmaps_data()
{
    // STRETCHBLT of a device bitmap (Bitmap16) over (10,10)-(50,50), with red text and
    // blue background colours; read at (15,15) and (45,45).
    QTest::addColumn<QByteArray>("bitmap");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRgb>("topLeft");
    QTest::addColumn<QRgb>("bottomRight");
    TBytes colour; // 2 x 2, 24 bits, rows of 6 bytes: red, green; blue, white (BGR)
    // The bitmap's header: type, width, height, bytes in a row, planes and bits a pixel. Unlike a
    // DIB, its rows run from the top and are padded to 2 bytes, not 4, so two pixels of 3 bytes
    // need no padding.
    colour.u16(0).i16(2).i16(2).u16(6).u8(1).u8(24);
    colour.u8(0).u8(0).u8(255).u8(0).u8(255).u8(0);
    colour.u8(255).u8(0).u8(0).u8(255).u8(255).u8(255);
    QTest::newRow("24 bits") << colour.data() << QSize(2, 2) << qRgb(255, 0, 0)
                             << qRgb(255, 255, 255);
    TBytes mono; // 8 x 1, one bit: four set, four clear
    // 0xF0 sets the four pixels on the left; the second byte only pads the row. This is the
    // opposite test to the clear bits of a pattern brush: the same rule, seen in the source of a
    // transfer.
    mono.u16(0).i16(8).i16(1).u16(2).u8(1).u8(1).u8(0xF0).u8(0);
    QTest::newRow("one bit: background colour where set, text colour where clear")
        << mono.data() << QSize(8, 1) << qRgb(0, 0, 255) << qRgb(255, 0, 0);
}

void TestMetafile::drawsDeviceBitmaps()
{
    QFETCH(QByteArray, bitmap);
    QFETCH(QSize, size);
    QFETCH(QRgb, topLeft);
    QFETCH(QRgb, bottomRight);
    TWmfBuilder wmf(QRect(0, 0, 100, 80), 96);
    wmf.record(0x0209, TBytes().u32(Red));  // SETTEXTCOLOR
    wmf.record(0x0201, TBytes().u32(Blue)); // SETBKCOLOR
    TBytes blit;
    // The operation, then the source's height, width, top and left, and below the same four for
    // the destination. The bitmap follows directly.
    blit.u32(SrcCopy).i16(int16_t(size.height())).i16(int16_t(size.width())).i16(0).i16(0);
    blit.i16(40).i16(40).i16(10).i16(10).bytes(bitmap);
    wmf.record(0x0B23, blit);
    const auto metafile = Load(wmf.Finish());
    const QImage image = Play(*metafile, QSize(100, 80), QRect(0, 0, 100, 80));
    QCOMPARE(QString::number(image.pixel(15, 15), 16), QString::number(topLeft, 16));
    QCOMPARE(QString::number(image.pixel(45, 45), 16), QString::number(bottomRight, 16));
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
    // The drawings are kept under the current directory for someone to look at; no check reads
    // them back.
    const QString renders = QDir::current().filePath("metafile_renders");
    QDir().mkpath(renders);
    int files = 0;
    // Names are gathered and judged after the loop, so one bad file does not hide the results of
    // those behind it.
    QStringList unlike, costly;
    for (const QString kind : {"wmf", "emf"}) {
        QDirIterator it(corpora + "/" + kind, {"*." + kind}, QDir::Files,
                        QDirIterator::Subdirectories);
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
            // The list of refused files is held to in both directions: a file on it that begins to
            // load fails the test as well, so the list has to be kept up to date.
            QVERIFY2(!refused.contains(name), qPrintable(name + " loaded"));
            TGraphic &graphic = *picture.Graphic();
            QVERIFY2(graphic.Width() > 0 && graphic.Height() > 0, qPrintable(name));
            // Large pictures are looked at reduced; the size rule is tested above.
            const double reduce =
                std::min(1.0, 1000.0 / std::max(graphic.Width(), graphic.Height()));
            // A picture of 3000 x 1500 is drawn at 1000 x 500, and smaller ones are not enlarged.
            // At least 2 pixels a side are kept because playing leaves out the last column and
            // row, and 1 would leave nothing.
            const QSize size(std::max(2, int(graphic.Width() * reduce)),
                             std::max(2, int(graphic.Height() * reduce)));
            const QImage image =
                Play(static_cast<TMetafile &>(graphic), size, QRect(QPoint(0, 0), size));
            image.save(renders + "/" + kind + "_" + QFileInfo(path).completeBaseName() + ".png");

            // At its own size, as the window shows it unzoomed, an ordinary file is drawn
            // whole and well within the work budget: a cost model that charges ordinary
            // drawing many times over shows here before real files stop drawing early.
            const QSize own(graphic.Width(), graphic.Height());
            Play(static_cast<TMetafile &>(graphic), own, QRect(QPoint(0, 0), own));
            // Read after the playing at own size, since the reduced one before it left figures of
            // its own.
            const TMetafile::TPlayWork work = static_cast<TMetafile &>(graphic).LastPlayWork();
            qInfo("%s: %lld work units at %dx%d", qPrintable(name),
                  static_cast<long long>(work.charged), own.width(), own.height());
            // Half the budget, not all of it, so that a rise in the charges is noticed while
            // ordinary files still have room.
            if (work.exhausted || work.charged > TMetafileDevice::WorkBudget / 2)
                costly << QStringLiteral("%1 (%2%3)")
                              .arg(name)
                              .arg(work.charged)
                              .arg(work.exhausted ? ", budget spent" : "");

            // The reference lies beside its file: "name.wmf" has "name_wmf_ref.png". Files without
            // one are just loaded, drawn and measured.
            const QString reference = QFileInfo(path).dir().filePath(
                QFileInfo(path).completeBaseName() + "_" + kind + "_ref.png");
            if (QFileInfo::exists(reference)) {
                const QImage expected(reference);
                QVERIFY(!expected.isNull());
                // The reference frames the picture by its bounds; compare at its size.
                QImage ours = Play(static_cast<TMetafile &>(graphic), expected.size(),
                                   QRect(QPoint(0, 0), expected.size() + QSize(1, 1)));
                const double difference = Difference(ours, expected);
                qInfo("%s: mean difference %.1f of 255 against the reference", qPrintable(name),
                      difference);
                ours.save(renders + "/" + kind + "_" + QFileInfo(path).completeBaseName() +
                          "_at_reference.png");
                // Pillow's WMF reference fits the drawn extent into the picture, whereas
                // the records' own window (0..1369, with the circle reaching 1587) is what
                // maps onto the placeable box here; only the enhanced reference is held to.
                if (kind == "emf" && difference >= 10)
                    unlike << name;
            }
        }
    }
    // Without this, empty or half-filled folders would pass, as the loop would have nothing to
    // complain about.
    QVERIFY(files >= 19);
    QVERIFY2(unlike.isEmpty(), qPrintable("unlike their reference: " + unlike.join(", ")));
    QVERIFY2(costly.isEmpty(),
             qPrintable("charged over half the work budget: " + costly.join(", ")));
}

QTEST_MAIN(TestMetafile)
#include "tst_metafile.moc"
