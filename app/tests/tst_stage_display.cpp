// The stage display on the real window, offscreen: the Maker profiles sizing the window
// and the stage, and the background's commands, check marks and drawn pixels.

#include "form_fixture.h"
#include "widget_test_main.h"

#include "exception.h"
#include "formats.h"
#include "graphic.h"
#include "jpeg_image.h"
#include "metafile.h"
#include "metafile_builders.h"
#include "picture.h"
#include "radio_group.h"
#include "spin_edit.h"
#include "stream.h"
#include "xyz_image.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSignalSpy>

// One of the background menu's three settings.
using TToggle = QAction *TQuillaneForm::*;

namespace {

// An image kind that counts its drawings: a magenta square that says whether the
// background drew it again or copied its cache.
class TCountingGraphic : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TCountingGraphic)
public:
    // Nothing is read, so the empty x.count file loads as a valid 40 x 40 image.
    void LoadFromStream(TStream &) override {}
    int Width() const override { return 40; }
    int Height() const override { return 40; }
    // Filling exactly the rectangle it is handed lets the pixel checks see the scaled size: 479 x
    // 479 when stretched on the 640 x 479 stage, 417 x 417 on the 546 x 417 one.
    void Draw(QPainter &painter, const QRect &rect) override
    {
        ++draws;
        painter.fillRect(rect, Qt::magenta);
    }
    // Static because the picture class creates the object from the registered class and the test
    // never holds it. The count outlives a form, so init() sets it back to 0.
    static inline int draws = 0;
};
QUILLANE_DEFINE_GRAPHIC_CLASS(TCountingGraphic, nullptr)

// An image whose first drawing fails halfway, as a JPEG with damaged data does at its
// first decoding; later drawings show all it has.
class TOnceFailingGraphic : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TOnceFailingGraphic)
public:
    void LoadFromStream(TStream &) override {}
    // The 2:1 shape makes the stretched result easy to check: 640 x 320 on the 640 x 479 stage.
    int Width() const override { return 40; }
    int Height() const override { return 20; }
    void Draw(QPainter &painter, const QRect &rect) override
    {
        if (failed_) {
            painter.fillRect(rect, Qt::magenta);
            return;
        }
        // Set before the throw, so the next call takes the branch above and fills the whole
        // rectangle.
        failed_ = true;
        // At its own size the rectangle is 40 wide, so columns 0 to 19 are painted and column 20
        // keeps what was there.
        painter.fillRect(QRect(rect.topLeft(), QSize(rect.width() / 2, rect.height())),
                         Qt::magenta);
        // The number comes back in the report that drawingFailureShowsWhatWasDrawn() expects,
        // "JPEG-Fehler #42."
        throw EJPEG(42);
    }

private:
    // Kept per object and not static, so a newly loaded image fails once again.
    bool failed_ = false;
};
QUILLANE_DEFINE_GRAPHIC_CLASS(TOnceFailingGraphic, nullptr)

// The sizes a widget is given, in order.
class TResizeLog : public QObject {
public:
    // Installing the filter passes no ownership. The log lives on the test's stack, and Qt drops a
    // destroyed filter object by itself.
    explicit TResizeLog(QWidget *watched) { watched->installEventFilter(this); }
    QList<QSize> sizes;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            sizes << static_cast<QResizeEvent *>(event)->size();
        // False passes the event on, so the watched widget still handles its own resize and the
        // layout under test is not disturbed.
        return false;
    }
};

// qRgb() sets the alpha to 255, which is also what pixel() gives for the Format_RGB32 images from
// Stage(), so these constants compare equal without masking.
const QRgb Black = qRgb(0, 0, 0);
const QRgb Red = qRgb(255, 0, 0);
const QRgb Green = qRgb(0, 255, 0);
const QRgb Blue = qRgb(0, 0, 255);
const QRgb White = qRgb(255, 255, 255);

// A 60 x 40 metafile that inverts every pixel beneath it but its last column and row.
QByteArray InvertingWmf()
{
    TWmfBuilder wmf(QRect(QPoint(0, 0), QPoint(60, 40)), 96);
    constexpr uint32_t DstInvert = 0x00550009;
    // The record holds its parameters last first: after the operation come the height 40, the
    // width 60, then top 0 and left 0.
    wmf.record(0x061D, TBytes().u32(DstInvert).i16(40).i16(60).i16(0).i16(0)); // PATBLT
    return wmf.Finish();
}

} // namespace

// Drives a real form through its own buttons, actions and mouse events, then reads back geometry,
// settings and grabbed pixels. Qt Test runs init() and cleanup() around every test function and
// every data row, so no row inherits the settings of the one before it. A new form starts on the
// "XP" profile with Stretch, Center and Show all on, and the expected values count from there.
class TStageDisplayTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<TFormFixture>();
        TCountingGraphic::draws = 0;
    }
    void cleanup()
    {
        // A failed check returns from its test at once and can leave the background menu open, so
        // a popup is closed here, while the form still exists.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        fixture.reset();
    }

    void profileLayout_data();
    void profileLayout();
    void forcedCentre_data();
    void forcedCentre();
    void pictureBeyondSmallerStage();
    void windowPlacement_data();
    void windowPlacement();
    void chosenItemChangesNothing();
    void hiddenBackgroundFollowsPanel();

    void loadResetsSettings_data();
    void loadResetsSettings();
    void failedLoadKeepsBackground_data();
    void failedLoadKeepsBackground();
    void checkMarksFollowToggles();
    void bareStageMouse_data();
    void bareStageMouse();
    void pixels_data();
    void pixels();
    void picturesAboveBackground();
    void cacheRebuiltOnlyOnChange();
    void drawingFailureShowsWhatWasDrawn();
    void invertingMetafilePlayedOnlyWhenBeneathChanges();

