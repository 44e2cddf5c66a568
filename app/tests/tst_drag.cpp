// Dragging and snapping with real mouse events routed through the window, so that
// Qt's implicit pointer grab and its double-click detection take part as they do live.

#include "form_fixture.h"
#include "widget_test_main.h"

#include "formats.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include "radio_group.h"
#include "spin_edit.h"

namespace {
// The stage panel's origin in the window's client area.
const QPoint Panel(8, 8);
} // namespace

// Each test gets its own form and sends its mouse input to the native window, so Qt decides which
// picture is hit. Points are written as Panel plus stage coordinates. The expected positions
// follow from a stage of 640 x 479: a new 100 x 50 picture is centred at (270, 214), so a press at
// (320, 239) grabs it at (50, 25), its middle.
class TDragTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<TFormFixture>();
        // The fixture's constructor has shown the form and waited for it, so the native window
        // exists by now.
        window = fixture->form->windowHandle();
    }
    void cleanup()
    {
        // A test that failed half-way must not leave a button held for the next one.
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(1, 1));
        // A menu left open by a failed check would take the mouse input of the next test.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        // Comes last, because the release above still needs the window, which goes away with the
        // form.
        fixture.reset();
    }

    void dragSteps_data();
    void dragSteps();
    void snapSwitchReadAtEveryStep();
    void pressSelectsRaisesAndShows();
    void grabKeepsMovesWithPressedPicture();
    void releaseEndsDragWithoutSnap();
    void dragCutShortEnds_data();
    void dragCutShortEnds();
    void doubleClickChangesPicture();
    void cancelledDoubleClickStartsNoDrag();
    void failedDoubleClickDoesNotSwallowNextPress();
    void rightClickRemovesClickedPicture();
    void middleClickSelectsWithoutMenu();

private:
    // The pair shown in the coordinate edits. What it means depends on CoordsModeGroup: the
    // picture's middle at start, its top-left corner once item 0 is chosen.
    QPoint Shown() const
    {
        return QPoint(fixture->form->XEdit->Value(), fixture->form->YEdit->Value());
    }
    std::unique_ptr<TFormFixture> fixture;
    QWindow *window = nullptr;
};

// Without a snap the position is the pointer less the grabbed point; the other rows start from
// that difference and let an edge or the centre pull it.
void TDragTest::dragSteps_data()
{
    // A 100 x 50 picture grabbed at (50, 25) of itself; pointer in panel coordinates.
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("position");

    // (150, 100) less (50, 25) is (100, 75), and nothing near enough pulls it.
    QTest::newRow("free") << QPoint(150, 100) << QPoint(100, 75);
    // The free position would be (7, 8), close enough to both edges.
    QTest::newRow("top-left corner snap") << QPoint(57, 33) << QPoint(0, 0);
    // Free at (8, 275): the axes snap separately, so x goes to 0 and y stays.
    QTest::newRow("left edge only") << QPoint(58, 300) << QPoint(0, 275);
    // Free at (533, 419). The picture touches the right edge at 640 - 100 = 540 and the bottom at
    // 479 - 50 = 429.
    QTest::newRow("right and bottom edges") << QPoint(583, 444) << QPoint(540, 429);
    // Free at (265, 220), pulled to the centred position, which is where a new picture starts.
    QTest::newRow("centre box") << QPoint(315, 245) << QPoint(270, 214);
    // Free at (1950, 1475), far outside the stage. The moves still arrive there because the press
    // grabbed the pointer.
    QTest::newRow("beyond the window, unclamped") << QPoint(2000, 1500) << QPoint(1950, 1475);
    QTest::newRow("beyond the left, unclamped") << QPoint(-300, 100) << QPoint(-350, 75);
}

void TDragTest::dragSteps()
{
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, position);
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    // (640 - 100) / 2 is 270 and (479 - 50) / 2 is 214, rounded down. The press below relies on
    // this start.
    QCOMPARE(picture->pos(), QPoint(270, 214));

    QTest::mousePress(window, Qt::LeftButton, {}, Panel + QPoint(320, 239));
    QVERIFY(Interaction().Dragging);
    QCOMPARE(Interaction().DragStart, QPoint(50, 25));
    QTest::mouseMove(window, Panel + QPoint(200, 200)); // somewhere on the way
    QTest::mouseMove(window, Panel + pointer);
    QCOMPARE(picture->pos(), position);
    QCOMPARE(Shown(), position + QPoint(50, 25)); // centred convention
    QTest::mouseRelease(window, Qt::LeftButton, {}, Panel + pointer);
    QVERIFY(!Interaction().Dragging);
    // The release keeps the position of the last move.
    QCOMPARE(picture->pos(), position);
}

