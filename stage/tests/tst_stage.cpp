/*
 * Checks the stage's geometry: the control layout for each profile's client size, the rectangle
 * the background image is drawn in, and where the window goes when its size changes. The tests are
 * table driven: a _data slot declares columns and rows, and the slot of the same name runs once
 * per row and reads the columns by name. They compare plain sizes, points and rectangles, so no
 * window is opened.
 */
#include "destination_rect.h"
#include "maker_profiles.h"
#include "window_layout.h"

#include <QTest>

using namespace stage;

class TestStage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void layout_data();
    void layout();
    void destinationRect_data();
    void destinationRect();
    void placeWindow_data();
    void placeWindow();
};

void TestStage::layout_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("panel");
    QTest::addColumn<QPoint>("coordGroup");
    QTest::addColumn<QPoint>("originGroup");
    QTest::addColumn<QPoint>("makerGroup");
    QTest::addColumn<QPoint>("addButton");

    // The panel is 337 - 17 = 320 by 320 - 81 = 239. The origin group, 135 wide at x 196, overlaps
    // the maker group at 208, but ShowsOriginGroup is false for this profile.
    QTest::newRow("2k") << 0 << QSize(337, 320) << QRect(8, 8, 320, 239) << QPoint(8, 253)
                        << QPoint(196, 253) << QPoint(208, 253) << QPoint(208, 289);
    QTest::newRow("XP, the design layout")
        << 1 << QSize(657, 560) << QRect(8, 8, 640, 479) << QPoint(8, 493) << QPoint(196, 493)
        << QPoint(528, 493) << QPoint(528, 529);
    QTest::newRow("VX") << 2 << QSize(563, 498) << QRect(8, 8, 546, 417) << QPoint(8, 431)
                        << QPoint(196, 431) << QPoint(434, 431) << QPoint(434, 467);
}

void TestStage::layout()
{
    QFETCH(int, profile);
    QFETCH(QSize, client);
    QFETCH(QRect, panel);
    QCOMPARE(ClientSize(MakerProfile(profile)), client);
    // The row's number is cast straight to the enum, so the values 0, 1 and 2 must keep their
    // meaning.
    QCOMPARE(ShowsOriginGroup(MakerProfile(profile)), profile != 0);

    const WindowLayout layout = LayoutForClientSize(client);
    QCOMPARE(layout.grpPanel, panel);
    // QTEST fetches the expected value from the named column itself, so these columns have no
    // QFETCH.
    QTEST(layout.coordGroup.topLeft(), "coordGroup");
    QTEST(layout.coordsModeGroup.topLeft(), "originGroup");
    QTEST(layout.makerGroup.topLeft(), "makerGroup");
    QTEST(layout.addPicBtn.topLeft(), "addButton");
    // Sizes never change with the window, only the panel's.
    QCOMPARE(layout.coordGroup.size(), QSize(182, 60));
    QCOMPARE(layout.coordsModeGroup.size(), QSize(135, 60));
    QCOMPARE(layout.makerGroup.size(), QSize(120, 31));
    QCOMPARE(layout.addPicBtn.size(), QSize(120, 24));
}

