// What metafile playing is charged against what reaches the painter: a recording paint
// engine counts, for every call Qt's painter hands it, the work a raster engine cannot
// avoid (rows each edge crosses, pixels covered, segments, glyph outlines, clip paths)
// and checks it against what the canvas was paid for that call. A
// drawing path that reaches the painter unpaid, or paid far below its work, fails here
// whatever file shows it. Then the drawing mode, the shape cap and where playing stops,
// each by the pixels drawn.

#include "emf_player.h"
#include "hostile_files.h"
#include "metafile_builders.h"
#include "metafile_canvas.h"
#include "metafile_cost.h"
#include "metafile_device.h"
#include "metafile_typesetter.h"
#include "screen_like_device.h"
#include "wmf_player.h"

#include <QDir>
#include <QDirIterator>
#include <QFontDatabase>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QSet>
#include <QTextItem>
#include <QtTest>

#include <bit>
#include <optional>
#include <vector>

namespace {

// Plays `bytes` (an enhanced or placeable metafile) onto `painter` over `size`; the work
// charged, or -1 when the file is not one.
int64_t PlayOnto(const QByteArray &bytes, QPainter &painter, QSize size)
{
    const QRectF target(0, 0, size.width() - 1, size.height() - 1);
    try {
        if (TEmfPlayer::Recognise(bytes))
            return TEmfPlayer::Play(bytes, TEmfPlayer::ReadHeader(bytes), painter, target);
        if (TWmfPlayer::Recognise(bytes))
            return TWmfPlayer::Play(bytes, TWmfPlayer::ReadHeader(bytes), painter, target);
    } catch (...) {
    }
    return -1;
}

// Work a raster engine must do for what it is handed, counted from below: 1 a row an
// edge crosses, 20 a segment, half a pixel the shape covers on the device, two for a
// brush that is not a solid colour (it fetches its pixels from a texture, seven times a
// solid pixel's time). The cost model charges at least twelve times these for every row
// and several times for the rest, so a call paid by the model is always paid for here.
class TWalk {
public:
    explicit TWalk(QSize device) : device_(QRectF(QPointF(0, 0), device)) {}

    double Fill(const QPainterPath &path, const QTransform &transform, double perPixel = 0.5) const
    {
        // The pixels covered are at least the outline's signed area (a ring is its band,
        // not its bounds) as far as it lies on the device.
        double work = 0, area = 0;
        for (const QPolygonF &polygon : path.toSubpathPolygons(transform)) {
            const qsizetype n = polygon.size();
            for (qsizetype i = 0; i < n; ++i) {
                const QPointF a = polygon[i], b = polygon[(i + 1) % n];
                work += 20 + Rows(a, b);
                area += a.x() * b.y() - b.x() * a.y();
            }
        }
        const double covered = std::isfinite(area) ? std::abs(area) / 2 : 0;
        return work +
               perPixel * std::min(covered, Pixels(transform.mapRect(path.controlPointRect())));
    }

    // A one-pixel line costs a pixel of its length, six when antialiased: the antialiasing
    // stroker spreads each step over the pixels beside it (30 a pixel measured, 5 aliased).
    double Stroke(const QPainterPath &path, const QPen &pen, const QTransform &transform,
                  bool antialiased) const
    {
        const double scale = std::sqrt(std::abs(transform.determinant()));
        const double width =
            pen.isCosmetic() ? std::max(1.0, pen.widthF()) : std::max(1.0, pen.widthF()) * scale;
        if (width <= MetafileLimits::CosmeticPenPixels) {
            double work = 0;
            for (const QPolygonF &polygon : path.toSubpathPolygons(transform))
                for (qsizetype i = 0; i + 1 < polygon.size(); ++i) {
                    const QPointF a = polygon[i], b = polygon[i + 1];
                    const double length = Length(a, b);
                    work += 20 + length * (antialiased ? 6 : 1);
                    // Its pixels on walked rows, spread evenly over its rows.
                    const int top = RowOf(std::min(a.y(), b.y()));
                    const int bottom = RowOf(std::max(a.y(), b.y()));
                    if (!walkedBefore_.empty())
                        work +=
                            0.1 * double(clipSpans_) * (length + 1) *
                            double(walkedBefore_[size_t(bottom) + 1] - walkedBefore_[size_t(top)]) /
                            double(bottom - top + 1);
                }
            return work;
        }
        QPainterPathStroker stroker(pen);
        return Fill(stroker.createStroke(path), transform);
    }

    double Pixels(const QRectF &bounds) const { return MetafileLimits::Area(bounds, device_); }