// The switch is flipped while the button is held, so a drag that read it only at the press would
// fail here. The free positions are (5, 5), (6, 5) and (6, 6); the first and last snap to the
// corner. The middle one shows that an earlier snap does not shift the grabbed point.
void TDragTest::snapSwitchReadAtEveryStep()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    QTest::mousePress(window, Qt::LeftButton, {}, Panel + QPoint(320, 239));
    QTest::mouseMove(window, Panel + QPoint(55, 30));
    QCOMPARE(picture->pos(), QPoint(0, 0));
    fixture->form->SnapToEdges->setChecked(false);
    QTest::mouseMove(window, Panel + QPoint(56, 30));
    QCOMPARE(picture->pos(), QPoint(6, 5)); // the grabbed point stays under the pointer
    fixture->form->SnapToEdges->setChecked(true);
    QTest::mouseMove(window, Panel + QPoint(56, 31));
    QCOMPARE(picture->pos(), QPoint(0, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, Panel + QPoint(56, 31));
}

void TDragTest::pressSelectsRaisesAndShows()
{
    TImageControl *lower = fixture->Add(fixture->Image(100, 50));
    TImageControl *upper = fixture->Add(fixture->Image(100, 50, "bmp"));
    upper->move(300, 230); // overlaps the lower one's bottom-right part
    lower->move(250, 210);
    // Item 0 makes the edits show the top-left corner, so the lower picture should read (250, 210)
    // and not its middle, (300, 235).
    fixture->form->CoordsModeGroup->SetItemIndex(0);

    // Where they overlap, the upper one gets the press.
    QTest::mousePress(window, Qt::LeftButton, {}, Panel + QPoint(320, 240));
    QTest::mouseRelease(window, Qt::LeftButton, {}, Panel + QPoint(320, 240));
    QCOMPARE(Interaction().CurrentPicture, upper);

    // A press without a move on the lower one's free part selects it and moves nothing.
    QTest::mousePress(window, Qt::LeftButton, {}, Panel + QPoint(260, 215));
    QCOMPARE(Interaction().CurrentPicture, lower);
    QCOMPARE(fixture->form->Pictures().back(), lower);
    QCOMPARE(Shown(), QPoint(250, 210));
    QTest::mouseRelease(window, Qt::LeftButton, {}, Panel + QPoint(260, 215));
    QCOMPARE(lower->pos(), QPoint(250, 210));
    QCOMPARE(upper->pos(), QPoint(300, 230));
    // Now on top, the lower one gets presses in the overlap.
    QCOMPARE(fixture->form->GrpPanel->childAt(320, 240), lower);
}

// The 40 x 40 picture is grabbed at (20, 20). At x = 410 and 450 the pointer is over the other
// picture, which spans 400 to 500 across and 100 to 200 down. The last move gives (450, 150) less
// (20, 20), that is (430, 130).
void TDragTest::grabKeepsMovesWithPressedPicture()
{
    TImageControl *moving = fixture->Add(fixture->Image(40, 40));
    TImageControl *still = fixture->Add(fixture->Image(100, 100, "bmp"));
    still->move(400, 100);
    moving->move(100, 100);
    QTest::mousePress(window, Qt::LeftButton, {}, Panel + QPoint(120, 120));
    QCOMPARE(Interaction().CurrentPicture, moving);
    // The pointer crosses the other picture: the moves still belong to the pressed one.
    for (int x = 130; x <= 450; x += 40)
        QTest::mouseMove(window, Panel + QPoint(x, 150));
    QCOMPARE(moving->pos(), QPoint(430, 130));
    QCOMPARE(still->pos(), QPoint(400, 100));
    QTest::mouseRelease(window, Qt::LeftButton, {}, Panel + QPoint(450, 150));
    QCOMPARE(Interaction().CurrentPicture, moving);
}

