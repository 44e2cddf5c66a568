// The pure placement rules: snapping and the coordinate edits' value parse.

#include "snapping.h"
#include "spin_value.h"

#include <QTest>

// Qt Test runs snap, dragFollowsPointer and spinValue once per row of the slot with the same name
// plus _data. QFETCH finds a column by its name, so a column and the variable that fetches it must
// be spelled alike.
class TPlacementTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void snap_data();
    void snap();
    void dragFollowsPointer_data();
    void dragFollowsPointer();
    void spinValue_data();
    void spinValue();
};

void TPlacementTest::snap_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("stage");
    QTest::addColumn<QPoint>("unsnapped");
    QTest::addColumn<QPoint>("snapped");

    // The stage centre is (320, 239) and half the picture is (50, 25), so centring puts its corner
    // at (270, 214).
    const QSize xp(640, 479), p(100, 50);
    // 100 x 50 on 640 x 479; y 300 and x 300 keep the other axis away from every target.
    QTest::newRow("left edge within 10") << p << xp << QPoint(10, 300) << QPoint(0, 300);
    QTest::newRow("left edge at 11 stays") << p << xp << QPoint(11, 300) << QPoint(11, 300);
    QTest::newRow("left edge at -10") << p << xp << QPoint(-10, 300) << QPoint(0, 300);
    QTest::newRow("left edge at -11 stays") << p << xp << QPoint(-11, 300) << QPoint(-11, 300);
    // 530 + 100 = 630 is exactly 10 short of 640, so the corner moves to 640 - 100 = 540; one
    // pixel less, in the next row, is out of reach.
    QTest::newRow("right edge within 10 inside") << p << xp << QPoint(530, 300) << QPoint(540, 300);
    QTest::newRow("right edge at 11 inside stays")
        << p << xp << QPoint(529, 300) << QPoint(529, 300);
    QTest::newRow("right edge within 10 outside")
        << p << xp << QPoint(550, 300) << QPoint(540, 300);
    QTest::newRow("right edge at 11 outside stays")
        << p << xp << QPoint(551, 300) << QPoint(551, 300);
    // At x 300 the picture's middle is at 350, 30 off the centre, and its right edge at 400, so
    // only y can snap in the top and bottom rows.
    QTest::newRow("top edge within 10") << p << xp << QPoint(300, 7) << QPoint(300, 0);
    QTest::newRow("top edge at -10") << p << xp << QPoint(300, -10) << QPoint(300, 0);
    QTest::newRow("top edge at 11 stays") << p << xp << QPoint(300, 11) << QPoint(300, 11);
    QTest::newRow("bottom edge within 10") << p << xp << QPoint(300, 419) << QPoint(300, 429);
    QTest::newRow("bottom edge at 11 stays") << p << xp << QPoint(300, 418) << QPoint(300, 418);
    QTest::newRow("bottom edge from below") << p << xp << QPoint(300, 439) << QPoint(300, 429);
    QTest::newRow("corner: both axes snap") << p << xp << QPoint(-4, 425) << QPoint(0, 429);
    // The middle lands on (310, 229), 10 off on both axes, the last distance that still counts as
    // near.
    QTest::newRow("centre, low corner of the box")
        << p << xp << QPoint(260, 204) << QPoint(270, 214);
    QTest::newRow("centre, high corner of the box")
        << p << xp << QPoint(280, 224) << QPoint(270, 214);
    // The middle matches 320 across but is at 125 down, so the centre test fails, and x 270 is
    // near no edge.
    QTest::newRow("centre across only: no snap") << p << xp << QPoint(270, 100) << QPoint(270, 100);
    QTest::newRow("centre down only: no snap") << p << xp << QPoint(100, 214) << QPoint(100, 214);
    // The middle is at 309, 11 from 320, so a perfect match on the other axis is not enough.
    QTest::newRow("just outside the centre box") << p << xp << QPoint(259, 214) << QPoint(259, 214);
    QTest::newRow("near left, far down") << p << xp << QPoint(3, 300) << QPoint(0, 300);
    QTest::newRow("stage-sized picture takes the centre")
        << QSize(640, 479) << xp << QPoint(-8, 9) << QPoint(0, 0);
    // Both edges are in reach: the right one, at 638, would give x 5, but the left test comes
    // first.
    QTest::newRow("635 wide: left edge tested first")
        << QSize(635, 50) << xp << QPoint(3, 100) << QPoint(0, 100);
    QTest::newRow("475 tall: top edge tested first")
        << QSize(100, 475) << xp << QPoint(300, 3) << QPoint(300, 0);
    // The left edge is far from 0, while the right edge at 645 is 5 past 640, hence 640 - 800 =
    // -160. A negative result is valid.
    QTest::newRow("800 wide: right edges meet")
        << QSize(800, 50) << xp << QPoint(-155, 100) << QPoint(-160, 100);
    // Odd sizes halve to 50 and 25, as for 100 x 50, so the snapped corner is again (270, 214).
    QTest::newRow("101 x 51 near the centre")
        << QSize(101, 51) << xp << QPoint(265, 220) << QPoint(270, 214);
    // The edges alone would give (0, 0), but the middle (155, 119) is near (160, 119) and that
    // test comes first.
    QTest::newRow("centre beats the edges on a small stage")
        << QSize(300, 229) << QSize(320, 239) << QPoint(5, 5) << QPoint(10, 5);
}