    // The clip one-pixel lines are drawn under (device coordinates), null for a rectangle:
    // Qt cuts the spans of a batch that reach a row where the clip has none, below one where
    // it has some, against the clip's spans one by one from the first. Its spans are runs
    // of one coverage, as its antialiased rasteriser makes them.
    void SetClip(const std::optional<QPainterPath> &clip)
    {
        walkedBefore_.clear();
        clipSpans_ = 0;
        if (!clip || MetafileCost::IsRectangle(*clip))
            return;
        QImage mask(device_.size().toSize(), QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter painter(&mask);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(*clip, Qt::black);
        }
        walkedBefore_.assign(size_t(mask.height()) + 1, 0);
        bool below = false;
        for (int y = 0; y < mask.height(); ++y) {
            const uchar *row = mask.constScanLine(y);
            int spans = 0;
            for (int x = 0; x < mask.width(); ++x)
                spans += row[x] && (x == 0 || row[x] != row[x - 1]);
            clipSpans_ += spans;
            below = below || spans > 0;
            walkedBefore_[size_t(y) + 1] = walkedBefore_[size_t(y)] + (below && spans == 0);
        }
    }

private:
    int RowOf(double y) const
    {
        return std::isfinite(y) ? int(std::clamp(std::floor(y), 0.0, device_.height() - 1)) : 0;
    }

    double Rows(QPointF a, QPointF b) const
    {
        const double top = std::max(std::min(a.y(), b.y()), device_.top());
        const double bottom = std::min(std::max(a.y(), b.y()), device_.bottom());
        return std::isfinite(top) && std::isfinite(bottom) ? std::max(0.0, bottom - top) : 0;
    }
    double Length(QPointF a, QPointF b) const
    {
        const double dx = std::min(std::abs(b.x() - a.x()), device_.width());
        const double dy = std::min(std::abs(b.y() - a.y()), device_.height());
        const double length = std::max(dx, dy);
        return std::isfinite(length) ? length : device_.width();
    }

    QRectF device_;
    std::vector<int> walkedBefore_; // walked rows above each row
    int64_t clipSpans_ = 0;
};

// A device that paints nothing and checks that everything handed to its engine was paid
// for through the canvas: calls outside a paid canvas call are unpaid, the work of each
// call may not pass what it paid, and a clip path, which the painter hands over with the
// next shape, may not pass what setting it paid. It claims every feature, so that the
// painter hands over shapes, clips, images and text as they stand.
class TPaidDevice : public TScreenLikeDevice, public TPaintCanvas::TWatch {
public:
    explicit TPaidDevice(QSize size) : TScreenLikeDevice(size), engine_(this) {}
    QPaintEngine *paintEngine() const override { return &engine_; }

    void Begin(int64_t cost) override
    {
        open_ = true;
        callCost_ = double(cost);
        callWork_ = 0;
        callCalls_ = 0;
    }
    // A stroke's pieces pay as they come, within the call.
    void More(int64_t more) override { callCost_ += double(more); }
    // The geometry's shapes: each element Qt made costs it at least ten units (writing it
    // out alone takes several nanoseconds).
    void Built(int64_t paid, int elements) override
    {
        if (10.0 * elements > double(paid))
            Fail(QStringLiteral("a shape of %1 elements was built for %2 paid")
                     .arg(elements)
                     .arg(paid));
    }
    void End() override
    {
        open_ = false;
        // A call that handed nothing over set a clip, which the painter hands over with
        // the next shape: its cost pays for that.
        if (callCalls_ == 0)
            clipCredit_ += callCost_;
        else if (callWork_ > callCost_)
            Fail(QStringLiteral("%1 units of work reached the painter for %2 paid, at %3")
                     .arg(callWork_, 0, 'f', 0)
                     .arg(callCost_, 0, 'f', 0)
                     .arg(last_));
    }

    // The first call found unpaid, or paid below its work, or empty.
    QString Fault() const { return fault_; }
    int Calls() const { return calls_; }

private:
    void Fail(const QString &fault)
    {
        if (fault_.isEmpty())
            fault_ = fault;
    }
    void Count(const QString &what, double work)
    {
        ++calls_;
        ++callCalls_;
        last_ = what;
        callWork_ += work;
        if (!open_)
            Fail(what + QStringLiteral(" reached the painter unpaid"));
    }
    void CountClip(double work)
    {
        ++calls_;
        if (open_ && callCalls_ == 0) {
            // Handed over at once, within the call that set it.
            clipCredit_ += callCost_;
            callCost_ = 0;
        }
        if (work > clipCredit_)
            Fail(QStringLiteral("a clip of %1 units of work reached the painter for %2 paid")
                     .arg(work, 0, 'f', 0)
                     .arg(clipCredit_, 0, 'f', 0));
        clipCredit_ = 0;
    }

