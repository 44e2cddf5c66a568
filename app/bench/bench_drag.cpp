// Cost of one drag step (a real mouse move through the window, the picture moved and
// snapped, both edits rewritten, the changed area repainted) against a repaint of the
// whole stage (the panel, its background and every picture on it, all 640 x 479 pixels
// painted), measured interleaved in the same run. Each side proves it did its work: the
// drag moved the picture, the reference painted the whole background at every repaint.
// Offscreen unless a platform is set; prints the median of the batches' ratios and its
// interquartile range for 1, 20 and 100 pictures on a 640 x 480 background. Then the same drag over
// a 2048 x 1536 stretched background against the black stage (background hidden), and against that
// background drawn afresh at every paint instead of from its cache.

#include "error_report.h"
#include "formats.h"
#include "image_control.h"
#include "interaction_state.h"
#include "interleaved.h"
#include "open_dialog.h"
#include "quillane_form.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QPoint Panel(8, 8);
constexpr int Steps = 1000;
constexpr int Batch = 50;

QString WriteImage(const QTemporaryDir &dir, const QString &name, QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor::fromHsv((seed * 37) % 360, 180, 220));
    painter.setPen(Qt::black);
    for (int i = 0; i < size.width(); i += 8)
        painter.drawLine(i, 0, size.width() - i, size.height());
    painter.end();
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

void Flush()
{
    QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QApplication::processEvents();
}

// Counts a widget's paint events, and those that spanned the whole widget (their region
// reaching all four edges; opaque pictures above it are left out of it).
class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget *watched) : watched_(watched)
    {
        watched->installEventFilter(this);
    }
    qint64 paints = 0;
    qint64 whole = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (static_cast<QPaintEvent *>(event)->region().boundingRect() == watched_->rect())
                ++whole;
        }
        return false;
    }

private:
    QWidget *watched_;
};

bool Run(int pictures, const QTemporaryDir &dir)
{
    TQuillaneForm form;
    auto chooser = std::make_unique<TScriptedFileChooser>();
    TScriptedFileChooser *script = chooser.get();
    form.OpenDialog->SetChooser(std::move(chooser));
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return false;

    script->Choose(WriteImage(dir, QStringLiteral("background.png"), QSize(640, 480), 1));
    form.ChangeBackgroundClick();
    // Stretched and centred, as at start, so every background repaint scales the image.
    form.BGPopupClick(form.Stretch);
    form.BGPopupClick(form.Center);
    for (int i = 0; i < pictures; ++i) {
        script->Choose(WriteImage(dir, QStringLiteral("p%1.png").arg(i), QSize(64, 48), i + 2));
        form.AddPicBtnClick();
        Interaction().CurrentPicture->move((i * 53) % 560, (i * 31) % 420);
    }
    TImageControl *dragged = Interaction().CurrentPicture;
    dragged->move(200, 200);
    Flush();

    QWindow *window = form.windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, Panel + dragged->pos() + QPoint(10, 10));
    Flush();

    const TPaintCounter background(form.Background);
    bool repainted = true;
    bench::TComparison steps; // against the whole stage's repaint
    QElapsedTimer timer;
    int done = 0;
    while (done < Steps) {
        timer.start();
        for (int i = 0; i < Batch; ++i, ++done) {
            // Sweeps across the stage and through the snapping zones.
            const int t = done % 400;
            const QPoint pointer(5 + t * 3 / 2, 5 + (t * 7) % 470);
            QTest::mouseMove(window, Panel + pointer);
            Flush();
        }
        const double step = double(timer.nsecsElapsed()) / Batch;

        const qint64 paints = background.paints, whole = background.whole;
        timer.start();
        for (int i = 0; i < Batch; ++i) {
            // The background control fills the stage; Qt repaints the pictures above
            // it with it. (A repaint asked of the panel paints nothing: the opaque
            // background covers it.)
            form.Background->repaint();
            Flush();
        }
        steps.Add(double(timer.nsecsElapsed()) / Batch, step);
        // Guards the reference: each repaint drew the whole background.
        if (repainted &&
            (background.paints - paints != Batch || background.whole - whole != Batch)) {
            std::printf("%4d pictures: %lld paints, %lld of the whole stage, for %d repaints\n",
                        pictures, background.paints - paints, background.whole - whole, Batch);
            repainted = false;
        }
    }
    // Guards the measurement itself: the steps must really have dragged the picture.
    const bool dragged_ok = Interaction().Dragging && dragged->pos() != QPoint(200, 200);
    QTest::mouseRelease(window, Qt::LeftButton, {}, Panel + dragged->pos());
    if (!dragged_ok) {
        std::printf("%4d pictures: the drag did not happen\n", pictures);
        return false;
    }
    if (!repainted) {
        std::printf("%4d pictures: the reference did not repaint the whole stage\n", pictures);
        return false;
    }

    std::printf("%4d pictures: drag step %8.1f us, whole stage repaint %8.1f us, ratio %s\n",
                pictures, bench::Median(steps.subject) / 1000,
                bench::Median(steps.reference) / 1000, steps.RatioText().c_str());
    return true;
}