void TPlacementTest::snap()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, stage);
    QFETCH(QPoint, unsnapped);
    QFETCH(QPoint, snapped);
    QCOMPARE(placement::SnapStagePosition(unsnapped, picture, stage), snapped);
}

void TPlacementTest::dragFollowsPointer_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("grabbed");
    QTest::addColumn<bool>("snap");
    QTest::addColumn<QPoint>("position");

    // Pointer in panel coordinates; the background sits at (0, 0) of a 640 x 479 stage.
    QTest::newRow("unsnapped: grabbed point under the pointer")
        << QPoint(57, 33) << QPoint(50, 25) << false << QPoint(7, 8);
    QTest::newRow("snapped to the top-left corner")
        << QPoint(57, 33) << QPoint(50, 25) << true << QPoint(0, 0);
    QTest::newRow("far beyond the window, no clamping")
        << QPoint(3000, -900) << QPoint(10, 10) << true << QPoint(2990, -910);
}

void TPlacementTest::dragFollowsPointer()
{
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, grabbed);
    QFETCH(bool, snap);
    QFETCH(QPoint, position);
    // With the stage at the panel's origin, panel and stage positions are equal.
    QCOMPARE(placement::DragPosition(pointer, grabbed, QSize(100, 50), QRect(0, 0, 640, 479), snap),
             position);
    // A background elsewhere in the panel shifts the targets with it.
    QCOMPARE(placement::DragPosition(pointer + QPoint(5, 6), grabbed, QSize(100, 50),
                                     QRect(5, 6, 640, 479), snap),
             position + QPoint(5, 6));
}

void TPlacementTest::spinValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separators"); // thousands, then decimal
    QTest::addColumn<int>("value");

    QTest::newRow("digits") << "270"
                            << ",." << 270;
    QTest::newRow("minus") << "-25"
                           << ",." << -25;
    QTest::newRow("plus") << "+25"
                          << ",." << 25;
    QTest::newRow("leading zeros") << "007"
                                   << ",." << 7;
    QTest::newRow("leading blanks") << "  12"
                                    << ",." << 12;
    // Blanks are skipped only in front; this one reaches the digit loop and is refused there.
    QTest::newRow("trailing blank") << "12 "
                                    << ",." << 0;
    QTest::newRow("empty") << ""
                           << ",." << 0;
    QTest::newRow("lone minus") << "-"
                                << ",." << 0;
    QTest::newRow("two signs") << "--3"
                               << ",." << 0;
    QTest::newRow("word") << "palabra"
                          << ",." << 0;
    // HexDigit accepts the letter as 10, but without a prefix a digit above 9 ends the read with
    // 0.
    QTest::newRow("digits then letter") << "12a"
                                        << ",." << 0;
    QTest::newRow("thousands removed") << "1,234"
                                       << ",." << 1234;
    QTest::newRow("thousands anywhere") << ",1,2,,"
                                        << ",." << 12;
    QTest::newRow("other locale's separator") << "1.234"
                                              << ".," << 1234;
    // The comma stays in the text when both separators are the same, and then fails as a digit.
    QTest::newRow("separator equal to decimal kept") << "1,234"
                                                     << ",," << 0;
    QTest::newRow("largest") << "2147483647"
                             << ",." << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int before the minus is applied.
    QTest::newRow("smallest") << "-2147483648"
                              << ",." << int(-2147483647 - 1);
    // Passes the limit inside the loop and is refused by the later check for positive values.
    QTest::newRow("one past the largest") << "2147483648"
                                          << ",." << 0;
    QTest::newRow("one past the smallest") << "-2147483649"
                                           << ",." << 0;
    // The loop gives up at the digit that passes the limit, long before 64 bits could overflow.
    QTest::newRow("huge") << "99999999999999999999999"
                          << ",." << 0;
    QTest::newRow("dollar hex") << "$1F"
                                << ",." << 31;
    QTest::newRow("x hex") << "x10"
                           << ",." << 16;
    QTest::newRow("0x hex") << "0X10"
                            << ",." << 16;
    QTest::newRow("negative hex") << "-$10"
                                  << ",." << -16;
    QTest::newRow("hex wraps") << "$FFFFFFFF"
                               << ",." << -1;
    QTest::newRow("hex too long") << "$100000000"
                                  << ",." << 0;
    QTest::newRow("hex without digits") << "0x"
                                        << ",." << 0;
    // No character follows the 0, so it is not taken for the start of "0x" and is read as a digit.
    QTest::newRow("bare zero") << "0"
                               << ",." << 0;
}

void TPlacementTest::spinValue()
{
    QFETCH(QString, text);
    QFETCH(QString, separators);
    QFETCH(int, value);
    // Index 0 is the thousands separator and 1 the decimal one, so each row must supply two
    // characters.
    QCOMPARE(placement::SpinValue(text, separators[0], separators[1]), value);
}

// The class with Q_OBJECT is defined in a .cpp, so moc's output has to be included after it.
QTEST_GUILESS_MAIN(TPlacementTest)
#include "tst_placement.moc"