void TestStage::destinationRect_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("stage");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<bool>("centre");
    QTest::addColumn<QRect>("expected");

    const QSize xp(640, 479), maker2k(320, 239), vx(546, 417);
    // 640 / A is 480, one more than the stage's height, so the height is set to 479 and the width
    // becomes 479 x 4/3 = 638.67, cut to 638.
    QTest::newRow("640x480 stretched on XP: height bound, 638 wide")
        << QSize(640, 480) << xp << true << true << QRect(1, 0, 638, 479);
    QTest::newRow("640x480 stretched on 2k")
        << QSize(640, 480) << maker2k << true << true << QRect(1, 0, 318, 239);
    QTest::newRow("640x480 stretched on VX: width bound")
        << QSize(640, 480) << vx << true << true << QRect(0, 4, 546, 409);
    // Taller than wide, so the height is fixed first; 100 / 300 as a double is just under a third,
    // and the product is cut to 138.
    QTest::newRow("100x300 on VX: 417 x A just below 139")
        << QSize(100, 300) << vx << true << true << QRect(204, 0, 138, 417);
    QTest::newRow("700x300 on VX: 546 / A just below 234")
        << QSize(700, 300) << vx << true << true << QRect(0, 92, 546, 233);
    // 16:10 and 5:3: cw / A lies a hair below a whole number, which a double quotient
    // would round up to it (640 x 400 at top 39 instead of 640 x 399 at top 40).
    QTest::newRow("1280x800 (16:10) on XP: 640 / A just below 400")
        << QSize(1280, 800) << xp << true << true << QRect(0, 40, 640, 399);
    QTest::newRow("1920x1200 (16:10) on XP")
        << QSize(1920, 1200) << xp << true << true << QRect(0, 40, 640, 399);
    QTest::newRow("1280x800 (16:10) on 2k: 320 / A just below 200")
        << QSize(1280, 800) << maker2k << true << true << QRect(0, 20, 320, 199);
    QTest::newRow("800x480 (5:3) on XP: 640 / A just below 384")
        << QSize(800, 480) << xp << true << true << QRect(0, 48, 640, 383);
    QTest::newRow("1000x600 (5:3) on 2k, not centred")
        << QSize(1000, 600) << maker2k << true << false << QRect(0, 0, 320, 191);
    // Equal sides take the branch that starts from the height; the spare width of 161 halves to
    // 80.
    QTest::newRow("square 100x100 on XP")
        << QSize(100, 100) << xp << true << true << QRect(80, 0, 479, 479);
    QTest::newRow("stretched, not centred")
        << QSize(100, 100) << xp << true << false << QRect(0, 0, 479, 479);
    QTest::newRow("own size centred on XP: offset -1 truncates to 0")
        << QSize(640, 480) << xp << false << true << QRect(0, 0, 640, 480);
    // Integer division drops the fraction, so -63 / 2 is -31; rounding down would give -32.
    QTest::newRow("own size centred on VX: -47, -31 (not -32)")
        << QSize(640, 480) << vx << false << true << QRect(-47, -31, 640, 480);
    QTest::newRow("own size at the top-left corner")
        << QSize(30, 20) << xp << false << false << QRect(0, 0, 30, 20);
    QTest::newRow("small image centred")
        << QSize(30, 21) << xp << false << true << QRect(305, 229, 30, 21);
}

void TestStage::destinationRect()
{
    QFETCH(QSize, image);
    QFETCH(QSize, stage);
    QFETCH(bool, stretch);
    QFETCH(bool, centre);
    QTEST(DestinationRect(image, stage, {stretch, centre}), "expected");
}

void TestStage::placeWindow_data()
{
    QTest::addColumn<QRect>("outerBefore");
    QTest::addColumn<QSize>("outerAfter");
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QPoint>("expected");

    // A frame of 6 x 29 pixels around the client area.
    const QSize frame(6, 29);
    // The outer sizes come to 663 x 589, 343 x 349 and 569 x 527.
    const QSize xp = QSize(657, 560) + frame, maker2k = QSize(337, 320) + frame,
                vx = QSize(563, 498) + frame;
    const QRect screen(0, 0, 1920, 1040);
    // The old centre is 300 + 331 = 631 and 200 + 294 = 494; taking off half the new size, 171 and
    // 174, gives (460, 320).
    QTest::newRow("XP to 2k moves right 160, down 120")
        << QRect(QPoint(300, 200), xp) << maker2k << screen << QPoint(460, 320);
    // Starts from the result above and finds the same centre, (631, 494); less 284 and 263 this
    // gives (347, 231).
    QTest::newRow("2k to VX moves left 113, up 89")
        << QRect(QPoint(460, 320), maker2k) << vx << screen << QPoint(347, 231);
    QTest::newRow("work area starting at 100: right edge inside, X kept")
        << QRect(QPoint(1000, 100), QSize(800, 600)) << QSize(800, 600) << QRect(100, 0, 1820, 1040)
        << QPoint(1000, 100);
    // Centring gives x 271 - 331 = -60, so the left test moves it to 100; y 474 - 294 = 180
    // already fits.
    QTest::newRow("left of the work area")
        << QRect(QPoint(100, 300), maker2k) << xp << QRect(100, 0, 1820, 1040) << QPoint(100, 180);
    // Centring gives y 1074 - 294 = 780 and a bottom edge at 1369, past 1040, so the window moves
    // up to 451.
    QTest::newRow("below the work area")
        << QRect(QPoint(300, 900), maker2k) << xp << screen << QPoint(140, 1040 - xp.height());
    // The left and top tests first move the window to (50, 40), then the right and bottom ones
    // replace that with (-213, -249).
    QTest::newRow("larger than the work area: right and bottom edges win")
        << QRect(QPoint(0, 0), xp) << xp << QRect(50, 40, 400, 300)
        << QPoint(450 - xp.width(), 340 - xp.height());
}

void TestStage::placeWindow()
{
    QFETCH(QRect, outerBefore);
    QFETCH(QSize, outerAfter);
    QFETCH(QRect, workArea);
    QTEST(PlaceWindow(WindowCentre(outerBefore), outerAfter, workArea), "expected");
}

QTEST_GUILESS_MAIN(TestStage)
#include "tst_stage.moc"