// One batch of drag steps sweeping the stage; returns the mean cost of a step in ns.
double DragBatch(QWindow *window, int &done)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Batch; ++i, ++done) {
        const int t = done % 400;
        QTest::mouseMove(window, Panel + QPoint(5 + t * 3 / 2, 5 + (t * 7) % 470));
        Flush();
    }
    return double(timer.nsecsElapsed()) / Batch;
}

bool RunLargeBackground(const QTemporaryDir &dir)
{
    TQuillaneForm form;
    auto chooser = std::make_unique<TScriptedFileChooser>();
    TScriptedFileChooser *script = chooser.get();
    form.OpenDialog->SetChooser(std::move(chooser));
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return false;

    script->Choose(WriteImage(dir, QStringLiteral("large.png"), QSize(2048, 1536), 7));
    form.ChangeBackgroundClick();
    form.BGPopupClick(form.Stretch);
    form.BGPopupClick(form.Center);
    script->Choose(WriteImage(dir, QStringLiteral("dragged.png"), QSize(64, 48), 3));
    form.AddPicBtnClick();
    TImageControl *dragged = Interaction().CurrentPicture;
    dragged->move(200, 200);
    Flush();

    QWindow *window = form.windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, Panel + dragged->pos() + QPoint(10, 10));
    Flush();

    // Each variant is set up, and the stage repainted whole, outside the timed batch.
    enum Variant { Cached, Black, Uncached };
    auto set = [&](Variant variant) {
        if (form.Background->isHidden() != (variant == Black))
            form.BGPopupClick(form.Show);
        form.Background->SetCachedOver(variant == Uncached ? std::nullopt
                                                           : std::optional<QColor>(Qt::black));
        form.GrpPanel->repaint();
        Flush();
    };
    bench::TComparison overBlack; // the cached background against the black stage
    bench::TComparison afresh;    // drawn at every paint against the cached background
    int done = 0;
    for (int round = 0; round < Steps / Batch; ++round) {
        set(Cached);
        const double cached = DragBatch(window, done);
        set(Black);
        overBlack.Add(DragBatch(window, done), cached);
        // Drawn afresh each paint it is far slower: a fifth of the rounds say enough.
        if (round % 5 == 0) {
            set(Uncached);
            afresh.Add(cached, DragBatch(window, done));
        }
    }
    const bool dragged_ok = Interaction().Dragging && dragged->pos() != QPoint(200, 200);
    QTest::mouseRelease(window, Qt::LeftButton, {}, Panel + dragged->pos());
    if (!dragged_ok) {
        std::printf("large background: the drag did not happen\n");
        return false;
    }
    std::printf("2048 x 1536 stretched background: drag step %8.1f us, over the black stage "
                "%8.1f us, ratio %s\n",
                bench::Median(overBlack.subject) / 1000, bench::Median(overBlack.reference) / 1000,
                overBlack.RatioText().c_str());
    std::printf("the same background drawn at every paint: drag step %8.1f us, ratio to the "
                "cached %s\n",
                bench::Median(afresh.subject) / 1000, afresh.RatioText().c_str());
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TFormatsRegistration formats;
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Windows"));
    TErrorReport::SetPresenter([](const TErrorReport::Box &box) {
        std::fprintf(stderr, "error: %s\n", qPrintable(box.text));
    });
    QTemporaryDir dir;
    std::printf("%d drag steps per case in batches of %d, each batch interleaved with its "
                "reference; times are medians; ratio = median of the batches' ratios "
                "(interquartile range)\n",
                Steps, Batch);
    bool ok = true;
    for (int pictures : {1, 20, 100})
        ok = Run(pictures, dir) && ok;
    ok = RunLargeBackground(dir) && ok;
    return ok ? 0 : 1;
}
