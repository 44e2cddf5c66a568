// What Qt's raster painter costs per element, on an ARGB32-premultiplied image as the
// metafile player draws: the figures behind the metafile work budget (see
// metafile/metafile_cost.h). Each case is timed at two sizes so that the growth shows,
// and printed per unit of the model it supports (an edge crossing a row, a pixel, a
// glyph), as a ratio to the reference measured in the same run: a plain fill of the
// whole picture, in nanoseconds per pixel. Interleaved rounds, medians.
//
// Usage: bench_painter [rounds]

#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Side of the square picture in pixels; the shapes, the text positions and the scaled bitmaps are
// laid out from it.
constexpr int Side = 1000;

// Takes its samples by value, so sorting leaves the caller's list in round order. The list must
// not be empty. An even count gives the upper of the two middle values: of four samples, the third
// smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A zig-zag of `points` points whose every edge crosses `rows` rows of the picture.
QPolygonF zigzag(int points, int rows)
{
    QPolygonF line;
    // Centres the zig-zag vertically: 800 rows give a top of 100, so its edges run between 100 and
    // 900.
    const double top = (Side - rows) / 2.0;
    for (int i = 0; i < points; ++i)
        line << QPointF(10 + (Side - 20) * double(i) / std::max(1, points - 1),
                        i % 2 ? top + rows : top);
    return line;
}

// A circle of `points` points across the picture: every row crosses two edges only.
QPolygonF circle(int points)
{
    QPolygonF ring;
    // The last point stops one step short of the first, so the ring is open until the caller
    // closes it. The radius of 450 makes it span 50 to 950.
    for (int i = 0; i < points; ++i) {
        const double a = 2 * M_PI * i / points;
        ring << QPointF(Side / 2.0 + 0.45 * Side * std::cos(a),
                        Side / 2.0 + 0.45 * Side * std::sin(a));
    }
    return ring;
}

struct TCase {
    std::string name;
    // Divisor for the median time, so it must count the work of one whole call of draw.
    double units; // of the model: edge-rows, pixels or glyphs
    // Runs long after the code that built it has returned, so it has to hold copies of what it
    // draws, not references.
    std::function<void(QPainter &)> draw;
};

// Clearing the image and opening the painter happen before the clock starts. Each call opens a new
// painter, so a hint, font or clip set by one case does not reach the next.
double timeCase(QImage &image, const TCase &c)
{
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QElapsedTimer timer;
    timer.start();
    c.draw(painter);
    // Ended before the clock is read, so whatever the painter still has to finish counts towards
    // the case.
    painter.end();
    return double(timer.nsecsElapsed());
}