private:
    TQuillaneForm &form() { return *fixture->form; }
    // Grabbing renders the panel with its children even if no paint has run since the last change,
    // so tests also call this just to force a drawing. The fixed format makes single pixels and
    // whole images comparable.
    QImage Stage()
    {
        return form().GrpPanel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The suffix of the name selects the file format. A failed write aborts the run with qFatal(),
    // because the QVERIFY macros return without a value and cannot be used in a function that
    // returns a path.
    QString Save(const QImage &image, const QString &name)
    {
        const QString path = fixture->dir.filePath(name);
        if (!image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // The answer is handed to the chooser first, because the triggered command asks for a file
    // straight away. By the checks in loadResetsSettings(), a successful load leaves Stretch and
    // Center off and Show on, so tests that need other settings trigger them afterwards.
    void LoadBackground(const QString &file)
    {
        fixture->chooser->Choose(file);
        form().ChangeBackground->trigger();
    }
    std::unique_ptr<TFormFixture> fixture;
};

// Maker profiles.

void TStageDisplayTest::profileLayout_data()
{
    // Item indices of MakerGroup: 0 is "2k", 1 is "XP", 2 is "VX". The last click is the change
    // being checked; those before it only set the scene.
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QSize>("stage");
    QTest::addColumn<QPoint>("lowerLeft");  // CoordGroup; CoordsModeGroup lies 188 to its right
    QTest::addColumn<QPoint>("lowerRight"); // MakerGroup; AddPicBtn lies 36 below it
    QTest::addColumn<bool>("originShown");

    // The numbers hang together: the window is the stage plus 17 by 81, the lower row starts at 8
    // + 239 + 6 = 253, and MakerGroup ends at the stage's right edge, 8 + 320 - 120 = 208.
    // CoordsModeGroup would reach from 196 to 330 and overlap it, and on this profile it is
    // hidden.
    QTest::newRow("2k") << QList<int>{0} << QSize(337, 320) << QSize(320, 239) << QPoint(8, 253)
                        << QPoint(208, 253) << false;
    QTest::newRow("VX") << QList<int>{2} << QSize(563, 498) << QSize(546, 417) << QPoint(8, 431)
                        << QPoint(434, 431) << true;
    // Going through "2k" first checks that the origin group, hidden there, is shown again.
    QTest::newRow("2k then VX") << QList<int>{0, 2} << QSize(563, 498) << QSize(546, 417)
                                << QPoint(8, 431) << QPoint(434, 431) << true;
    QTest::newRow("2k, VX, then XP: the design layout again")
        << QList<int>{0, 2, 1} << QSize(657, 560) << QSize(640, 479) << QPoint(8, 493)
        << QPoint(528, 493) << true;
}

void TStageDisplayTest::profileLayout()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QSize, client);
    QFETCH(QSize, stage);
    QFETCH(QPoint, lowerLeft);
    QFETCH(QPoint, lowerRight);
    QFETCH(bool, originShown);

    // Stops one short of the end; with a single click the loop does not run.
    for (qsizetype i = 0; i + 1 < clicks.size(); ++i)
        form().MakerGroup->Button(clicks[i])->click();
    // The last change: the width first, then the height, the stage laid out after each.
    const QSize before = form().GrpPanel->size();
    // Attached after the earlier clicks, so that only the last change is logged.
    TResizeLog panelSizes(form().GrpPanel);
    form().MakerGroup->Button(clicks.back())->click();
    // From "XP" to "2k" the panel goes from 640 x 479 to 320 x 479 and then to 320 x 239. One
    // resize in a single step, or the height first, fails here.
    QCOMPARE(panelSizes.sizes, (QList<QSize>{QSize(stage.width(), before.height()), stage}));
    QCOMPARE(form().MakerGroup->ItemIndex(), clicks.back());
    QCOMPARE(form().size(), client);
    QCOMPARE(form().GrpPanel->geometry(), QRect(QPoint(8, 8), stage));
    // The background's position is relative to the panel, hence 0, 0 although the panel itself
    // lies at 8, 8 in the window.
    QCOMPARE(form().Background->geometry(), QRect(QPoint(0, 0), stage));
    QCOMPARE(form().CoordGroup->geometry(), QRect(lowerLeft, QSize(182, 60)));
    QCOMPARE(form().CoordsModeGroup->geometry(), QRect(lowerLeft + QPoint(188, 0), QSize(135, 60)));
    QCOMPARE(form().MakerGroup->geometry(), QRect(lowerRight, QSize(120, 31)));
    QCOMPARE(form().AddPicBtn->geometry(), QRect(lowerRight + QPoint(0, 36), QSize(120, 24)));
    // isHidden() tells whether the group itself was hidden, whatever the state of the window
    // around it.
    QCOMPARE(!form().CoordsModeGroup->isHidden(), originShown);
    // The coordinate group's own controls never move.
    QCOMPARE(form().XEdit->geometry(), QRect(29, 16, 60, 21));
    QCOMPARE(form().SnapToEdges->geometry(), QRect(6, 40, 167, 17));
    // The origin convention is only ever forced to "Centrada", never changed back.
    QCOMPARE(form().CoordsModeGroup->ItemIndex(), 1);
}