void TDragTest::releaseEndsDragWithoutSnap()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    fixture->form->SnapToEdges->setChecked(false);
    QTest::mousePress(window, Qt::LeftButton, {}, Panel + QPoint(320, 239));
    QTest::mouseMove(window, Panel + QPoint(55, 30));
    QCOMPARE(picture->pos(), QPoint(5, 5));
    // Snapping is switched on just before the release: a release that ran one more drag step would
    // pull the picture from (5, 5) to (0, 0).
    fixture->form->SnapToEdges->setChecked(true);
    QTest::mouseRelease(window, Qt::LeftButton, {}, Panel + QPoint(55, 30));
    QCOMPARE(picture->pos(), QPoint(5, 5));
    // Moves without a button move nothing.
    QTest::mouseMove(window, Panel + QPoint(70, 40));
    // Had the drag lived on, the pointer at (70, 40) would have put the picture at (20, 15).
    QCOMPARE(picture->pos(), QPoint(5, 5));
}

void TDragTest::dragCutShortEnds_data()
{
    QTest::addColumn<bool>("modal");
    // Space on the focused add button mid-drag: the modal dialog takes the release.
    QTest::newRow("a modal dialog opened mid-drag") << true;
    // The release went to another window, so only a move without a button tells.
    QTest::newRow("a move with no button held") << false;
}

// Neither row sends the picture a release before the checks. With the modal dialog the drag must
// be over as soon as the dialog has closed; in the other row the first move that reports no button
// has to end it.
void TDragTest::dragCutShortEnds()
{
    QFETCH(bool, modal);
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    fixture->form->SnapToEdges->setChecked(false);
    QTest::mousePress(window, Qt::LeftButton, {}, Panel + QPoint(320, 239));
    QTest::mouseMove(window, Panel + QPoint(300, 200));
    QVERIFY(Interaction().Dragging);
    QCOMPARE(picture->pos(), QPoint(250, 175));

    if (modal) {
        // A real dialog replaces the scripted chooser, since only a modal window with its own
        // event loop cuts the drag short.
        fixture->form->OpenDialog->SetChooser(
            std::make_unique<TQtFileChooser>(fixture->form.get()));
        // Has to be set up before the key click, which does not return until the dialog is closed.
        fixture->OnNextModal([](QWidget *dialog) { dialog->close(); });
        fixture->form->AddPicBtn->setFocus();
        QTest::keyClick(fixture->form->AddPicBtn, Qt::Key_Space);
        QCOMPARE(fixture->form->Pictures().size(), qsizetype(1)); // cancelled
        QVERIFY(!Interaction().Dragging);
    }
    // The button is up again; the pointer passes over the picture.
    const QPoint local(60, 30);
    // Sent straight to the picture with an empty button state, the only sign that the drag is
    // over. The point differs from the grabbed (50, 25), so a drag still running would shift the
    // picture by (10, 5).
    QMouseEvent move(QEvent::MouseMove, local, picture->mapToGlobal(local), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(picture, &move);
    QVERIFY(!Interaction().Dragging);
    QCOMPARE(picture->pos(), QPoint(250, 175));
    // A second move shows that the first one ended the drag for good and did not just skip one
    // step.
    QMouseEvent further(QEvent::MouseMove, local + QPoint(40, 40),
                        picture->mapToGlobal(local + QPoint(40, 40)), Qt::NoButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(picture, &further);
    QCOMPARE(picture->pos(), QPoint(250, 175));
    // The edits still show the middle of the picture at (250, 175).
    QCOMPARE(Shown(), QPoint(300, 200));
}

// The new image keeps the old middle: 100 x 100 at (10, 20) has it at (60, 70), and 51 x 31 goes
// to 60 - 25 = 35 and 70 - 15 = 55.
void TDragTest::doubleClickChangesPicture()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 100));
    picture->move(10, 20);
    fixture->chooser->Choose(fixture->Image(51, 31));
    QTest::mouseDClick(window, Qt::LeftButton, {}, Panel + QPoint(30, 40));
    QCOMPARE(fixture->chooser->requests.back().title, QStringLiteral("Elija una imagen..."));
    QCOMPARE(picture->geometry(), QRect(35, 55, 51, 31));
    QCOMPARE(Shown(), QPoint(60, 70));
    // The second press was swallowed: no drag, and the flag is spent.
    QVERIFY(!Interaction().IgnoreNextMouseDown);
    QVERIFY(!Interaction().Dragging);
    QVERIFY(fixture->reports.empty());
}