    struct TEngine : QPaintEngine {
        explicit TEngine(TPaidDevice *device)
            : QPaintEngine(AllFeatures), device(device), walk(device->size_)
        {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        void updateState(const QPaintEngineState &state) override
        {
            if (state.state() & DirtyTransform)
                transform = state.transform();
            // The painter hands a clip path over in the coordinates it was set in.
            if ((state.state() & DirtyClipPath) && state.clipOperation() != Qt::NoClip) {
                device->CountClip(walk.Fill(state.clipPath(), state.transform()));
                const QPainterPath clip = state.transform().map(state.clipPath());
                if (state.clipOperation() == Qt::IntersectClip && clip_)
                    clip_ = clip_->intersected(clip);
                else
                    clip_ = clip;
                walk.SetClip(clip_);
            }
            // A rectangle comes as a region: it replaces the path, or cuts it.
            if ((state.state() & DirtyClipRegion) && state.clipOperation() != Qt::NoClip) {
                QPainterPath region;
                region.addRegion(state.clipRegion());
                const QPainterPath clip = state.transform().map(region);
                if (state.clipOperation() == Qt::IntersectClip && clip_)
                    clip_ = clip_->intersected(clip);
                else
                    clip_ = clip;
                walk.SetClip(clip_);
            }
            if ((state.state() & DirtyClipEnabled) && !state.isClipEnabled()) {
                clip_.reset();
                walk.SetClip(clip_);
            }
        }
        void drawPath(const QPainterPath &path) override
        {
            // The painter's own pen and brush: the state handed over may lag behind.
            const QPen pen = painter()->pen();
            const QBrush brush = painter()->brush();
            double work = 0;
            if (brush.style() != Qt::NoBrush)
                work += walk.Fill(path, transform,
                                  RasterOp()                          ? RasterOpPixel
                                  : brush.style() == Qt::SolidPattern ? 0.5
                                                                      : 2);
            if (pen.style() != Qt::NoPen)
                work += walk.Stroke(path, pen, transform,
                                    painter()->renderHints() & QPainter::Antialiasing);
            const QRectF box = transform.mapRect(path.controlPointRect());
            device->Count(QStringLiteral("a path of %1 elements over (%2, %3, %4 x %5)%6%7")
                              .arg(path.elementCount())
                              .arg(box.x())
                              .arg(box.y())
                              .arg(box.width())
                              .arg(box.height())
                              .arg(brush.style() != Qt::NoBrush ? ", filled" : "")
                              .arg(pen.style() != Qt::NoPen ? ", stroked" : ""),
                          work);
        }
        void drawPolygon(const QPointF *points, int count, PolygonDrawMode) override
        {
            QPainterPath path;
            path.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
            drawPath(path);
        }
        void drawRects(const QRectF *rects, int count) override
        {
            for (int i = 0; i < count; ++i)
                device->Count(QStringLiteral("a rectangle"),
                              walk.Pixels(transform.mapRect(rects[i])) *
                                  (RasterOp() ? RasterOpPixel : 0.5));
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override
        {
            device->Count(QStringLiteral("a pixmap"), 0);
        }
        void drawImage(const QRectF &r, const QImage &, const QRectF &source,
                       Qt::ImageConversionFlags) override
        {
            device->Count(QStringLiteral("an image"),
                          walk.Pixels(transform.mapRect(r)) * (RasterOp() ? RasterOpPixel : 1) +
                              source.width() * source.height());
        }
        void drawTextItem(const QPointF &point, const QTextItem &item) override
        {
            // Tall glyphs are filled from their outlines; the others are copied from a
            // cache, about their pixels each.
            const QFont font = item.font();
            const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
            double work = 0;
            if (pixels >= MetafileLimits::CachedGlyphPixels) {
                QPainterPath outline;
                outline.addText(point, font, item.text());
                work = walk.Fill(outline, transform);
            } else {
                work = double(item.text().size()) * (100 + pixels * pixels / 2);
            }
            device->Count(QStringLiteral("text of %1 characters").arg(item.text().size()), work);
        }
        // A raster operation combines pixels one at a time, 25 to 30 times a solid
        // fill's time a pixel.
        static constexpr double RasterOpPixel = 4;
        bool RasterOp() const
        {
            return painter()->compositionMode() >= QPainter::RasterOp_SourceOrDestination;
        }
        TPaidDevice *device;
        TWalk walk;
        std::optional<QPainterPath> clip_;
        QTransform transform;
    };

    mutable TEngine engine_;
    bool open_ = false;
    double callCost_ = 0, callWork_ = 0, clipCredit_ = 0;
    int callCalls_ = 0, calls_ = 0;
    QString last_, fault_;
};

struct TPaidRun {
    QString fault;
    int64_t charged = -1;
    int calls = 0;
};

TPaidRun PlayPaid(const QByteArray &bytes, QSize size)
{
    TPaidDevice device(size);
    TPaintCanvas::Watch(&device);
    TPaidRun run;
    {
        QPainter painter(&device);
        run.charged = PlayOnto(bytes, painter, size);
    }
    TPaintCanvas::Watch(nullptr);
    run.fault = device.Fault();
    run.calls = device.Calls();
    return run;
}

QImage PlayImage(const QByteArray &bytes, QSize size, int64_t *charged = nullptr)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    const int64_t work = PlayOnto(bytes, painter, size);
    if (charged)
        *charged = work;
    return image;
}

int CountColour(const QImage &image, QRgb colour, QRect area = {})
{
    const QRect within = area.isNull() ? image.rect() : area.intersected(image.rect());
    int found = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            found += image.pixel(x, y) == colour;
    return found;
}

} // namespace

class TestMetafileCost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void paintsOnlyWhatIsPaidFor_data();
    void paintsOnlyWhatIsPaidFor();
    void corpusPaintsOnlyWhatIsPaidFor();
    void drawsCostlyShapesAliased();
    void keepsShapesWithinThePointCap_data();
    void keepsShapesWithinThePointCap();
    void stopsAtTheRecordThatSpendsTheBudget_data();
    void stopsAtTheRecordThatSpendsTheBudget();
    void stopsOnTheClockWhateverTheModelCharges();
    void checkingBuildsNothing();
    void callsQtOnlyThroughChargedObjects();
    void makesEachFontOnceAPlaying_data();
    void makesEachFontOnceAPlaying();
    void drawsWhatAFontLacksFromAFaceThatHasIt();
    void capsAndChargesTheFonts();
};