void TStageDisplayTest::forcedCentre_data()
{
    QTest::addColumn<bool>("withPicture");
    QTest::addColumn<int>("convention");
    // Both edits are counted together, so 2 means one change of X and one of Y.
    QTest::addColumn<int>("rewrites"); // edit changes during the profile change
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");

    // The picture is 101 x 51 at 100, 40. Its centre in whole pixels is 100 + 50 = 150 and 40 + 25
    // = 65, where the top-left convention shows 100 and 40.
    QTest::newRow("top-left with a picture: rewritten centred") << true << 0 << 2 << "150"
                                                                << "65";
    QTest::newRow("already centred with a picture: untouched") << true << 1 << 0 << "150"
                                                               << "65";
    // The convention is still forced to centred in this row; with no picture there is just no
    // position to rewrite.
    QTest::newRow("top-left without a picture: untouched") << false << 0 << 0 << "0"
                                                           << "0";
}

void TStageDisplayTest::forcedCentre()
{
    QFETCH(bool, withPicture);
    QFETCH(int, convention);
    QFETCH(int, rewrites);

    TImageControl *picture = nullptr;
    if (withPicture) {
        picture = fixture->Add(fixture->Image(101, 51));
        QVERIFY(picture);
        picture->move(100, 40);
    }
    form().CoordsModeGroup->SetItemIndex(convention);
    // Puts the edits into their starting state under the chosen convention. This has to come
    // before the spies below, or these changes would be counted as rewrites.
    form().RefreshPositionEdits();

    // The nested origin handler runs before the window shrinks.
    QList<QSize> sizesAtOriginClick;
    connect(form().CoordsModeGroup, &TRadioGroup::Click, this,
            [&] { sizesAtOriginClick << form().size(); });
    QSignalSpy xChanges(form().XEdit, &TSpinEdit::Changed);
    QSignalSpy yChanges(form().YEdit, &TSpinEdit::Changed);
    form().MakerGroup->Button(0)->click();

    QCOMPARE(form().size(), QSize(337, 320));
    QCOMPARE(form().CoordsModeGroup->ItemIndex(), 1);
    // 657 x 560 is the "XP" window, so the handler saw the old size. If the convention was centred
    // already, no click is expected at all.
    QCOMPARE(sizesAtOriginClick, convention == 0 ? QList<QSize>{QSize(657, 560)} : QList<QSize>{});
    QCOMPARE(xChanges.count() + yChanges.count(), rewrites);
    QTEST(form().XEdit->Text(), "x");
    QTEST(form().YEdit->Text(), "y");
    if (picture)
        QCOMPARE(picture->pos(), QPoint(100, 40));

    // Back to "XP": the group shows again, still centred, and nothing is rewritten.
    form().MakerGroup->Button(1)->click();
    QVERIFY(!form().CoordsModeGroup->isHidden());
    QCOMPARE(form().CoordsModeGroup->ItemIndex(), 1);
    QCOMPARE(xChanges.count() + yChanges.count(), rewrites);
}

void TStageDisplayTest::pictureBeyondSmallerStage()
{
    TImageControl *picture = fixture->Add(fixture->Image(30, 20));
    QVERIFY(picture);
    form().XEdit->SetText(QStringLiteral("415")); // centred: the corner at 400, 300
    form().YEdit->SetText(QStringLiteral("310"));
    QCOMPARE(picture->pos(), QPoint(400, 300));
    QCOMPARE(Stage().pixel(405, 305), Red);

    // The "2k" stage is 320 x 239, so a picture at 400, 300 lies wholly outside it. It must keep
    // its place and stay the current picture, so that returning to "XP" brings it back unchanged.
    form().MakerGroup->Button(0)->click();
    QCOMPARE(picture->pos(), QPoint(400, 300));
    // The panel's own rectangle and the picture's geometry use the same coordinates, because the
    // picture is placed within the panel.
    QVERIFY(!form().GrpPanel->rect().intersects(picture->geometry()));
    QCOMPARE(Interaction().CurrentPicture, picture);
    QCOMPARE(form().XEdit->Text(), QStringLiteral("415"));

    form().MakerGroup->Button(1)->click();
    QCOMPARE(picture->pos(), QPoint(400, 300));
    QCOMPARE(form().XEdit->Text(), QStringLiteral("415"));
    const QImage stage = Stage();
    QCOMPARE(stage.pixel(400, 300), Red);
    // The last pixel of the 30 x 20 picture: 400 + 29 and 300 + 19.
    QCOMPARE(stage.pixel(429, 319), Red);
    QCOMPARE(stage.pixel(399, 300), Black);
}

void TStageDisplayTest::windowPlacement_data()
{
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<int>("item");
    // The marker (-1, -1) stands in where the answer depends on the platform's frame;
    // windowPlacement() works out the real point once the outer size is known.
    QTest::addColumn<QPoint>("expected"); // (-1, -1): right and bottom edges on the work area's

    // The frame is whatever the platform gives; re-centring cancels it out.
    const QRect screen(0, 0, 1920, 1040);
    // Half of what the window loses goes to each side: (657 - 337) / 2 = 160 and (560 - 320) / 2 =
    // 120.
    QTest::newRow("XP to 2k: right 160, down 120")
        << QPoint(300, 200) << screen << 0 << QPoint(460, 320);
    QTest::newRow("XP to VX: right 47, down 31")
        << QPoint(300, 200) << screen << 2 << QPoint(347, 231);
    // Re-centring alone would put the window at 47, 31, left of and above the work area, so both
    // coordinates are raised to its corner.
    QTest::newRow("work area starting at 100, 50: kept on it")
        << QPoint(0, 0) << QRect(100, 50, 1820, 990) << 2 << QPoint(100, 50);
    // Re-centring gives 1547, 831. With a client size of 563 x 498 that reaches 2110 and 1329 even
    // without a frame, beyond 1920 and 1040.
    QTest::newRow("near the bottom right: pulled back")
        << QPoint(1500, 800) << screen << 2 << QPoint(-1, -1);
    // A window of 563 x 498 cannot fit into 400 x 300. The right and bottom edges win over the
    // left and top ones: without a frame the corner would be 450 - 563 = -113 and 340 - 498 =
    // -158.
    QTest::newRow("work area smaller than the window: right and bottom edges on it")
        << QPoint(300, 200) << QRect(50, 40, 400, 300) << 2 << QPoint(-1, -1);
}