QPen pen(double width, bool dashed = false)
{
    // Qt measures dashes in pen widths, so the dashes of a 3px pen are three times as long as
    // those of a 1px one.
    QPen p(Qt::black, width, dashed ? Qt::DashLine : Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (width == 0)
        p.setCosmetic(true);
    return p;
}

void addStrokes(std::vector<TCase> &cases, bool aa)
{
    const char *mode = aa ? "aa" : "aliased";
    const auto hint = [aa](QPainter &p) { p.setRenderHint(QPainter::Antialiasing, aa); };
    // Both point counts get the same 1800 units (2 x 0.9 x 1000), so a rise in ns/unit from 1000
    // to 16000 points is the cost of the points themselves, not of the rows crossed.
    for (int points : {1000, 16000}) {
        QPainterPath ring;
        ring.addPolygon(circle(points));
        ring.closeSubpath();
        // Edge-rows: the ring's edges together cross its height twice.
        const double edgeRows = 2 * 0.9 * Side;
        const std::string size = std::to_string(points) + " pts";
        cases.push_back(
            {std::string("circle fill ") + mode + " " + size, edgeRows, [=](QPainter &p) {
                 hint(p);
                 p.fillPath(ring, Qt::red);
             }});
        cases.push_back(
            {std::string("circle stroke ") + mode + " 3px " + size, edgeRows, [=](QPainter &p) {
                 hint(p);
                 p.strokePath(ring, pen(3));
             }});
    }
    // Antialiased zig-zags use far fewer points, so the two modes compare by time per unit, not by
    // milliseconds.
    for (int points : aa ? std::vector<int>{50, 200} : std::vector<int>{1000, 4000}) {
        for (int rows : {100, 800}) {
            const QPolygonF line = zigzag(points, rows);
            QPainterPath path;
            path.addPolygon(line);
            // Fifty points over 100 rows make 49 edges and 4900 units. The count follows the
            // centre line whatever the pen, so the extra cost of a wider or dashed outline shows
            // up in ns/unit.
            const double edgeRows = double(points - 1) * rows;
            const std::string size = std::to_string(points) + " pts x " + std::to_string(rows);
            for (double width : {0.0, 1.0, 3.0, 30.0}) {
                const std::string w = width == 0 ? "cosmetic" : std::to_string(int(width)) + "px";
                cases.push_back({std::string("stroke ") + mode + " " + w + " " + size, edgeRows,
                                 [=](QPainter &p) {
                                     hint(p);
                                     p.strokePath(path, pen(width));
                                 }});
            }
            cases.push_back(
                {std::string("stroke ") + mode + " 3px dashed " + size, edgeRows, [=](QPainter &p) {
                     hint(p);
                     p.strokePath(path, pen(3, true));
                 }});
            QPainterPath closed = path;
            closed.closeSubpath();
            cases.push_back({std::string("fill ") + mode + " " + size, edgeRows, [=](QPainter &p) {
                                 hint(p);
                                 p.fillPath(closed, Qt::red);
                             }});
            // Times setting the clip and one fill of the whole picture through it together, yet
            // divides by edge-rows, not by pixels.
            cases.push_back({std::string("clip ") + mode + " " + size, edgeRows, [=](QPainter &p) {
                                 hint(p);
                                 p.setClipPath(closed);
                                 p.fillRect(QRect(0, 0, Side, Side), Qt::red);
                             }});
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the application object, which picks its platform plugin when constructed.
    // A value already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1, so median() gets at least one
    // sample.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    std::vector<TCase> cases;
    const double allPixels = double(Side) * Side;
    // Must stay the first case: the reference is taken from times[0].
    cases.push_back({"reference: fill the picture", allPixels,
                     [](QPainter &p) { p.fillRect(QRect(0, 0, Side, Side), Qt::red); }});
    // The half-pixel inset puts the rectangle's borders through the middle of pixels, so the edges
    // need partial coverage. The units still count the full picture.
    cases.push_back({"fill rect aa (pixels)", allPixels, [](QPainter &p) {
                         p.setRenderHint(QPainter::Antialiasing);
                         QPainterPath r;
                         r.addRect(QRectF(0.5, 0.5, Side - 1, Side - 1));
                         p.fillPath(r, Qt::red);
                     }});
    addStrokes(cases, false);
    addStrokes(cases, true);
    for (int px : {12, 100, 1000}) {
        for (bool aa : {false, true}) {
            const int chars = 200;
            cases.push_back(
                {"text " + std::to_string(px) + "px " + (aa ? "aa" : "aliased") + " (glyphs)",
                 chars, [=](QPainter &p) {
                     // The font is built inside the timed call, so its setup is spread over the
                     // 200 glyphs.
                     QFont font(QStringLiteral("DejaVu Sans"));
                     font.setPixelSize(px);
                     font.setStyleStrategy(aa ? QFont::PreferAntialias : QFont::NoAntialias);
                     p.setRenderHint(QPainter::TextAntialiasing, aa);
                     p.setFont(font);
                     // Steps of 37 and 53 scatter the letters, wrapping at the picture's side:
                     // glyph 20 is a U at x = 740, with its baseline 60 below the font size. At
                     // 1000px the baselines lie at or below the bottom edge, so the glyphs are
                     // partly cut off.
                     for (int i = 0; i < chars; ++i)
                         p.drawText(QPointF((i * 37) % Side, px + (i * 53) % Side),
                                    QString(QChar('A' + i % 26)));
                 }});
        }
    }
    for (double scale : {0.25, 1.0, 4.0}) {
        for (bool smooth : {false, true}) {
            // The source shrinks as the scale grows: 4000, 1000 and 250 pixels a side. The target
            // stays the whole picture, so the units are the same for each scale.
            const int src = int(Side / scale);
            QImage bitmap(src, src, QImage::Format_ARGB32_Premultiplied);
            bitmap.fill(Qt::blue);
            cases.push_back({"drawImage x" + std::to_string(scale).substr(0, 4) +
                                 (smooth ? " smooth" : " sharp") + " (target pixels)",
                             allPixels, [=](QPainter &p) {
                                 p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
                                 p.drawImage(QRectF(0, 0, Side, Side), bitmap,
                                             QRectF(0, 0, src, src));
                             }});
        }
    }

    QImage image(Side, Side, QImage::Format_ARGB32_Premultiplied);
    // One list of samples per case, under the same index as in cases.
    std::vector<std::vector<double>> times(cases.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < cases.size(); ++i)
            times[i].push_back(timeCase(image, cases[i]));

    const double reference = median(times[0]) / allPixels;
    std::printf("reference: %.3f ns per pixel filled\n", reference);
    std::printf("%-44s %10s %12s %10s\n", "case", "ms", "ns/unit", "x ref");
    for (size_t i = 0; i < cases.size(); ++i) {
        // A case of 4900 units with a median of 0.49 ms prints 100 ns/unit; the last column
        // divides that by the reference, so the first row shows 1.00.
        const double ns = median(times[i]);
        std::printf("%-44s %10.2f %12.3f %10.2f\n", cases[i].name.c_str(), ns / 1e6,
                    ns / cases[i].units, ns / cases[i].units / reference);
    }
    return 0;
}