void TestMetafileCost::paintsOnlyWhatIsPaidFor_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("draws"); // the scenes draw every record; a flood may draw nothing
    QTest::newRow("emf of every record")
        << MetafileScenes::EmfAllRecords() << QSize(200, 200) << true;
    QTest::newRow("wmf of every record")
        << MetafileScenes::WmfAllRecords() << QSize(200, 200) << true;
    QTest::newRow("emf scene") << MetafileScenes::EmfScene() << QSize(100, 80) << true;
    QTest::newRow("wmf scene") << MetafileScenes::WmfScene() << QSize(100, 80) << true;
    {
        // One-pixel lines below a polygon clip in the top half: every pixel on a row the
        // clip leaves empty walks the clip's spans.
        QList<QPoint> polygon, polyline;
        for (int i = 0; i < 8; ++i)
            polygon << QPoint(10 + (i * 7919) % 980, 10 + (i * 104729) % 500);
        for (int i = 0; i < 300; ++i)
            polyline << QPoint(10 + (i * 7919) % 980, 10 + int(int64_t(i) * 15485863 % 980));
        QList<QList<uint32_t>> bitmap(16, QList<uint32_t>(16, 0x808080));
        for (const auto &[name, rop] : {std::pair{"inverted", 0x00550009u}, // DSTINVERT
                                        std::pair{"and'ed", 0x008800C6u}})  // SRCAND
            QTest::newRow(qPrintable(QStringLiteral("emf %1 bitmaps").arg(name)))
                << hostile::EmfFrame(
                       hostile::EmfRaw(
                           81,
                           MetafileScenes::EmfStretchDib(QRect(5, 5, 100, 100), bitmap, rop).data())
                           .repeated(50))
                       .head
                << QSize(1000, 1000) << true;
        QTest::newRow("emf lines below a clip")
            << hostile::EmfFrame(hostile::EmfPath(hostile::EmfPoly16(86, polygon)) +
                                 hostile::EmfRecord(67, {5}) + hostile::EmfPoly16(87, polyline))
                   .head
            << QSize(1000, 1000) << false;
        // A few such lines, cheap enough to stay antialiased: the walk is most of their price.
        QTest::newRow("emf antialiased lines below a clip")
            << hostile::EmfFrame(hostile::EmfPath(hostile::EmfPoly16(86, polygon)) +
                                 hostile::EmfRecord(67, {5}) +
                                 hostile::EmfPoly16(87, {QPoint(100, 600), QPoint(300, 700),
                                                         QPoint(250, 900), QPoint(600, 650)}))
                   .head
            << QSize(1000, 1000) << false;
    }
    // Every hostile metafile that loads, at its own size.
    for (const hostile::TCase &c : hostile::Cases()) {
        if ((c.extension != QLatin1String("emf") && c.extension != QLatin1String("wmf")) ||
            !c.expected.startsWith(QLatin1String("loads ")))
            continue;
        const QStringList size = c.expected.mid(6).split(QLatin1Char(' '));
        if (size[0].toInt() * int64_t(size[1].toInt()) > 1000 * 1000)
            continue; // the frames at the pixel limit: only their size is hostile
        const hostile::TFile file = c.make();
        if (file.zeros > 0)
            continue;
        QTest::newRow(qPrintable(c.name))
            << file.head << QSize(size[0].toInt(), size[1].toInt()) << false;
    }
}