void TStageDisplayTest::windowPlacement()
{
    QFETCH(QPoint, start);
    QFETCH(QRect, workArea);
    QFETCH(int, item);
    QFETCH(QPoint, expected);

    int readings = 0;
    form().WorkArea = [&] {
        ++readings;
        return workArea;
    };
    form().move(start);
    // Makes sure the platform took the position as that of the frame before the expected shift is
    // measured from it.
    QCOMPARE(form().frameGeometry().topLeft(), start);
    form().MakerGroup->Button(item)->click();
    const QRect outer = form().frameGeometry();
    // Written with left() + width() because QRect::right() is one less than that sum, which would
    // put the expected corner one pixel off.
    if (expected == QPoint(-1, -1))
        expected = QPoint(workArea.left() + workArea.width() - outer.width(),
                          workArea.top() + workArea.height() - outer.height());
    QCOMPARE(outer.topLeft(), expected);
    // One profile change asks for the work area exactly once, although the size changes in two
    // steps.
    QCOMPARE(readings, 1);
}

void TStageDisplayTest::chosenItemChangesNothing()
{
    // A work area the window lies outside of: any placement would move it.
    form().WorkArea = [] { return QRect(0, 0, 200, 200); };
    form().move(500, 400);
    // Top-left on purpose: if the click on the chosen item ran the profile change, forcing the
    // centred convention would show below.
    form().CoordsModeGroup->SetItemIndex(0);
    form().MakerGroup->Button(1)->click();
    QCOMPARE(form().pos(), QPoint(500, 400));
    QCOMPARE(form().size(), QSize(657, 560));
    QCOMPARE(form().CoordsModeGroup->ItemIndex(), 0);

    // The roomy area is for a real change to "2k". The tiny one then returns, so that a second
    // click on the same item would visibly move the window if it placed it again.
    form().WorkArea = [] { return QRect(0, 0, 1920, 1040); };
    form().MakerGroup->Button(0)->click();
    const QPoint placed = form().pos();
    form().WorkArea = [] { return QRect(0, 0, 200, 200); };
    form().MakerGroup->Button(0)->click();
    QCOMPARE(form().pos(), placed);
    QCOMPARE(form().size(), QSize(337, 320));
}

void TStageDisplayTest::hiddenBackgroundFollowsPanel()
{
    // While hidden the stage still has the panel's size: new pictures are centred and
    // drags snap on the stage the user sees.
    form().Show->trigger();
    form().MakerGroup->Button(0)->click();
    QCOMPARE(form().Background->geometry(), QRect(0, 0, 320, 239));
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    QVERIFY(picture);
    // Centred on the 320 x 239 stage: (320 - 100) / 2 = 110 and (239 - 50) / 2 = 94, rounded down.
    QCOMPARE(picture->pos(), QPoint(110, 94));
    form().MakerGroup->Button(2)->click();
    form().Show->trigger();
    QCOMPARE(form().Background->geometry(), QRect(0, 0, 546, 417));
    // The larger stage does not centre the picture again; that would have put it at 223, 183.
    QCOMPARE(picture->pos(), QPoint(110, 94));
}

// Background commands.

void TStageDisplayTest::loadResetsSettings_data()
{
    // Pointers to members and not to actions, because each row runs on a form of its own. All
    // three settings start on, so naming one here switches it off before the load.
    QTest::addColumn<QList<TToggle>>("toggles");

    QTest::newRow("as at start") << QList<TToggle>{};
    QTest::newRow("while hidden") << QList<TToggle>{&TQuillaneForm::Show};
    QTest::newRow("stretch and centre already off")
        << QList<TToggle>{&TQuillaneForm::Stretch, &TQuillaneForm::Center};
    QTest::newRow("all three off")
        << QList<TToggle>{&TQuillaneForm::Stretch, &TQuillaneForm::Center, &TQuillaneForm::Show};
}

void TStageDisplayTest::loadResetsSettings()
{
    QFETCH(QList<TToggle>, toggles);
    for (auto item : toggles)
        (form().*item)->trigger();

    // Connected after the toggles above, so it counts only what the load itself does to Stretch.
    QSignalSpy stretchToggles(form().Stretch, &QAction::toggled);
    LoadBackground(fixture->Image(64, 32, "png", Qt::blue));
    QVERIFY(fixture->reports.empty());
    QCOMPARE(fixture->chooser->requests.back().title, QStringLiteral("Elija un fondo..."));
    QVERIFY(form().Background->Picture.Graphic());
    QVERIFY(!form().Stretch->isChecked() && !form().Background->Stretch() &&
            !form().Background->Proportional());
    QVERIFY(!form().Center->isChecked() && !form().Background->Center());
    QVERIFY(form().Show->isChecked() && form().Background->isVisible());
    // Stretch goes through the toggle only when it was on.
    QCOMPARE(stretchToggles.count(), toggles.contains(&TQuillaneForm::Stretch) ? 0 : 1);

    const QImage stage = Stage();
    // The image is 64 x 32 at its own size in the top left corner: its first and last pixels are
    // blue, the next column and the next row are bare stage.
    QCOMPARE(stage.pixel(0, 0), Blue);
    QCOMPARE(stage.pixel(63, 31), Blue);
    QCOMPARE(stage.pixel(64, 31), Black);
    QCOMPARE(stage.pixel(63, 32), Black);
}