// Cancelling the dialog must leave the picture, the drag state and the flag as they were. The move
// at the end would take the picture to (50, 75) if a drag had been left running.
void TDragTest::cancelledDoubleClickStartsNoDrag()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    fixture->chooser->Cancel();
    QTest::mouseDClick(window, Qt::LeftButton, {}, Panel + QPoint(320, 239));
    QCOMPARE(picture->geometry(), QRect(270, 214, 100, 50));
    QVERIFY(!Interaction().Dragging);
    QVERIFY(!Interaction().IgnoreNextMouseDown);
    QTest::mouseMove(window, Panel + QPoint(100, 100));
    QCOMPARE(picture->pos(), QPoint(270, 214));
}

// The chosen file does not exist, so loading fails inside the double-click handler. The failure is
// reported once, the picture keeps its geometry, and the flag must not stay set, or the next press
// would be lost.
void TDragTest::failedDoubleClickDoesNotSwallowNextPress()
{
    TImageControl *first = fixture->Add(fixture->Image(100, 50));
    TImageControl *second = fixture->Add(fixture->Image(40, 40));
    second->move(10, 10);
    fixture->chooser->Choose(fixture->dir.filePath(QStringLiteral("missing.png")));
    QTest::mouseDClick(window, Qt::LeftButton, {}, Panel + QPoint(20, 20));
    QCOMPARE(fixture->reports.size(), size_t(1));
    QVERIFY(!Interaction().IgnoreNextMouseDown);
    QCOMPARE(second->geometry(), QRect(10, 10, 40, 40));

    // The next press, with any button, selects as usual.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mousePress(window, Qt::MiddleButton, {}, Panel + QPoint(320, 239));
    QCOMPARE(Interaction().CurrentPicture, first);
    // The middle button starts a drag too, so the press was handled in full.
    QVERIFY(Interaction().Dragging);
    QTest::mouseRelease(window, Qt::MiddleButton, {}, Panel + QPoint(320, 239));
}

// The newer picture is current before the click, so removing the older one proves that the right
// press moved the selection before the menu acted on it.
void TDragTest::rightClickRemovesClickedPicture()
{
    TImageControl *older = fixture->Add(fixture->Image(100, 50));
    TImageControl *newer = fixture->Add(fixture->Image(40, 40));
    // Moved away from the centre, where it would cover the older picture and take the click.
    newer->move(10, 10);
    QCOMPARE(Interaction().CurrentPicture, newer);

    QTest::mouseClick(window, Qt::RightButton, {}, Panel + QPoint(320, 239));
    QCOMPARE(Interaction().CurrentPicture, older);
    QVERIFY(!Interaction().Dragging);
    QMenu *menu = fixture->form->PicturePopup;
    // Retried, as the menu may open only after the click has returned.
    QTRY_COMPARE(QApplication::activePopupWidget(), menu);
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(fixture->form->RemovePicture).center());
    QTRY_VERIFY(!QApplication::activePopupWidget());

    QCOMPARE(fixture->form->Pictures(), QList<TImageControl *>{newer});
    // Removing the current picture leaves none selected; the remaining one does not take its
    // place.
    QVERIFY(!Interaction().CurrentPicture);
    QCOMPARE(newer->pos(), QPoint(10, 10));
}

void TDragTest::middleClickSelectsWithoutMenu()
{
    TImageControl *older = fixture->Add(fixture->Image(100, 50));
    fixture->Add(fixture->Image(40, 40))->move(10, 10);
    QTest::mouseClick(window, Qt::MiddleButton, {}, Panel + QPoint(320, 239));
    QCOMPARE(Interaction().CurrentPicture, older);
    // Gives a menu time to appear, so that the check below does not pass merely for being early.
    QTest::qWait(20);
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(!Interaction().Dragging);
}

QUILLANE_WIDGET_TEST_MAIN(TDragTest)

#include "tst_drag.moc"