void TestMetafileCost::paintsOnlyWhatIsPaidFor()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(bool, draws);
    const TPaidRun run = PlayPaid(bytes, size);
    QVERIFY(run.charged >= 0);
    QVERIFY2(run.fault.isEmpty(), qPrintable(run.fault));
    QVERIFY(!draws || run.calls > 3);
}

void TestMetafileCost::corpusPaintsOnlyWhatIsPaidFor()
{
    const QString corpora = QStringLiteral(QUILLANE_CORPORA);
    if (!QDir(corpora).exists())
        QSKIP("the corpora (../shared/corpora) are not there");
    int files = 0;
    QStringList faults;
    QDirIterator it(corpora, {"*.wmf", "*.emf", "*.WMF", "*.EMF"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly) || file.size() > 16 << 20)
            continue;
        const QByteArray bytes = file.readAll();
        QSize size(400, 300);
        if (TEmfPlayer::Recognise(bytes)) {
            try {
                const TEmfPlayer::THeader header = TEmfPlayer::ReadHeader(bytes);
                size = QSize(std::clamp(header.width, 2, 1000), std::clamp(header.height, 2, 1000));
            } catch (...) {
                continue;
            }
        }
        const TPaidRun run = PlayPaid(bytes, size);
        if (run.charged < 0)
            continue;
        ++files;
        if (!run.fault.isEmpty())
            faults << QFileInfo(file).fileName() + ": " + run.fault;
    }
    QVERIFY(files >= 19);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestMetafileCost::drawsCostlyShapesAliased()
{
    // A 40-point zig-zag in red, each row crossed 40 times, costs more than the
    // antialiasing limit and is drawn aliased: its pixels are red or the white beneath. A blue
    // square beside it costs little and keeps its smoothed edges at half-pixel corners.
    using hostile::ZigZag;
    const QByteArray bytes =
        hostile::Emf(10000, 10000,
                     hostile::EmfRecord(39, {2, 0, 0x0000FF, 0}) + hostile::EmfRecord(37, {2}) +
                         hostile::EmfRecord(37, {int32_t(0x80000008)}) + // NULL_PEN
                         hostile::EmfPoly16(86, ZigZag(40, 10, 690, 10, 690)) +
                         hostile::EmfRecord(39, {3, 0, 0xFF0000, 0}) + hostile::EmfRecord(37, {3}) +
                         hostile::EmfWorldScale(0.5f) +
                         hostile::EmfRecord(43, {1601, 201, 1801, 401}))
            .head;
    const QImage image = PlayImage(bytes, QSize(1000, 1000));
    int red = 0, mixed = 0;
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 700; ++x) {
            const QRgb p = image.pixel(x, y);
            red += p == qRgb(255, 0, 0);
            mixed += p != qRgb(255, 0, 0) && p != qRgb(255, 255, 255);
        }
    QVERIFY2(red > 10000, qPrintable(QString::number(red)));
    QCOMPARE(mixed, 0);
    int blended = 0;
    for (int y = 95; y < 206; ++y)
        for (int x = 795; x < 906; ++x) {
            const QRgb p = image.pixel(x, y);
            blended += p != qRgb(0, 0, 255) && p != qRgb(255, 255, 255);
        }
    QVERIFY2(blended > 100, qPrintable(QString::number(blended)));
}

void TestMetafileCost::keepsShapesWithinThePointCap_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("at the cap") << int(MetafileLimits::MaxShapePoints) << true;
    QTest::newRow("one past the cap") << int(MetafileLimits::MaxShapePoints) + 1 << false;
}

void TestMetafileCost::keepsShapesWithinThePointCap()
{
    // A square of the given number of points, all but four piled far below the picture
    // where they cross no row, in a colour of its own: cheap enough to draw, so only the
    // cap keeps it out.
    QFETCH(int, points);
    QFETCH(bool, drawn);
    QList<QPoint> shape = {{100, 100}, {900, 100}, {900, 900}, {100, 900}};
    while (shape.size() < points)
        shape << QPoint(100, 30000);
    const QByteArray bytes =
        hostile::Emf(10000, 10000,
                     hostile::EmfRecord(39, {2, 0, 0x00563412, 0}) + hostile::EmfRecord(37, {2}) +
                         hostile::EmfRecord(37, {int32_t(0x80000008)}) +
                         hostile::EmfPoly16(86, shape))
            .head;
    const QImage image = PlayImage(bytes, QSize(1000, 1000));
    const int found = CountColour(image, qRgb(0x12, 0x34, 0x56), QRect(200, 200, 600, 600));
    QCOMPARE(found, drawn ? 600 * 600 : 0);
}