void TStageDisplayTest::failedLoadKeepsBackground_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: the file does not exist
    // Only the beginning of the reported text is compared.
    QTest::addColumn<QString>("message");

    QTest::newRow("missing file") << "missing.bmp" << QByteArray() << "Datei";
    QTest::newRow("extension no kind claims")
        << "notes.txt" << QByteArray("text") << "El archivo seleccionado no es compatible";
    // The content begins with XX where a BMP file has BM, and its 18 bytes are more than the 14 of
    // a BMP file header.
    QTest::newRow("bitmap without its signature")
        << "bad.bmp" << QByteArray("XX0123456789abcdef") << "Bitmap ist ungültig";
}

void TStageDisplayTest::failedLoadKeepsBackground()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    LoadBackground(fixture->Image(100, 50, "png", Qt::green));
    // Loading switched Stretch and Center off, so triggering them afterwards turns them on. That
    // makes the settings differ from what a successful load leaves, and a failed load that reset
    // them would be noticed.
    form().Stretch->trigger();
    form().Show->trigger();
    form().Show->trigger();
    form().Center->trigger();
    // Kept only to compare the address later: the same object must still be there, not an equal
    // copy.
    const TGraphic *before = form().Background->Picture.Graphic();
    const QImage stageBefore = Stage();
    QCOMPARE(stageBefore.pixel(320, 239), Green); // stretched and centred: 640 x 320 at 0, 79

    const QString path = fixture->dir.filePath(name);
    if (!content.isEmpty()) {
        // The file closes at the end of this block, before LoadBackground() reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    LoadBackground(path);
    QCOMPARE(fixture->reports.size(), size_t(1));
    QVERIFY2(fixture->reports[0].text.startsWith(message), qPrintable(fixture->reports[0].text));
    QCOMPARE(form().Background->Picture.Graphic(), before);
    QVERIFY(form().Stretch->isChecked() && form().Background->Stretch());
    QVERIFY(form().Center->isChecked() && form().Background->Center());
    QVERIFY(form().Show->isChecked() && form().Background->isVisible());
    QCOMPARE(Stage(), stageBefore);
}

void TStageDisplayTest::checkMarksFollowToggles()
{
    // Stretch stands for two properties of the control, Stretch and Proportional, which must
    // change together. The Show mark is compared with isHidden(), the control's own state.
    auto agree = [this] {
        TImageControl *b = form().Background;
        return form().Stretch->isChecked() == b->Stretch() &&
               form().Stretch->isChecked() == b->Proportional() &&
               form().Center->isChecked() == b->Center() &&
               form().Show->isChecked() == !b->isHidden();
    };
    QVERIFY(agree());
    QVERIFY(form().Stretch->isChecked() && form().Center->isChecked() && form().Show->isChecked());

    // Each item chosen through the menu, twice in a row and interleaved.
    const QList<QAction *> sequence = {form().Stretch, form().Stretch, form().Center, form().Show,
                                       form().Center,  form().Show,    form().Stretch};
    // The expected state, kept apart from the form. The sequence takes Stretch off and on, then
    // Center off, Show off, Center on while the background is hidden, Show on, and ends with
    // Stretch off.
    bool stretch = true, centre = true, show = true;
    for (QAction *item : sequence) {
        item->trigger();
        (item == form().Stretch ? stretch : item == form().Center ? centre : show) ^= true;
        QCOMPARE(form().Stretch->isChecked(), stretch);
        QCOMPARE(form().Center->isChecked(), centre);
        QCOMPARE(form().Show->isChecked(), show);
        QVERIFY2(agree(), qPrintable(item->text()));
    }
    // The command item never carries a check mark.
    QVERIFY(!form().ChangeBackground->isChecked());
}

void TStageDisplayTest::bareStageMouse_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::newRow("background shown") << false;
    QTest::newRow("background hidden") << true;
}

void TStageDisplayTest::bareStageMouse()
{
    QFETCH(bool, hidden);
    if (hidden)
        form().Show->trigger();
    QCOMPARE(form().Background->isHidden(), hidden);
    const QPoint point(300, 200);

    // Double-click: the background command while shown, nothing on the bare panel.
    QTest::mouseDClick(hidden ? form().GrpPanel : static_cast<QWidget *>(form().Background),
                       Qt::LeftButton, {}, point);
    // No file was chosen beforehand; the request alone proves that the double-click reached the
    // command.
    QCOMPARE(fixture->chooser->requests.size(), size_t(hidden ? 0 : 1));
    if (!hidden)
        QCOMPARE(fixture->chooser->requests[0].title, QStringLiteral("Elija un fondo..."));

    // Right click: the background menu either way.
    if (hidden) {
        // The panel is sent the context menu event itself, with the point in its own and in screen
        // coordinates. The shown background gets a plain right press and release instead.
        QContextMenuEvent event(QContextMenuEvent::Mouse, point,
                                form().GrpPanel->mapToGlobal(point));
        QApplication::sendEvent(form().GrpPanel, &event);
    } else {
        QTest::mousePress(form().Background, Qt::RightButton, {}, point);
        QTest::mouseRelease(form().Background, Qt::RightButton, {}, point);
    }
    // Retried, because the menu may open only once the event loop runs.
    QTRY_COMPARE(QApplication::activePopupWidget(), form().BackgroundPopup);
    form().BackgroundPopup->close();
    QCOMPARE(form().Background->isHidden(), hidden);
}

void TStageDisplayTest::pixels_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QList<TToggle>>("toggles");
    // Points and colours belong together by index: points[i] must show colours[i].
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<QList<QRgb>>("colours");

    // 4 x 2: top row red, green, blue, green; bottom row green (the key), red, green, blue.
    QImage keyed(4, 2, QImage::Format_RGB32);
    const QRgb rows[2][4] = {{Red, Green, Blue, Green}, {Green, Red, Green, Blue}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            keyed.setPixel(x, y, rows[y][x]);
    // The key removes green wherever it occurs, at 1 and 3 in the top row and at 0 and 2 in the
    // bottom one, so the black stage shows there. The point 4, 0 lies just beyond the image.
    QTest::newRow("green-keyed bitmap at its own size")
        << keyed << "bmp" << QList<TToggle>{}
        << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 0}}
        << QList<QRgb>{Red, Black, Blue, Black, Black, Red, Black, Blue, Black};
    // Stretched: 640 x 320 at the top, each pixel a 160 x 160 block; the mask scales too.
    QTest::newRow("green-keyed bitmap stretched")
        << keyed << "bmp" << QList<TToggle>{&TQuillaneForm::Stretch}
        << QList<QPoint>{{10, 10},   {159, 10}, {160, 10},  {330, 150},
                         {639, 319}, {10, 200}, {200, 300}, {10, 320}}
        << QList<QRgb>{Red, Red, Black, Blue, Blue, Black, Red, Black};
    // The same pixels as a PNG or an XYZ file: nothing keyed.
    QTest::newRow("PNG: drawn whole")
        << keyed << "png" << QList<TToggle>{} << QList<QPoint>{{1, 0}, {0, 1}, {4, 0}}
        << QList<QRgb>{Green, Green, Black};
    // The image becomes 640 x 320 with blocks of 160: 170, 10 falls into block 1, 0 and 10, 200
    // into block 0, 1, both green and both drawn. Row 320 is the first below it.
    QTest::newRow("XYZ stretched: drawn whole, opaque")
        << keyed << "xyz" << QList<TToggle>{&TQuillaneForm::Stretch}
        << QList<QPoint>{{10, 10}, {170, 10}, {10, 200}, {639, 319}, {10, 320}}
        << QList<QRgb>{Red, Green, Green, Blue, Black};

    // An icon ignores stretch: its own size at the rectangle's corner (80, 0 for a
    // square centred on the XP stage).
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Red);
    // Columns 80 to 111 and rows 0 to 31 are the icon. The corner comes from the stretched square
    // of 479: (640 - 479) / 2 = 80, rounded down.
    QTest::newRow("icon stretched and centred: own size")
        << icon << "ico" << QList<TToggle>{&TQuillaneForm::Stretch, &TQuillaneForm::Center}
        << QList<QPoint>{{80, 0}, {111, 31}, {79, 0}, {112, 0}, {80, 32}, {300, 300}}
        << QList<QRgb>{Red, Red, Black, Black, Black, Black};

    // One bit per pixel with blue and white entries: white is the key, not the
    // bottom-left blue.
    QImage mono(8, 4, QImage::Format_Mono);
    // Index 0 is blue and index 1 white. After the lines below, white covers 0, 0 and the right
    // half of the top row, while the bottom-left pixel stays blue and has to be drawn.
    mono.setColorTable({Blue, White});
    mono.fill(0);
    for (int x = 4; x < 8; ++x)
        mono.setPixel(x, 0, 1);
    mono.setPixel(0, 0, 1);
    QTest::newRow("one-bit bitmap: white keyed")
        << mono << "bmp" << QList<TToggle>{}
        << QList<QPoint>{{0, 0}, {1, 0}, {5, 0}, {0, 3}, {7, 3}, {8, 0}}
        << QList<QRgb>{Black, Blue, Black, Blue, Blue, Black};

    // 100 x 300, left half red and right half blue, on the XP stage stretched and
    // centred: 159 x 479 (479 x A lies just below 160) at 240, 0.
    QImage tall(100, 300, QImage::Format_RGB32);
    tall.fill(Red);
    for (int y = 0; y < 300; ++y)
        for (int x = 50; x < 100; ++x)
            tall.setPixel(x, y, Blue);
    // The columns are 240 to 398, as (640 - 159) / 2 = 240, and the rows 0 to 478. The colours
    // meet near column 319, so 300 is red and 398 blue.
    QTest::newRow("tall image stretched and centred")
        << tall << "png" << QList<TToggle>{&TQuillaneForm::Stretch, &TQuillaneForm::Center}
        << QList<QPoint>{{239, 200}, {240, 0},   {240, 478}, {300, 200},
                         {398, 0},   {398, 478}, {399, 200}}
        << QList<QRgb>{Black, Red, Red, Red, Blue, Blue, Black};
    // Own size, centred: 100 x 300 at 270, 89.
    QTest::newRow("tall image centred at its own size")
        << tall << "png" << QList<TToggle>{&TQuillaneForm::Center}
        << QList<QPoint>{{269, 89}, {270, 89}, {369, 388}, {370, 388}, {270, 88}, {270, 389}}
        << QList<QRgb>{Black, Red, Blue, Black, Black, Black};
}