void TestMetafileCost::stopsAtTheRecordThatSpendsTheBudget_data()
{
    // Rectangles of one colour each, the first N within the budget, then one that cannot
    // be paid, then one that could: playing stops at the one that spends the budget, and
    // the last stays undrawn however cheap.
    QTest::addColumn<QByteArray>("costly");
    using hostile::ZigZag;
    QTest::newRow("a costly polygon")
        << hostile::EmfPoly16(86, ZigZag(200000, 10, 990)).repeated(3);
    QList<QPoint> across = ZigZag(1000, 10, 990);
    for (QPoint &p : across)
        p = QPoint(p.y(), p.x());
    QTest::newRow("a costly clip")
        << hostile::EmfPath(hostile::EmfPoly16(86, ZigZag(1000, 10, 990))) +
               hostile::EmfRecord(67, {5}) + hostile::EmfPath(hostile::EmfPoly16(86, across)) +
               hostile::EmfRecord(67, {1});
    QTest::newRow("piled glyphs 1000 pixels high")
        << hostile::EmfFont(-1000) + hostile::EmfPiledText(0, 0, 2048, u'%');
}

void TestMetafileCost::stopsAtTheRecordThatSpendsTheBudget()
{
    // Once the budget is spent no record asks it for anything more: a player that went on
    // would be refused at each later shape, drawing nothing but visiting every record.
    struct TRefusals : TPaintCanvas::TWatch {
        void Begin(int64_t) override {}
        void End() override {}
        void Refused(int64_t) override { ++count; }
        int count = 0;
    } refusals;
    QFETCH(QByteArray, costly);
    const QByteArray before =
        hostile::EmfRecord(39, {2, 0, 0x00FF00, 0}) + hostile::EmfRecord(37, {2}) +
        hostile::EmfRecord(37, {int32_t(0x80000008)}) + hostile::EmfRecord(43, {0, 0, 100, 100});
    const QByteArray after = hostile::EmfRecord(39, {4, 0, 0x00563412, 0}) +
                             hostile::EmfRecord(37, {4}) +
                             hostile::EmfRecord(43, {900, 900, 1000, 1000});
    int64_t charged = 0;
    TPaintCanvas::Watch(&refusals);
    const QImage image =
        PlayImage(hostile::Emf(10000, 10000, before + costly + after.repeated(10)).head,
                  QSize(1000, 1000), &charged);
    TPaintCanvas::Watch(nullptr);
    QCOMPARE(charged, MetafileLimits::WorkBudget);
    QCOMPARE(refusals.count, 1);
    QVERIFY(CountColour(image, qRgb(0, 255, 0), QRect(0, 0, 99, 99)) > 9000);
    QCOMPARE(CountColour(image, qRgb(0x12, 0x34, 0x56)), 0);
}

// Watches the clock burn: every look at it first burns `burn` of CPU time, far past what
// the cost model charges for the records looked at.
struct TBurner : TPaintCanvas::TWatch {
    explicit TBurner(int64_t burn) : burn(burn) {}
    void Begin(int64_t) override {}
    void End() override {}
    void Ticked() override
    {
        ++ticks;
        const int64_t until = TWorkBudget::ThreadCpuNanoseconds() + burn;
        while (TWorkBudget::ThreadCpuNanoseconds() < until) {
        }
    }
    void Built(int64_t, int) override { ++built; }
    int64_t burn;
    int ticks = 0;
    int built = 0;
};

void TestMetafileCost::stopsOnTheClockWhateverTheModelCharges()
{
    // Records the model charges nothing for, each taking 2 ms: under an allowance of 40 ms,
    // playing and checking stop within about 20 of them, and the clock, read at most
    // every 16th look, lets at most 16 more through.
    const QByteArray bytes = hostile::EmfFrame(hostile::EmfRecord(18, {1}).repeated(5000)).head;
    const TEmfPlayer::THeader header = TEmfPlayer::ReadHeader(bytes);
    const int most = 40 / 2 + 2 * 16;
    TWorkBudget::OverrideCpuAllowance(40'000'000);
    TBurner burner(2'000'000);
    TPaintCanvas::Watch(&burner);
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    TWorkBudget::TStop stop = TWorkBudget::TStop::None;
    {
        QPainter painter(&image);
        TEmfPlayer::Play(bytes, header, painter, QRectF(0, 0, 99, 99), &stop);
    }
    const int played = burner.ticks;
    burner.ticks = 0;
    TEmfPlayer::Check(bytes, header);
    const int checked = burner.ticks;
    TPaintCanvas::Watch(nullptr);
    TWorkBudget::OverrideCpuAllowance(0);
    QCOMPARE(stop, TWorkBudget::TStop::Clock);
    QVERIFY2(played <= most, qPrintable(QString::number(played)));
    QVERIFY2(checked <= most, qPrintable(QString::number(checked)));
}