void TStageDisplayTest::pixels()
{
    QFETCH(QImage, image);
    QFETCH(QString, suffix);
    QFETCH(QList<TToggle>, toggles);
    QFETCH(QList<QPoint>, points);
    QFETCH(QList<QRgb>, colours);

    QString path = fixture->dir.filePath(QStringLiteral("background.") + suffix);
    // QImage has no writer for XYZ, so the program's own class writes this file.
    if (suffix == QStringLiteral("xyz")) {
        TXYZImage xyz;
        xyz.SetImage(image.convertToFormat(QImage::Format_Indexed8), 8);
        TFileStream file(path, TFileStream::Mode::Create);
        xyz.SaveToStream(file);
    } else {
        path = Save(image, QStringLiteral("background.") + suffix);
    }
    if (image.format() == QImage::Format_Mono) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // In a BMP file the bits per pixel stand at offset 28, low byte first. Without this check
        // a file saved with more bits would leave the one-bit case untested.
        QCOMPARE(file.read(30).at(28), char(1)); // really one bit per pixel
    }
    LoadBackground(path);
    QVERIFY(fixture->reports.empty());
    // Run after the load, which leaves Stretch and Center off, so here a toggle switches its
    // setting on, the opposite of loadResetsSettings().
    for (auto item : toggles)
        (form().*item)->trigger();
    const QImage stage = Stage();
    for (qsizetype i = 0; i < points.size(); ++i)
        QVERIFY2(stage.pixel(points[i]) == colours[i],
                 qPrintable(QStringLiteral("at %1, %2: %3, expected %4")
                                .arg(points[i].x())
                                .arg(points[i].y())
                                .arg(stage.pixel(points[i]), 8, 16)
                                .arg(colours[i], 8, 16)));
}

void TStageDisplayTest::picturesAboveBackground()
{
    // A picture added first, the background loaded after it: the picture stays on top.
    TImageControl *picture = fixture->Add(fixture->Image(30, 20, "png", Qt::red));
    QVERIFY(picture);
    picture->move(0, 0);
    LoadBackground(fixture->Image(100, 100, "png", Qt::blue));
    // 100 x 100 becomes 479 x 479 at the top left, since Center is off after the load. Row and
    // column 478 are therefore the last blue ones.
    form().Stretch->trigger();
    const QImage stage = Stage();
    QCOMPARE(stage.pixel(5, 5), Red);
    QCOMPARE(stage.pixel(35, 5), Blue);
    QCOMPARE(stage.pixel(478, 478), Blue);
    QCOMPARE(stage.pixel(479, 478), Black);
}