void TestMetafileCost::checkingBuildsNothing()
{
    // The loading check reads and validates records: no shape, clip, region or outline
    // is built for it, and nothing reaches a painter.
    TBurner watch(0);
    TPaintCanvas::Watch(&watch);
    int files = 0;
    for (const hostile::TCase &c : hostile::Cases()) {
        if (c.extension != QLatin1String("emf") || !c.expected.startsWith(QLatin1String("loads ")))
            continue;
        const hostile::TFile file = c.make();
        if (file.zeros > 0)
            continue;
        TEmfPlayer::Check(file.head, TEmfPlayer::ReadHeader(file.head));
        ++files;
    }
    const QByteArray every = MetafileScenes::EmfAllRecords();
    TEmfPlayer::Check(every, TEmfPlayer::ReadHeader(every));
    TPaintCanvas::Watch(nullptr);
    QVERIFY(files > 20);
    QCOMPARE(watch.built, 0);
}

void TestMetafileCost::callsQtOnlyThroughChargedObjects()
{
    // Qt's calls whose work grows with what a file asks for, rather than with its size,
    // belong to the canvas, the geometry and the typesetter, which price each before making
    // it. The players and the device name none of them.
    const QStringList charged = {"metafile_canvas.cpp",     "metafile_canvas.h",
                                 "metafile_geometry.cpp",   "metafile_geometry.h",
                                 "metafile_typesetter.cpp", "metafile_typesetter.h",
                                 "metafile_cost.cpp",       "metafile_cost.h"};
    const QStringList unbounded = {"QPainterPathStroker",
                                   "createStroke",
                                   "QRegion",
                                   ".united(",
                                   ".subtracted(",
                                   "QFontMetrics",
                                   "QFontInfo",
                                   "QFontDatabase",
                                   "QTextLayout",
                                   "fromFont",
                                   "addText(",
                                   "pathForGlyph",
                                   "advancesFor",
                                   "drawText",
                                   "drawPath",
                                   "drawImage",
                                   "fillPath",
                                   "strokePath",
                                   "setClipPath",
                                   "QGlyphRun"};
    const QDir sources(QStringLiteral(QUILLANE_METAFILE_SOURCES));
    const QStringList files = sources.entryList(
        {"emf_player.*", "wmf_player.*", "gdi_records.*", "metafile_device*"}, QDir::Files);
    QVERIFY(files.contains(QStringLiteral("metafile_device_painting.cpp")));
    QStringList found;
    for (const QString &name : files) {
        if (charged.contains(name))
            continue;
        QFile file(sources.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString code = lines[i].section(QStringLiteral("//"), 0, 0);
            for (const QString &call : unbounded)
                if (code.contains(call))
                    found << QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(call);
        }
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

namespace {

// What a playing asked of the font system.
struct TFontCount : TTypesetter::TWatch {
    void FontMade(const QFont &font) override
    {
        ++fonts;
        merging += !(font.styleStrategy() & QFont::NoFontMerging);
    }
    void FallbackSought(QChar::Script script) override { sought << script; }
    void FaceProbed(const QString &) override { ++probes; }
    int fonts = 0, merging = 0, probes = 0;
    QList<QChar::Script> sought;
};

QFont Unmerged(const QString &family)
{
    QFont font(family);
    font.setPixelSize(20);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

} // namespace

void TestMetafileCost::makesEachFontOnceAPlaying_data()
{
    // A font for every distinct face, weight, slant and size, made once a playing and
    // never merging others into it; a face for a script a font lacks looked up once a
    // playing, along a chain of a few candidates.
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<int>("fonts");   // made at most
    QTest::addColumn<int>("scripts"); // looked up at most
    // More fonts asked for than the cap, and as many playings of the kind that took 23 s
    // a file before; the 13 scripts and Tamil's unassigned code points (no script).
    const int cap = TTypesetter::MaxFonts;
    QTest::newRow("300 texts of scripts few faces cover, a font each")
        << hostile::EmfFontPerText(300, false) << cap << 14;
    QTest::newRow("300 texts of scripts few faces cover, a face name each")
        << hostile::EmfFontPerText(300, true) << cap << 14;
    QTest::newRow("300 Latin texts, a font each")
        << hostile::EmfFontPerText(300, false, false) << cap << 0;
    QTest::newRow("200 texts in one font")
        << hostile::EmfFont(-20) + hostile::EmfText(10, 10, 20).repeated(200) << 1 << 0;
    hostile::TOut squash; // EMR_SETWORLDTRANSFORM that flattens x
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f})
        squash.u32(std::bit_cast<uint32_t>(v));
    QTest::newRow("text under a zero x-scale")
        << hostile::EmfRaw(35, squash.d) + hostile::EmfFont(-20) + hostile::EmfText(10, 10, 5) << 0
        << 0;
}

void TestMetafileCost::makesEachFontOnceAPlaying()
{
    QFETCH(QByteArray, records);
    QFETCH(int, fonts);
    QFETCH(int, scripts);
    TFontCount count;
    TTypesetter::Watch(&count);
    const TPaidRun run = PlayPaid(hostile::EmfFrame(records).head, QSize(1000, 1000));
    TTypesetter::Watch(nullptr);
    QVERIFY2(run.fault.isEmpty(), qPrintable(run.fault));
    // Where many faces cover the scripts, the glyphs drawn may spend the budget first.
    QVERIFY(run.charged >= 0);
    QVERIFY2(count.fonts <= fonts, qPrintable(QString::number(count.fonts)));
    QCOMPARE(count.merging, 0);
    QVERIFY2(count.sought.size() <= scripts, qPrintable(QString::number(count.sought.size())));
    QCOMPARE(QSet<QChar::Script>(count.sought.begin(), count.sought.end()).size(),
             count.sought.size());
    QVERIFY(count.probes <= TTypesetter::MaxCandidates * count.sought.size());
    QVERIFY(run.charged >=
            count.fonts * TTypesetter::FontCost + count.probes * TTypesetter::ProbeCost);
}

void TestMetafileCost::drawsWhatAFontLacksFromAFaceThatHasIt()
{
    // A letter Arial's face lacks, of a script some installed face claims: drawn from a
    // face that has it, the script looked up once for every letter of it.
    TWorkBudget budget;
    TTypesetter typesetter(budget);
    const QFont *arial = typesetter.Font({QStringLiteral("Arial"), 400, false, 20});
    QVERIFY(arial);
    const QRawFont primary = QRawFont::fromFont(*arial);
    const std::pair<QFontDatabase::WritingSystem, QString> letters[] = {
        {QFontDatabase::Georgian, QString::fromUtf16(u"\u10D0\u10D1")},
        {QFontDatabase::Armenian, QString::fromUtf16(u"\u0531\u0532")},
        {QFontDatabase::Arabic, QString::fromUtf16(u"\u0627\u0628")},
        {QFontDatabase::Devanagari, QString::fromUtf16(u"\u0915\u0916")},
        {QFontDatabase::Thai, QString::fromUtf16(u"\u0E01\u0E02")},
        {QFontDatabase::Khmer, QString::fromUtf16(u"\u1780\u1781")}};
    QString pair;
    for (const auto &[system, text] : letters) {
        const QStringList faces = QFontDatabase::families(system);
        if (!primary.supportsCharacter(text[0]) &&
            std::any_of(faces.begin(), faces.end(), [&](const QString &face) {
                return QRawFont::fromFont(Unmerged(face)).supportsCharacter(text[0]);
            })) {
            pair = text;
            break;
        }
    }
    if (pair.isEmpty())
        QSKIP("no installed face has a script Arial's face lacks");
    TFontCount count;
    TTypesetter::Watch(&count);
    const std::vector<TTypesetter::TSpan> spans =
        typesetter.Spans(arial, QStringLiteral("A") + pair + QStringLiteral(" B") + pair[1]);
    TTypesetter::Watch(nullptr);
    QCOMPARE(int(spans.size()), 4);
    QCOMPARE(spans[0].font, arial);
    QVERIFY(spans[1].font != arial);
    QCOMPARE(spans[1].length, 2);
    QVERIFY(QRawFont::fromFont(*spans[1].font).supportsCharacter(pair[1]));
    QCOMPARE(spans[2].font, arial); // " B"
    QCOMPARE(spans[3].font, spans[1].font);
    QCOMPARE(count.sought.size(), 1);
    QVERIFY(count.probes >= 1 && count.probes <= TTypesetter::MaxCandidates);
    QCOMPARE(count.fonts, 1);
}

void TestMetafileCost::capsAndChargesTheFonts()
{
    // Past the cap a request gets the nearest font made, and no font is made that the
    // budget cannot pay for.
    TWorkBudget budget;
    TTypesetter typesetter(budget);
    TFontCount count;
    TTypesetter::Watch(&count);
    for (int pixels = 1; pixels <= TTypesetter::MaxFonts; ++pixels)
        QVERIFY(typesetter.Font({QStringLiteral("Arial"), 400, false, pixels}));
    const QFont *past = typesetter.Font({QStringLiteral("Arial"), 400, false, 900});
    TTypesetter::Watch(nullptr);
    QCOMPARE(count.fonts, TTypesetter::MaxFonts);
    QVERIFY(past);
    QCOMPARE(past->pixelSize(), TTypesetter::MaxFonts);
    QCOMPARE(budget.Charged(),
             TTypesetter::MaxFonts * TTypesetter::FontCost + TTypesetter::NearestCost);

    TWorkBudget spent;
    QVERIFY(spent.Spend(MetafileLimits::WorkBudget - TTypesetter::FontCost + 1));
    TTypesetter poor(spent);
    QCOMPARE(poor.Font({QStringLiteral("Arial"), 400, false, 20}), nullptr);
    QVERIFY(spent.Exhausted());
}

QTEST_MAIN(TestMetafileCost)
#include "tst_metafile_cost.moc"