void TStageDisplayTest::cacheRebuiltOnlyOnChange()
{
    TPicture::RegisterFileFormat(QStringLiteral("count"), QStringLiteral("Cuenta"),
                                 TCountingGraphic::Class);
    QFile file(fixture->dir.filePath(QStringLiteral("x.count")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    LoadBackground(file.fileName());
    // The registration is shared by the whole program, so it is withdrawn once the file is loaded.
    // The loaded image goes on drawing without it.
    TPicture::UnregisterGraphicClass(TCountingGraphic::Class);
    QVERIFY(fixture->reports.empty());
    form().Stretch->trigger();
    QCOMPARE(Stage().pixel(300, 300), qRgb(255, 0, 255));
    const int first = TCountingGraphic::draws;
    // Loading and stretching together cost one drawing, made when the stage was painted and not at
    // either command.
    QCOMPARE(first, 1);

    // Repaints, whole or under a dragged picture, copy the cache.
    TImageControl *picture = fixture->Add(fixture->Image(30, 20));
    QVERIFY(picture);
    for (int i = 0; i < 20; ++i) {
        picture->move(10 * i, 5 * i);
        form().GrpPanel->repaint();
    }
    // The picture ends at 190, 95 and is 30 wide, so 40 to the right of its edge the copied
    // background must show.
    QCOMPARE(Stage().pixel(picture->x() + 40, picture->y()), qRgb(255, 0, 255));
    QCOMPARE(TCountingGraphic::draws, first);

    // A setting, the stage's size and hiding then showing.
    form().Center->trigger();
    // The grab is wanted only for the painting it causes; a setting by itself draws nothing until
    // then.
    Stage();
    QCOMPARE(TCountingGraphic::draws, first + 1);
    form().MakerGroup->Button(2)->click();
    QCOMPARE(Stage().pixel(545, 416), Black); // 417 x 417 centred: 64 .. 480
    QCOMPARE(Stage().pixel(300, 416), qRgb(255, 0, 255));
    QCOMPARE(TCountingGraphic::draws, first + 2);
    // Hiding and showing again change nothing the drawing depends on.
    form().Show->trigger();
    form().Show->trigger();
    Stage();
    QCOMPARE(TCountingGraphic::draws, first + 2);
}

void TStageDisplayTest::drawingFailureShowsWhatWasDrawn()
{
    TPicture::RegisterFileFormat(QStringLiteral("once"), QStringLiteral("Una vez"),
                                 TOnceFailingGraphic::Class);
    QFile file(fixture->dir.filePath(QStringLiteral("x.once")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The load succeeds because it reads nothing; the failure comes with the first drawing, in the
    // grab below.
    LoadBackground(file.fileName());
    TPicture::UnregisterGraphicClass(TOnceFailingGraphic::Class);
    QVERIFY(form().Background->Picture.Graphic());

    QImage stage = Stage();
    QCOMPARE(stage.pixel(19, 19), qRgb(255, 0, 255));
    QCOMPARE(stage.pixel(20, 0), Black);
    // Retried, since the report may arrive after the painting that caused it has returned.
    QTRY_COMPARE(fixture->reports.size(), size_t(1));
    QCOMPARE(fixture->reports[0].text, QStringLiteral("JPEG-Fehler #42."));

    // Drawn again for the next setting: whole this time, and nothing more reported.
    form().Stretch->trigger();
    stage = Stage();
    QCOMPARE(stage.pixel(0, 0), qRgb(255, 0, 255));
    QCOMPARE(stage.pixel(639, 319), qRgb(255, 0, 255));
    QCOMPARE(stage.pixel(639, 320), Black);
    // Gives a late second report time to arrive; without the wait the count could be checked too
    // early.
    QTest::qWait(20);
    QCOMPARE(fixture->reports.size(), size_t(1));
}

// A metafile whose drawing depends on what lies beneath it (here it inverts it) is played
// once for every repaint that leaves that unchanged, a picture passing above it
// included, and again when what lies beneath changes: its place, the background, a
// picture below it.
void TStageDisplayTest::invertingMetafilePlayedOnlyWhenBeneathChanges()
{
    LoadBackground(fixture->Image(100, 100, "png", Qt::blue));
    // Added before the metafile, so it lies beneath it and is part of what the metafile inverts.
    TImageControl *below = fixture->Add(fixture->Image(30, 30, "png", Qt::red));
    QVERIFY(below);
    below->move(200, 200);
    QFile file(fixture->dir.filePath(QStringLiteral("invert.wmf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(InvertingWmf());
    file.close();
    TImageControl *picture = fixture->Add(file.fileName());
    QVERIFY(picture);
    const auto *metafile = dynamic_cast<const TMetafile *>(picture->Picture.Graphic());
    // The counts below mean something only for a metafile that reads what it is drawn on.
    QVERIFY(metafile && metafile->ReadsDestination());
    QVERIFY(fixture->reports.empty());
    const QRgb yellow = qRgb(255, 255, 0), cyan = qRgb(0, 255, 255);

    // Whatever paints (the window, a grab) and however often, once each time what lies
    // beneath changes. Returns the playings that cost.
    int64_t counted = metafile->PlayCount();
    // Collected here and checked at the end, because a QVERIFY inside the lambda would return
    // without a value.
    bool windowAsGrab = true;
    // Applies one change, lets pending paints run, then paints through grabs, repaints and the
    // window. The difference in PlayCount() is the cost of that change, and the mark moves on for
    // the next call. The image returned is the first grab after the change.
    const auto playsFor = [&](const std::function<void()> &change) {
        change();
        QApplication::processEvents();
        const QImage stage = Stage();
        for (int i = 0; i < 5; ++i) {
            picture->repaint();
            form().GrpPanel->repaint();
        }
        // The window's own painting shows what a grab does.
        const QWidget *panel = form().GrpPanel;
        // Grabs the window through the screen at the panel's place in the form, so it sees what
        // the window painted and not a new rendering of the panel.
        const QImage shown = panel->screen()
                                 ->grabWindow(form().winId(), panel->x(), panel->y(),
                                              panel->width(), panel->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        windowAsGrab = windowAsGrab && shown == Stage();
        const int64_t plays = metafile->PlayCount() - counted;
        counted = metafile->PlayCount();
        return std::make_pair(plays, stage);
    };

    auto [plays, stage] = playsFor([&] { picture->move(20, 20); });
    QCOMPARE(plays, 1);
    QCOMPARE(stage.pixel(20, 20), yellow);
    // The metafile is 60 x 40 at 20, 20 and leaves out its last column and row, so the inverted
    // part ends at 78, 58. Blue inverted is yellow.
    QCOMPARE(stage.pixel(78, 58), yellow);
    QCOMPARE(stage.pixel(79, 58), Blue); // the last column is left as it was
    QCOMPARE(stage.pixel(10, 10), Blue);

    // Added last, so it lies on top. It passes over the metafile from x = 10 to 66 and stays
    // there, covering 66 to 75 by 30 to 39.
    std::tie(plays, stage) = playsFor([&] {
        TImageControl *above = fixture->Add(fixture->Image(10, 10, "png", Qt::green));
        for (int i = 0; i < 8; ++i) {
            above->move(10 + 8 * i, 30);
            form().GrpPanel->repaint();
        }
    });
    // Nothing beneath the metafile changed, so the repaints reuse what it drew before.
    QCOMPARE(plays, 0);
    QCOMPARE(stage.pixel(70, 35), Green);
    QCOMPARE(stage.pixel(50, 50), yellow);

    // Half off the background: inverted black on the right.
    std::tie(plays, stage) = playsFor([&] { picture->move(70, 20); });
    QCOMPARE(plays, 1);
    // The background ends at column 99. There blue becomes yellow, and from column 100 the black
    // stage becomes white.
    QCOMPARE(stage.pixel(99, 25), yellow);
    QCOMPARE(stage.pixel(100, 25), White);

    std::tie(plays, stage) = playsFor([&] { below->move(60, 10); });
    QCOMPARE(plays, 1);
    // The red picture now covers 60 to 89 by 10 to 39 beneath the metafile, and red inverted is
    // cyan. The points at 95 and 110 lie to its right, over the background and the bare stage.
    QCOMPARE(stage.pixel(75, 25), cyan);
    QCOMPARE(stage.pixel(95, 45), yellow);
    QCOMPARE(stage.pixel(110, 25), White);

    std::tie(plays, stage) =
        playsFor([&] { LoadBackground(fixture->Image(100, 100, "png", Qt::red)); });
    QCOMPARE(plays, 1);
    // The same point was yellow over the blue background; a stale copy would still show that.
    QCOMPARE(stage.pixel(95, 45), cyan);
    QVERIFY2(windowAsGrab, "the window showed other pixels than a grab");
}

QUILLANE_WIDGET_TEST_MAIN(TStageDisplayTest)

#include "tst_stage_display.moc"
