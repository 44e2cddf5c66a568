// The main window driven offscreen: layout, coordinates, the edits, the picture
// commands, the open dialog and the error report.

#include "form_fixture.h"
#include "widget_test_main.h"

#include "desktop_integration.h"
#include "exception.h"
#include "formats.h"
#include "graphic.h"
#include "picture.h"
#include "radio_group.h"
#include "spin_edit.h"
#include "stream.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QWheelEvent>

#include <exception>
#include <new>
#include <stdexcept>

// Drives the program's main window through method calls, clicks, keys and wheel events, and checks
// what the controls, the picture list and the error reports show afterwards. A typical test queues
// an answer in the scripted file chooser, runs a command that opens a file, then compares the
// picture's geometry with the numbers in the two edits. The answer has to be queued before the
// command, because the command asks for it while it runs. Interaction().CurrentPicture is the
// state the commands share: it names the picture that the edits, the change and the remove work
// on. Failures land in the fixture's list of reports instead of a box, except where a test puts
// the real box back.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// The fixed message ends without a full stop, so the drawing test can also see the report add one:
// "Dibujo fallido" comes out as "Dibujo fallido.".
QUILLANE_EXCEPTION(EDrawingFailed, Exception, QStringLiteral("Dibujo fallido"))
// Any message, to check the report's rule for the final ".".
QUILLANE_EXCEPTION(EAnyMessage, Exception, QStringLiteral("%1"))

// An image kind whose drawing always fails, as a damaged JPEG's does at first paint.
class TFailingGraphic : public TGraphic {
    // Loading accepts any stream and the size is a valid 20 x 10, so adding such a picture
    // succeeds and the failure comes no earlier than the first paint.
    QUILLANE_GRAPHIC_CLASS(TFailingGraphic)
public:
    void LoadFromStream(TStream &) override {}
    int Width() const override { return 20; }
    int Height() const override { return 10; }
    void Draw(QPainter &, const QRect &) override { throw EDrawingFailed(); }
};
QUILLANE_DEFINE_GRAPHIC_CLASS(TFailingGraphic, nullptr)

QWidget *Control(TQuillaneForm &form, const QString &name)
{
    // The map is built again on each call because the pointers belong to the form passed in, and
    // each test has a new form. Keeping it static would leave pointers to a destroyed window. A
    // name that isn't listed makes at() throw std::out_of_range, so a mistyped row fails instead
    // of giving a null control.
    const std::map<QString, QWidget *> controls = {{"AddPicBtn", form.AddPicBtn},
                                                   {"CoordGroup", form.CoordGroup},
                                                   {"GrpPanel", form.GrpPanel},
                                                   {"CoordsModeGroup", form.CoordsModeGroup},
                                                   {"MakerGroup", form.MakerGroup},
                                                   {"XLbl", form.XLbl},
                                                   {"YLbl", form.YLbl},
                                                   {"SnapToEdges", form.SnapToEdges},
                                                   {"XEdit", form.XEdit},
                                                   {"YEdit", form.YEdit},
                                                   {"Background", form.Background}};
    return controls.at(name);
}

// Finds the caption by trying the widget's type, since the controls have no common text accessor.
// The stage panel and the background match none of the casts and give a null QString, which
// compares equal to the "" in their layout rows.
QString TextOf(QWidget *w)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *e = qobject_cast<TSpinEdit *>(w))
        return e->Text();
    return QString();
}

} // namespace

// Qt Test calls the private slots in the order declared. A slot whose name ends in _data supplies
// the rows for the slot without that ending, and init and cleanup run around each row, not just
// around each function. The class sits in a source file and uses Q_OBJECT, so tst_form.moc has to
// be included after it.
class TFormTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new window for each row keeps pictures, reports and queued answers of one row out of the
    // next.
    void init() { fixture = std::make_unique<TFormFixture>(); }
    void cleanup() { fixture.reset(); }

    void window();
    void qtTextsInSpanish();
    void layout_data();
    void layout();
    void textsFit();
    void initialState();
    void tabOrder();
    void menus();

    void coordinates_data();
    void coordinates();
    void centredTypingKeepsLeft();
    void originSwitch();
    void refreshRaisesNothing();

    void typing_data();
    void typing();
    void stepping();

    void placement_data();
    void placement();
    void changeKeepsCentre();
    void addRemoveStacking();
    void cancelChangesNothing();
    void enabledStates();
    void failedAdd_data();
    void failedAdd();
    void failedChangeKeepsPicture();
    void openDialogKeepsLastUse();

    void reportText_data();
    void reportText();
    void reportBox();
    void reportShowsPlainText();
    void fileDialogKeepsNoSettings();
    void drawingFailureReportedOnce();
    void layoutFollowsClientSize();
    void backgroundCommands();

private:
    // Set between init and cleanup only, so form() may not be called outside a running test.
    std::unique_ptr<TFormFixture> fixture;
    TQuillaneForm &form() { return *fixture->form; }
};

void TFormTest::window()
{
    QCOMPARE(form().windowTitle(), QStringLiteral("Quillane (Español)"));
    // Equal minimum and maximum sizes are what stop the user from resizing the window, so all
    // three are compared. A size check alone would pass on a resizable window.
    QCOMPARE(form().size(), QSize(657, 560));
    QCOMPARE(form().minimumSize(), QSize(657, 560));
    QCOMPARE(form().maximumSize(), QSize(657, 560));
    const Qt::WindowFlags flags = form().windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(form().font().pixelSize(), 11);
    // The face the layout is measured for, installed with the package, not a fallback.
    QCOMPARE(QFontInfo(form().font()).family(), QStringLiteral("Liberation Sans"));
    // Task bars show the window's own icon (the theme's, else the built-in one).
    QVERIFY(!form().windowIcon().isNull());
    // An icon can be non-null and still have no image to draw, for example when it was made from a
    // file that can't be read. Asking for a 32 pixel pixmap proves that there is one.
    QVERIFY(!form().windowIcon().pixmap(32).isNull());
}

// Qt's own texts, such as the file dialog's, read Spanish like the rest of the window.
void TFormTest::qtTextsInSpanish()
{
    // Checked first because translate() gives back the source text when it finds no translation.
    // Without this line a missing catalogue would show up as a puzzling "Look in:" in the next
    // comparison.
    QVERIFY2(InstallQtTranslations(), "qtbase_es.qm is missing (qt6-translations-l10n)");
    // The context and the source text are the keys of the lookup and must match Qt's own spelling
    // exactly, the colon included.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Ver en:"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("Aceptar"));
}

void TFormTest::layout_data()
{
    QTest::addColumn<QString>("name");
    // Bounds are relative to each control's parent. The X edit's (29, 16) counts from the corner
    // of the coordinate group, and the background's (0, 0) from the corner of the stage panel.
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QString>("text");
    // This is the control's own flag, not the effective state. The X edit has true although its
    // group has false, so the user still can't type in it.
    QTest::addColumn<bool>("enabled");
    // Labels size themselves to their text: only their place and height are fixed.
    QTest::addColumn<bool>("autoWidth");

    QTest::newRow("add button") << "AddPicBtn" << QRect(528, 529, 120, 24) << "Añadir Imagen..."
                                << true << false;
    QTest::newRow("coordinate group")
        << "CoordGroup" << QRect(8, 493, 182, 60) << "Coordenadas de la imagen" << false << false;
    QTest::newRow("stage panel") << "GrpPanel" << QRect(8, 8, 640, 479) << "" << true << false;
    QTest::newRow("origin group") << "CoordsModeGroup" << QRect(196, 493, 135, 60)
                                  << "Origen de coordenadas" << false << false;
    QTest::newRow("maker group") << "MakerGroup" << QRect(528, 493, 120, 31) << "Tipo de Maker"
                                 << true << false;
    QTest::newRow("X label") << "XLbl" << QRect(8, 19, 16, 13) << "X =" << false << true;
    QTest::newRow("Y label") << "YLbl" << QRect(94, 19, 16, 13) << "Y =" << false << true;
    QTest::newRow("snap check box")
        << "SnapToEdges" << QRect(6, 40, 167, 17) << "Acoplar esquinas al borde" << false << false;
    QTest::newRow("X edit") << "XEdit" << QRect(29, 16, 60, 21) << "0" << true << false;
    QTest::newRow("Y edit") << "YEdit" << QRect(115, 16, 60, 21) << "0" << true << false;
    QTest::newRow("background") << "Background" << QRect(0, 0, 640, 479) << "" << true << false;
}

void TFormTest::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, autoWidth);
    QWidget *w = Control(form(), name);
    // For a label the width in the row is a lower bound: the X label must be at least 16 pixels
    // wide, and a wider font may make it grow. The other controls must match the rectangle
    // exactly.
    if (autoWidth) {
        QCOMPARE(w->pos(), bounds.topLeft());
        QCOMPARE(w->height(), bounds.height());
        QVERIFY(w->width() >= bounds.width());
    } else {
        QCOMPARE(w->geometry(), bounds);
    }
    QCOMPARE(TextOf(w), text);
    // isEnabled() would be false for a control inside a disabled group whatever its own flag says,
    // so the comparison needs the flag itself.
    QCOMPARE(OwnEnabled(w), enabled);
    // A widget counts as visible when its ancestors are shown too, so this also needs the fixture
    // to have shown the window.
    QVERIFY(w->isVisible());
}

void TFormTest::textsFit()
{
    // Every text must show whole in its control with the stand-in font.
    const QFontMetrics metrics(form().font());
    // The 8 pixels are room left beside the text. The text's bare advance would pass even if the
    // letters touched the button's edge.
    QVERIFY(metrics.horizontalAdvance(form().AddPicBtn->text()) + 8 <= form().AddPicBtn->width());
    // The size hint covers the box and its gap as well as the text, which a measure of the text
    // alone would miss.
    QVERIFY(form().SnapToEdges->sizeHint().width() <= form().SnapToEdges->width());
    // QRect::right() is x + width - 1, the last pixel covered, so "less than" already means no
    // overlap. A label at 8 that is 16 wide ends at 23, clear of the edit at 29.
    QVERIFY(form().XLbl->geometry().right() < form().XEdit->x());
    QVERIFY(form().YLbl->geometry().right() < form().YEdit->x());
    // The casts give the braced list one element type. Without them the loop wouldn't compile,
    // since the radio groups are of a derived type.
    for (QGroupBox *group : {form().CoordGroup, static_cast<QGroupBox *>(form().CoordsModeGroup),
                             static_cast<QGroupBox *>(form().MakerGroup)})
        QVERIFY2(metrics.horizontalAdvance(group->title()) + 16 <= group->width(),
                 qPrintable(group->title()));
    for (TRadioGroup *group : {form().CoordsModeGroup, form().MakerGroup})
        for (int i = 0; i < group->Count(); ++i) {
            QRadioButton *item = group->Button(i);
            // Two conditions are needed for each item: its text has to fit its own width, and the
            // item has to end inside the group. An item can be wide enough for its text and still
            // be cut off by the group's edge.
            QVERIFY2(item->sizeHint().width() <= item->width(),
                     qPrintable(QStringLiteral("%1: %2 > %3")
                                    .arg(item->text())
                                    .arg(item->sizeHint().width())
                                    .arg(item->width())));
            QVERIFY2(item->geometry().right() < group->width(), qPrintable(item->text()));
        }
}

void TFormTest::initialState()
{
    QVERIFY(!Interaction().CurrentPicture);
    QVERIFY(!Interaction().Dragging);
    QVERIFY(form().Pictures().isEmpty());
    QVERIFY(form().SnapToEdges->isChecked());
    // Index 1 is the centred origin, so before any switch the edits show a picture's centre and
    // not its corner.
    QCOMPARE(form().CoordsModeGroup->ItemIndex(), 1);
    QVERIFY(form().CoordsModeGroup->Button(1)->isChecked());
    QCOMPARE(form().MakerGroup->ItemIndex(), 1);
    QVERIFY(form().MakerGroup->Button(1)->isChecked());
    // The button is unavailable through its group, which starts disabled because there is no
    // picture to measure.
    QVERIFY(!form().CoordsModeGroup->Button(0)->isEnabled());
    QVERIFY(!form().XEdit->isEnabled()); // enabled in itself, but its group takes no input
    QVERIFY(!form().Background->Picture.Graphic());
    QCOMPARE(form().GrpPanel->palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY(fixture->chooser->requests.empty());
    QVERIFY(fixture->reports.empty());

    // A stage with nothing on it is black.
    const QImage stage = form().GrpPanel->grab().toImage();
    // The size is checked before the pixel is read, so that (320, 240) is known to lie inside the
    // image and close to its middle.
    QCOMPARE(stage.size(), QSize(640, 479));
    QCOMPARE(stage.pixelColor(320, 240), QColor(Qt::black));
}

void TFormTest::tabOrder()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    Interaction().CurrentPicture = nullptr; // so that a press enables every control
    // The add has already made the picture current, and a press on a current picture leaves the
    // labels, the check box and the edits as they are. Clearing it first makes this press enable
    // them, and Tab skips disabled controls.
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(5, 5));
    form().activateWindow();
    // Without an active window QApplication::focusWidget() is null and the key clicks below would
    // have no target. The minute is an upper limit for a slow machine; the wait ends as soon as
    // the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&form(), 60000));
    form().AddPicBtn->setFocus();
    // The walk starts on the add button, so the first Tab wraps round to the start of the order
    // and the last one returns to the button, closing the circle. The focus lands on the line edit
    // inside each spin edit, and on the checked item of each radio group.
    const QList<QWidget *> expected = {
        form().SnapToEdges,           form().XEdit->Editor(),
        form().YEdit->Editor(),       form().CoordsModeGroup->Button(1),
        form().MakerGroup->Button(1), form().AddPicBtn};
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }

    // Inside a group the arrow keys choose, and each choice is one click.
    QSignalSpy clicks(form().CoordsModeGroup, &TRadioGroup::Click);
    form().CoordsModeGroup->Button(1)->setFocus();
    QTest::keyClick(form().CoordsModeGroup->Button(1), Qt::Key_Up);
    QCOMPARE(form().CoordsModeGroup->ItemIndex(), 0);
    QCOMPARE(clicks.count(), 1);
    // Choosing the top-left origin refreshes the edits at once. A picture 100 wide at left 270
    // showed its centre, 270 + 50 = 320, and now shows 270.
    QCOMPARE(form().XEdit->Text(), QStringLiteral("270"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form().MakerGroup->Button(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    // Going back with Shift+Tab must land on item 0, because the group is entered at the item that
    // is now checked, not at the one that had the focus first.
    QCOMPARE(QApplication::focusWidget(), form().CoordsModeGroup->Button(0));
}

void TFormTest::menus()
{
    const QList<QAction *> picture = form().PicturePopup->actions();
    // Comparing the list of pointers checks the order as well as the presence of the actions, and
    // fails if an extra entry appears.
    QCOMPARE(picture, (QList<QAction *>{form().ChangePicture, form().RemovePicture}));
    QCOMPARE(form().ChangePicture->text(), QStringLiteral("&Cambiar imagen..."));
    QCOMPARE(form().RemovePicture->text(), QStringLiteral("&Quitar imagen"));
    QCOMPARE(form().PicturePopup->defaultAction(), form().ChangePicture);
    // A menu is a window of its own, and by Qt's rules a window doesn't take over its parent's
    // font, so its size is checked apart from the form's.
    QCOMPARE(form().PicturePopup->font().pixelSize(), 11);
    QCOMPARE(form().BackgroundPopup->font().pixelSize(), 11);
    QVERIFY(form().ChangePicture->font().bold());
    QVERIFY(!form().ChangePicture->isChecked() && !form().RemovePicture->isChecked());

    const QList<QAction *> background = form().BackgroundPopup->actions();
    QCOMPARE(background, (QList<QAction *>{form().ChangeBackground, form().N, form().Stretch,
                                           form().Center, form().Show}));
    QCOMPARE(form().ChangeBackground->text(), QStringLiteral("Cambiar Imagen de fondo..."));
    QVERIFY(form().N->isSeparator());
    QCOMPARE(form().BackgroundPopup->defaultAction(), form().ChangeBackground);
    QCOMPARE(form().Stretch->text(), QStringLiteral("&Extender fondo"));
    QCOMPARE(form().Center->text(), QStringLiteral("&Centrar fondo"));
    QCOMPARE(form().Show->text(), QStringLiteral("Mostrar fondo"));
    // The three options start checked although no background is loaded. Loading one changes two of
    // them, as backgroundCommands shows.
    for (QAction *item : {form().Stretch, form().Center, form().Show})
        QVERIFY(item->isChecked());
}

void TFormTest::coordinates_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("origin");
    QTest::addColumn<QPoint>("shown");

    // With origin 0 the edits show the corner. With origin 1 they show corner plus half the size,
    // each half rounded down: 100 + 101 / 2 = 150 and 40 + 51 / 2 = 65.
    QTest::newRow("101x51 top-left") << QSize(101, 51) << QPoint(100, 40) << 0 << QPoint(100, 40);
    QTest::newRow("101x51 centred") << QSize(101, 51) << QPoint(100, 40) << 1 << QPoint(150, 65);
    // Half of 1 rounds down to 0, so centre and corner have the same number, here 7 and 9.
    QTest::newRow("width 1 same X both ways") << QSize(1, 1) << QPoint(7, 9) << 1 << QPoint(7, 9);
    // Numbers below zero aren't clamped: -30 + 20 = -10 and -500 + 10 = -490.
    QTest::newRow("off the stage, negative")
        << QSize(40, 20) << QPoint(-30, -500) << 1 << QPoint(-10, -490);
}

void TFormTest::coordinates()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, position);
    QFETCH(int, origin);
    QFETCH(QPoint, shown);
    TImageControl *picture = fixture->Add(fixture->Image(size.width(), size.height()));
    QVERIFY(picture);
    form().CoordsModeGroup->SetItemIndex(origin);
    picture->move(position);
    // The picture is moved directly on the widget, not through the form, so the test asks for the
    // refresh itself.
    form().RefreshPositionEdits();
    QCOMPARE(form().XEdit->Text(), QString::number(shown.x()));
    QCOMPARE(form().YEdit->Text(), QString::number(shown.y()));
    // Writing to the edits can move the picture, because a change in them is taken as a new
    // position. This makes sure that a refresh doesn't feed back into the picture it has just
    // read.
    QCOMPARE(picture->pos(), position);
}

void TFormTest::centredTypingKeepsLeft()
{
    TImageControl *picture = fixture->Add(fixture->Image(101, 51));
    picture->move(100, 40);
    form().RefreshPositionEdits();
    // The centre of a 101 wide picture at 100 is already 150, so this repeats the number shown and
    // the picture must not shift by a rounding error.
    form().XEdit->SetText(QStringLiteral("150"));
    QCOMPARE(picture->pos(), QPoint(100, 40));
    form().XEdit->SetText(QStringLiteral("5000"));
    // The typed centre is turned back into a corner with the same rounded half, 5000 - 50 = 4950.
    // The result lies far off the stage and is kept as it is, and the picture stays current.
    QCOMPARE(picture->x(), 4950);
    QCOMPARE(Interaction().CurrentPicture, picture);
    form().XEdit->SetText(QStringLiteral("150"));
    QCOMPARE(picture->pos(), QPoint(100, 40));
}

void TFormTest::originSwitch()
{
    // Without a picture nothing happens.
    form().CoordsModeGroup->SetItemIndex(0);
    // The switch has no picture to read, so the edit keeps its starting "0". The new origin stays
    // in force for the picture added next.
    QCOMPARE(form().XEdit->Text(), QStringLiteral("0"));

    TImageControl *picture = fixture->Add(fixture->Image(101, 51));
    picture->move(100, 40);
    form().RefreshPositionEdits();
    QCOMPARE(form().XEdit->Text(), QStringLiteral("100"));
    form().CoordsModeGroup->Button(1)->click(); // the user picks the other item
    QCOMPARE(form().CoordsModeGroup->ItemIndex(), 1);
    // The same picture now reads 100 + 50 = 150 and 40 + 25 = 65. A click on the item has to
    // refresh the edits just as SetItemIndex does.
    QCOMPARE(form().XEdit->Text(), QStringLiteral("150"));
    QCOMPARE(form().YEdit->Text(), QStringLiteral("65"));
    // Switching the origin changes how the place is written, never the place itself.
    QCOMPARE(picture->pos(), QPoint(100, 40));
}

void TFormTest::refreshRaisesNothing()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    QSignalSpy x(form().XEdit, &TSpinEdit::Changed), y(form().YEdit, &TSpinEdit::Changed);
    form().RefreshPositionEdits();
    // The add has already filled in the numbers, so a second refresh writes the same values, and
    // equal values must not signal a change.
    QCOMPARE(x.count() + y.count(), 0);
    form().XEdit->SetText(form().XEdit->Text());
    QCOMPARE(x.count(), 0);

    // After a refresh that changed both numbers the picture stands where it stood.
    form().CoordsModeGroup->SetItemIndex(0);
    // Going from centred to top-left changes X from 320 to 270 and Y from 239 to 214, one signal
    // each.
    QCOMPARE(x.count(), 1);
    QCOMPARE(y.count(), 1);
    // The edits are written one after the other, so for a moment one holds a new number and the
    // other an old one. A handler that read both at that point could put the picture at top 239
    // instead of 214.
    QCOMPARE(picture->pos(), QPoint(270, 214));
}

void TFormTest::typing_data()
{
    // Each row types into one edit of a 100 x 50 picture at Left 270, Top 214 in the
    // top-left convention. Keys: a string typed as it stands, with "<" for Home, "#"
    // for select-all, "^" for Backspace, "!" for the up arrow, "~" for paste.
    QTest::addColumn<bool>("inY");
    // One more key belongs to the set: ">" sends Return and then Escape. These characters can't be
    // typed as text, so a new row that needs one of them literally needs another marker.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("coordinate");

    // The minus replaces the selected 270, and a sign without digits is no number, so the edit
    // falls back to "0" and the picture goes to 0.
    QTest::newRow("lone minus over the text") << false << "#-"
                                              << ""
                                              << "0" << 0;
    // Select-all and 2 leave "2", 5 makes "25", Home puts the cursor in front, and the minus turns
    // it into "-25". The sign is thus accepted at the start of an existing number.
    QTest::newRow("minus before 25") << false << "#25<-"
                                     << ""
                                     << "-25" << -25;
    QTest::newRow("20 then minus in front") << false << "#20<-"
                                            << ""
                                            << "-20" << -20;
    // A paste that isn't a number ends as "0", as an emptied edit does. It doesn't bring back the
    // 270 that was selected.
    QTest::newRow("pasted word") << false << "#~"
                                 << "palabra"
                                 << "0" << 0;
    QTest::newRow("pasted number") << false << "#~"
                                   << "123"
                                   << "123" << 123;
    QTest::newRow("deleting all") << false << "#^"
                                  << ""
                                  << "0" << 0;
    // Typed at the end of "270", refused characters leave the text, and with it the picture, where
    // they were.
    QTest::newRow("letters and dots refused") << false << "a.b"
                                              << ""
                                              << "270" << 270;
    // The 0 replaces the selection and the 7 follows it. The edit rewrites "07" as "7", so the
    // text shown agrees with the value.
    QTest::newRow("leading zero dropped") << false << "#07"
                                          << ""
                                          << "7" << 7;
    QTest::newRow("up arrow in Y") << true << "!"
                                   << ""
                                   << "215" << 215;
    QTest::newRow("up arrow twice") << true << "!!"
                                    << ""
                                    << "216" << 216;
    // Neither key may reach the form as a command or undo the number.
    QTest::newRow("Enter and Escape change nothing") << false << "><"
                                                     << ""
                                                     << "270" << 270;
}

void TFormTest::typing()
{
    QFETCH(bool, inY);
    QFETCH(QString, keys);
    QFETCH(QString, clipboard);
    QFETCH(QString, text);
    QFETCH(int, coordinate);

    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    // In the top-left convention the number in the edit equals x() or y() of the picture, so one
    // column can serve for both comparisons.
    form().CoordsModeGroup->SetItemIndex(0);
    TSpinEdit *edit = inY ? form().YEdit : form().XEdit;
    QLineEdit *editor = edit->Editor();
    editor->setFocus();
    // Puts the cursor at the end and drops any selection. If the text were still selected, the
    // keys of a row without "#" would replace 270 instead of being added to it.
    editor->end(false);
    if (!clipboard.isEmpty())
        QApplication::clipboard()->setText(clipboard);
    QSignalSpy changes(edit, &TSpinEdit::Changed);
    QList<int> values;
    // Records the value at the moment of each signal. The final text couldn't show a value that
    // was announced twice on the way.
    connect(edit, &TSpinEdit::Changed, edit, [&] { values << edit->Value(); });

    for (QChar key : keys) {
        switch (key.unicode()) {
        case u'<': QTest::keyClick(editor, Qt::Key_Home); break;
        case u'>':
            QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClick(editor, Qt::Key_Escape);
            break;
        case u'#': QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier); break;
        case u'^': QTest::keyClick(editor, Qt::Key_Backspace); break;
        case u'!': QTest::keyClick(editor, Qt::Key_Up); break;
        case u'~': QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier); break;
        default: QTest::keyClicks(editor, QString(key)); break;
        }
    }
    QCOMPARE(edit->Text(), text);
    QCOMPARE(inY ? picture->y() : picture->x(), coordinate);
    // One notification per change of value, never two for the same value in a row.
    for (qsizetype i = 1; i < values.size(); ++i)
        QVERIFY(values[i] != values[i - 1]);
    // Rows that change nothing, such as the refused letters, record no values, and back() on an
    // empty list is not allowed. In the other rows the last value announced must be the one the
    // picture ended up with.
    if (!values.isEmpty())
        QCOMPARE(values.back(), coordinate);
}

void TFormTest::stepping()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    form().CoordsModeGroup->SetItemIndex(0);
    QSignalSpy changes(form().YEdit, &TSpinEdit::Changed);
    // From 214 one step up gives 215, and the two steps down after it give 213.
    QTest::mouseClick(form().YEdit->UpButton(), Qt::LeftButton);
    QCOMPARE(picture->y(), 215);
    QTest::mouseClick(form().YEdit->DownButton(), Qt::LeftButton);
    QTest::mouseClick(form().YEdit->DownButton(), Qt::LeftButton);
    QCOMPARE(picture->y(), 213);
    const QPoint middle = form().YEdit->rect().center();
    // One wheel notch is an angle delta of 120, so -120 is one step down, from 213 to 212. The
    // event goes to the inner line edit, where the pointer would be, and must still step the whole
    // control.
    QWheelEvent back(middle, form().YEdit->mapToGlobal(middle), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form().YEdit->Editor(), &back);
    QCOMPARE(picture->y(), 212);
    // A delta of 240 is two notches in a single event and has to count as two steps, from 212 to
    // 214.
    QWheelEvent forward(middle, form().YEdit->mapToGlobal(middle), QPoint(), QPoint(0, 240),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form().YEdit->Editor(), &forward);
    QCOMPARE(picture->y(), 214);
    QCOMPARE(form().YEdit->Text(), QStringLiteral("214"));
    // One click up, two clicks down, one notch back and two forward make 1 + 2 + 1 + 2 = 6. The
    // double notch must therefore signal twice, not once with the sum.
    QCOMPARE(changes.count(), 6); // one per step
}

void TFormTest::placement_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("position");
    // The corner is half the stage minus half the picture, each half rounded down by itself: 640 /
    // 2 - 100 / 2 = 270 and 479 / 2 - 50 / 2 = 239 - 25 = 214.
    QTest::newRow("100x50 on the stage's centre") << QSize(100, 50) << QPoint(270, 214);
    // The order of rounding shows here: 320 - 50 = 270, while (640 - 101) / 2 would give 269.
    QTest::newRow("101x51 at the same place") << QSize(101, 51) << QPoint(270, 214);
    // A picture larger than the stage gets a negative corner, 320 - 500 = -180 and 239 - 400 =
    // -161, so that its middle is what shows.
    QTest::newRow("larger than the stage") << QSize(1000, 800) << QPoint(-180, -161);
}

void TFormTest::placement()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, position);
    TImageControl *picture = fixture->Add(fixture->Image(size.width(), size.height()));
    QVERIFY(picture);
    QCOMPARE(picture->geometry(), QRect(position, size));
    // With the centred origin the rows all come to the same numbers, 320 and 239, for example -180
    // + 500 = 320 for the largest picture.
    QCOMPARE(form().XEdit->Text(), QString::number(position.x() + size.width() / 2));
    QCOMPARE(form().YEdit->Text(), QString::number(position.y() + size.height() / 2));
    QCOMPARE(fixture->chooser->requests.back().title, QStringLiteral("Elija una imagen..."));
}

void TFormTest::changeKeepsCentre()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 100));
    // Moved without a refresh, so the edits still show the old centre. The change below must work
    // from the picture's real place and not from those numbers.
    picture->move(10, 20);
    fixture->chooser->Choose(fixture->Image(51, 31));
    form().ChangePictureClick();
    // The centre of the old picture is 10 + 50 = 60 and 20 + 50 = 70. The new one is 51 x 31, so
    // its corner becomes 60 - 25 = 35 and 70 - 15 = 55.
    QCOMPARE(picture->geometry(), QRect(35, 55, 51, 31));
    QCOMPARE(form().XEdit->Text(), QStringLiteral("60"));
    QCOMPARE(form().YEdit->Text(), QStringLiteral("70"));
    fixture->chooser->Choose(fixture->Image(51, 31));
    form().ChangePictureClick();
    // Changing to another picture of the same size must not drift. The centre is found again as 35
    // + 25 = 60, and the corner as 35.
    QCOMPARE(picture->geometry(), QRect(35, 55, 51, 31));
    QCOMPARE(Interaction().CurrentPicture, picture);
}

void TFormTest::addRemoveStacking()
{
    TImageControl *first = fixture->Add(fixture->Image(100, 50));
    TImageControl *second = fixture->Add(fixture->Image(30, 30, "bmp"));
    QCOMPARE(form().Pictures(), (QList<TImageControl *>{first, second}));
    QCOMPARE(Interaction().CurrentPicture, second);
    QCOMPARE(first->pos(), QPoint(270, 214));
    // The newest lies on top: it gets the stage's middle pixel.
    QCOMPARE(form().GrpPanel->childAt(320, 239), second);

    form().RemovePictureClick();
    // The remove takes the current picture, here the second. The first stays in the list but does
    // not become current in its place.
    QCOMPARE(form().Pictures(), QList<TImageControl *>{first});
    QVERIFY(!Interaction().CurrentPicture);
    // This is the removed picture's centre, 305 + 15 = 320.
    QCOMPARE(form().XEdit->Text(), QStringLiteral("320")); // last numbers stay, greyed
    QVERIFY(!form().CoordGroup->isEnabled());
    QVERIFY(!form().CoordsModeGroup->isEnabled());
}

void TFormTest::cancelChangesNothing()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    // Each command asks the chooser once, so a cancel is queued before each of them.
    fixture->chooser->Cancel();
    form().AddPicBtnClick();
    fixture->chooser->Cancel();
    form().ChangePictureClick();
    QCOMPARE(form().Pictures(), QList<TImageControl *>{picture});
    QCOMPARE(Interaction().CurrentPicture, picture);
    // A cancelled change must leave the picture's size and place alone as well as the list. A
    // cancel is no failure, so no report may appear either.
    QCOMPARE(picture->geometry(), QRect(270, 214, 100, 50));
    QVERIFY(fixture->reports.empty());
}

void TFormTest::enabledStates()
{
    // Columns: labels and check box, edits, the two groups.
    struct Row {
        const char *after;
        bool labels, edits, groups;
    };
    // Compares the controls' own flags with one row of the table and names the step in the failure
    // message. The casts are there because a braced list needs a single element type.
    auto check = [&](const Row &row) {
        for (QWidget *w : {static_cast<QWidget *>(form().XLbl), static_cast<QWidget *>(form().YLbl),
                           static_cast<QWidget *>(form().SnapToEdges)})
            QVERIFY2(OwnEnabled(w) == row.labels, row.after);
        for (QWidget *w : {form().XEdit, form().YEdit})
            QVERIFY2(OwnEnabled(w) == row.edits, row.after);
        for (QWidget *w : {static_cast<QWidget *>(form().CoordGroup),
                           static_cast<QWidget *>(form().CoordsModeGroup)})
            QVERIFY2(OwnEnabled(w) == row.groups, row.after);
    };
    // The edits' own flag is on from the start, but their group is off, so nothing can be typed
    // yet.
    check({"start", false, true, false});
    TImageControl *first = fixture->Add(fixture->Image(100, 50));
    // An add switches on the groups and touches nothing inside them. The edits become usable
    // because their own flag was on, while the labels and the check box stay off.
    check({"the first add", false, true, true});
    QVERIFY(form().XEdit->isEnabled() && !form().SnapToEdges->isEnabled());
    form().RemovePictureClick();
    // A remove switches off the inner controls as well as the groups. That is why the next add,
    // which turns on just the groups, leaves the edits unusable.
    check({"a remove", false, false, false});
    TImageControl *second = fixture->Add(fixture->Image(40, 40));
    check({"an add after a remove", false, false, true});
    QVERIFY(!form().XEdit->isEnabled());
    Q_UNUSED(first);

    // A press while one is current changes only the groups, so remove first.
    form().RemovePictureClick();
    TImageControl *third = fixture->Add(fixture->Image(40, 40));
    Interaction().CurrentPicture = nullptr; // as after a remove of another picture
    // A press that finds no current picture switches on the labels, the check box and the edits
    // along with the groups. Of the steps tested here it is the one that brings the edits back
    // after a remove.
    QTest::mousePress(third, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(third, Qt::LeftButton, {}, QPoint(5, 5));
    check({"a press while none is current", true, true, true});
    QVERIFY(form().SnapToEdges->isEnabled());
    Q_UNUSED(second);
}

void TFormTest::failedAdd_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");

    // The extension chooses the kind of image and the content is read after that, so this file
    // passes the first step and fails in the PNG reader.
    QTest::newRow("damaged PNG")
        << "damaged.png" << QByteArray("not a picture at all")
        << "The file being readed is not a valid \"Portable Network Graphics\" image because it "
           "contains an invalid header. This file may be corruped, try obtaining it again.";
    QTest::newRow("extension no kind claims")
        << "notes.txt" << QByteArray("hello")
        << "El archivo seleccionado no es compatible, no existe, o bien, es una carpeta. (.txt)";
    // A name without a dot has an empty extension, and the message then ends in "(.)".
    QTest::newRow("no extension")
        << "README" << QByteArray("hello")
        << "El archivo seleccionado no es compatible, no existe, o bien, es una carpeta. (.)";
}

void TFormTest::failedAdd()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, text);

    // A good picture is made current first, so that the test can see the failed add leave the
    // list, the current picture and the edits as they were. Its centre is 10 + 50 = 60 and 10 + 25
    // = 35.
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    picture->move(10, 10);
    form().RefreshPositionEdits();
    const QList<TImageControl *> before = form().Pictures();

    QFile file(fixture->dir.filePath(fileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    fixture->chooser->Choose(file.fileName());
    // A real click takes the path the user takes, where the failure has to be caught and reported
    // and must not escape into Qt's event handling.
    QTest::mouseClick(form().AddPicBtn, Qt::LeftButton);

    QCOMPARE(fixture->reports.size(), size_t(1));
    QCOMPARE(fixture->reports[0].text, text);
    QCOMPARE(fixture->reports[0].caption, QStringLiteral("Quillane"));
    QCOMPARE(form().Pictures(), before);
    QCOMPARE(Interaction().CurrentPicture, picture);
    QCOMPARE(form().XEdit->Text(), QStringLiteral("60"));
    QCOMPARE(form().YEdit->Text(), QStringLiteral("35"));
    QCOMPARE(form().GrpPanel->childAt(12, 12), picture); // nothing invisible lies over it
}

void TFormTest::failedChangeKeepsPicture()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    // The extension is a known one but the file doesn't exist, so the failure comes from opening
    // it and not from choosing the kind.
    fixture->chooser->Choose(fixture->dir.filePath(QStringLiteral("missing.png")));
    form().ChangePicture->trigger();
    QCOMPARE(fixture->reports.size(), size_t(1));
    // Only the start of the message is compared, which leaves the part after "Datei " open.
    QVERIFY(fixture->reports[0].text.startsWith(QStringLiteral("Datei ")));
    QCOMPARE(picture->geometry(), QRect(270, 214, 100, 50));
    QCOMPARE(Interaction().CurrentPicture, picture);
}

void TFormTest::openDialogKeepsLastUse()
{
    const QString file = fixture->Image(10, 10);
    // The second argument is the filter the scripted user leaves selected. The add stores it
    // together with the file name.
    fixture->chooser->Choose(file, 2);
    form().AddPicBtnClick();
    fixture->chooser->Cancel();
    form().ChangeBackgroundClick();
    const TFileChooser::Request &request = fixture->chooser->requests.back();
    QCOMPARE(request.title, QStringLiteral("Elija un fondo..."));
    // The background command gets the name and filter left behind by the add, so the two commands
    // share one dialog and its memory. Just the title differs.
    QCOMPARE(request.fileName, file);
    QCOMPARE(request.filterIndex, 2);
    QCOMPARE(form().OpenDialog->FileName, file); // a cancel changes neither
    QCOMPARE(form().OpenDialog->FilterIndex, 2);
    // The chooser gets the filters in Qt's form, a description followed by the patterns in
    // parentheses with spaces between them. They correspond to the one string below, where "|"
    // separates descriptions from patterns and ";" separates the patterns.
    QCOMPARE(request.filters,
             (QStringList{"Imágenes para Maker 2k (*.png, *.bmp, *.xyz) (*.png *.bmp *.xyz)",
                          "Formatos soportados (*.png, *.bmp, *.xyz, *.jp(e)g, *.emf, *.ico) "
                          "(*.png *.bmp *.xyz *.jpg *.jpeg *.emf *.ico)"}));
    QCOMPARE(
        TOpenDialog::Filter,
        QStringLiteral("Imágenes para Maker 2k (*.png, *.bmp, *.xyz)|*.png;*.bmp;*.xyz|Formatos "
                       "soportados (*.png, *.bmp, *.xyz, *.jp(e)g, *.emf, *.ico)|"
                       "*.png;*.bmp;*.xyz;*.jpg;*.jpeg;*.emf;*.ico"));
}

void TFormTest::reportText_data()
{
    QTest::addColumn<std::exception_ptr>("failure");
    QTest::addColumn<QString>("shown");
    // Wraps a message in a stored exception, so that a row can carry a failure of any type without
    // throwing it.
    const auto said = [](const QString &message) {
        return std::make_exception_ptr(EAnyMessage(message));
    };
    // In the rows below, a last character from the space up to "." in ASCII order gets no full
    // stop, and one from "/" upwards gets one. The rows for "." and "/" lie on the two sides of
    // that border. An empty message stays empty.
    QTest::newRow("ends in a letter")
        << said("Bitmap ist ungültig") << QStringLiteral("Bitmap ist ungültig.");
    QTest::newRow("ends in a digit")
        << said("JPEG-Fehler #42") << QStringLiteral("JPEG-Fehler #42.");
    QTest::newRow("ends in a colon") << said("Descripción:") << QStringLiteral("Descripción:.");
    QTest::newRow("ends in a question mark") << said("¿Seguro?") << QStringLiteral("¿Seguro?.");
    QTest::newRow("ends in a full stop") << said("Hecho.") << QStringLiteral("Hecho.");
    QTest::newRow("ends in a parenthesis")
        << said("carpeta. (.txt)") << QStringLiteral("carpeta. (.txt)");
    QTest::newRow("ends in an exclamation mark") << said("¡Ay!") << QStringLiteral("¡Ay!");
    QTest::newRow("ends in a comma") << said("uno,") << QStringLiteral("uno,");
    QTest::newRow("ends in a hyphen") << said("uno-") << QStringLiteral("uno-");
    QTest::newRow("ends in a space") << said("uno ") << QStringLiteral("uno ");
    QTest::newRow("ends in a slash") << said("a/") << QStringLiteral("a/.");
    QTest::newRow("ends in a non-ASCII letter")
        << said("sin memoria ñ") << QStringLiteral("sin memoria ñ.");
    QTest::newRow("empty") << said("") << QStringLiteral("");
    // Every kind of failure the report can show follows the same rule.
    QTest::newRow("the program's own out of memory")
        << std::make_exception_ptr(EOutOfMemory()) << QStringLiteral("Zu wenig Arbeitsspeicher.");
    // std::bad_alloc must read the same as the program's own exception, so that its what() text,
    // which differs between libraries, isn't shown.
    QTest::newRow("memory ran out in a library")
        << std::make_exception_ptr(std::bad_alloc()) << QStringLiteral("Zu wenig Arbeitsspeicher.");
    QTest::newRow("another standard exception")
        << std::make_exception_ptr(std::runtime_error("disco lleno"))
        << QStringLiteral("disco lleno.");
    QTest::newRow("another standard exception ending in a full stop")
        << std::make_exception_ptr(std::runtime_error("disco lleno."))
        << QStringLiteral("disco lleno.");
    // A thrown value that is no exception object carries no message, so the text is empty.
    QTest::newRow("anything else") << std::make_exception_ptr(42) << QString();
    // Rethrowing a null exception_ptr is undefined, so FailureText has to deal with this case
    // before it looks at the failure.
    QTest::newRow("nothing") << std::exception_ptr() << QString();
}

void TFormTest::reportText()
{
    QFETCH(std::exception_ptr, failure);
    QFETCH(QString, shown);
    QCOMPARE(FailureText(failure), shown);
}

void TFormTest::reportBox()
{
    bool after = false;
    // Run calls the function and turns an exception into a report and a false result, so the
    // caller goes on normally. The flag proves that the function was left at the throw.
    const bool ok = TErrorReport::Run([&] {
        throw EInvalidBitmap();
        after = true;
    });
    QVERIFY(!ok);
    QVERIFY(!after);
    QCOMPARE(fixture->reports.size(), size_t(1));
    const TErrorReport::Box &box = fixture->reports[0];
    QCOMPARE(box.caption, QStringLiteral("Quillane"));
    QCOMPARE(box.text, QStringLiteral("Bitmap ist ungültig."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // A function that returns normally gives true and adds no report, which is why the count is
    // still 1 on the next line.
    QVERIFY(TErrorReport::Run([] {}));
    QCOMPARE(fixture->reports.size(), size_t(1));
}

void TFormTest::reportShowsPlainText()
{
    // The real message box: an extension that reads as markup appears as typed.
    TErrorReport::SetPresenter(nullptr);
    QString format, text, caption;
    // Installed before the click, because the box runs its own event loop and click() doesn't
    // return until the box is closed. The texts are copied out here since the box may be gone
    // afterwards. Any other modal window is closed too, so the test then fails on the empty
    // strings and doesn't hang.
    fixture->OnNextModal([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            format = box->textFormat() == Qt::PlainText ? "plain" : "other";
            text = box->text();
            caption = box->windowTitle();
        }
        modal->close();
    });
    // The extension is what follows the last dot, here "<i>". Shown as rich text it would vanish
    // as a tag, and the message would end in "(.)". An empty file is enough, as the extension is
    // refused before any content matters.
    QFile file(fixture->dir.filePath(QStringLiteral("cursiva.<i>")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    fixture->chooser->Choose(file.fileName());
    form().AddPicBtn->click();
    QCOMPARE(format, QStringLiteral("plain"));
    QCOMPARE(text, QStringLiteral("El archivo seleccionado no es compatible, no existe, o bien, "
                                  "es una carpeta. (.<i>)"));
    QCOMPARE(caption, QStringLiteral("Quillane"));
    QVERIFY(form().Pictures().isEmpty());
}

void TFormTest::fileDialogKeepsNoSettings()
{
    // Qt's own dialog, used once to choose a file and once cancelled: it remembers
    // nothing in the (empty) home, where it would keep its history and last folder.
    QVERIFY(TEmptyHome::Current());
    const QString file = fixture->Image(30, 20);
    // From here on Qt's dialog is asked instead of the scripted chooser, so answers queued in
    // fixture->chooser would have no effect in this test.
    form().OpenDialog->SetChooser(std::make_unique<TQtFileChooser>(&form()));
    fixture->OnNextModal([file](QWidget *modal) {
        // "fileNameEdit" is the object name inside Qt's own file dialog. If it isn't found, the
        // dialog is closed and the count of pictures below fails, where otherwise the test would
        // wait for ever.
        auto *name = modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name) {
            modal->close();
            return;
        }
        name->setText(file);
        QTest::keyClick(name, Qt::Key_Return);
    });
    form().AddPicBtn->click();
    QCOMPARE(form().Pictures().size(), qsizetype(1));
    QCOMPARE(form().OpenDialog->FileName, file);
    fixture->OnNextModal([](QWidget *modal) { modal->close(); });
    form().ChangeBackground->trigger();
    QVERIFY(!form().Background->Picture.Graphic());
    // Checked after both uses, since a dialog may save its state when accepted and also when
    // cancelled.
    QCOMPARE(TEmptyHome::Current()->Written(), QStringList());
}

void TFormTest::drawingFailureReportedOnce()
{
    // The registry is static and outlives the window, so the class is taken out again below, or
    // "boom" would stay known to later tests. It has to be there while the file is added, as the
    // extension selects the class.
    TPicture::RegisterFileFormat(QStringLiteral("boom"), QStringLiteral("Falla"),
                                 TFailingGraphic::Class);
    QFile file(fixture->dir.filePath(QStringLiteral("x.boom")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    TImageControl *picture = fixture->Add(file.fileName());
    // Removed as soon as the picture has been loaded and before the next check, because a failing
    // QVERIFY leaves the function at once.
    TPicture::UnregisterGraphicClass(TFailingGraphic::Class);
    QVERIFY(picture);
    QCOMPARE(picture->size(), QSize(20, 10));
    // repaint() draws immediately, unlike update(), which may merge several requests into one. The
    // drawing thus really fails twice before the reports are counted.
    picture->repaint();
    picture->repaint();
    // The report may arrive later through the event loop, so the check is repeated until it holds
    // or the time runs out.
    QTRY_COMPARE(fixture->reports.size(), size_t(1));
    QCOMPARE(fixture->reports[0].text, QStringLiteral("Dibujo fallido."));
    picture->repaint();
    // A second report could also come late, so the event loop gets 20 ms to deliver it before the
    // count is taken again.
    QTest::qWait(20);
    QCOMPARE(fixture->reports.size(), size_t(1));
}

void TFormTest::layoutFollowsClientSize()
{
    TImageControl *picture = fixture->Add(fixture->Image(100, 50));
    picture->move(400, 300);
    form().CoordsModeGroup->SetItemIndex(0);
    form().MakerGroup->Button(0)->click(); // "2k"
    // The window shrinks by 320 x 240, from 657 x 560, and the stage by the same amount, from 640
    // x 479 to 320 x 239. The button and the maker group move with the lower right corner: 528 -
    // 320 = 208, 529 - 240 = 289 and 493 - 240 = 253.
    QCOMPARE(form().size(), QSize(337, 320));
    QCOMPARE(form().GrpPanel->geometry(), QRect(8, 8, 320, 239));
    QCOMPARE(form().Background->geometry(), QRect(0, 0, 320, 239));
    QCOMPARE(form().AddPicBtn->pos(), QPoint(208, 289));
    QCOMPARE(form().MakerGroup->pos(), QPoint(208, 253));
    QVERIFY(form().CoordsModeGroup->isHidden());
    // The small layout hides the origin group and sets it back to the centred origin, since the
    // user could no longer switch it. The X edit follows at once: 400 + 50 = 450.
    QCOMPARE(form().CoordsModeGroup->ItemIndex(), 1);
    QCOMPARE(form().XEdit->Text(), QStringLiteral("450")); // shown again, centred
    // The picture now lies outside the smaller stage and is still not moved, so going back to the
    // large layout finds it where it was.
    QCOMPARE(picture->pos(), QPoint(400, 300));

    form().MakerGroup->Button(1)->click(); // back to "XP"
    // The way back must restore the exact starting bounds. If the shifts were not the same in both
    // directions, the controls would creep a little with each switch.
    QCOMPARE(form().size(), QSize(657, 560));
    QCOMPARE(form().GrpPanel->geometry(), QRect(8, 8, 640, 479));
    QCOMPARE(form().AddPicBtn->geometry(), QRect(528, 529, 120, 24));
    QCOMPARE(form().MakerGroup->geometry(), QRect(528, 493, 120, 31));
    QCOMPARE(form().CoordGroup->geometry(), QRect(8, 493, 182, 60));
    QCOMPARE(form().CoordsModeGroup->geometry(), QRect(196, 493, 135, 60));
    QVERIFY(!form().CoordsModeGroup->isHidden());
    QCOMPARE(picture->pos(), QPoint(400, 300));
}

void TFormTest::backgroundCommands()
{
    fixture->chooser->Choose(fixture->Image(64, 32, "bmp", Qt::blue));
    form().ChangeBackground->trigger();
    QCOMPARE(fixture->chooser->requests.back().title, QStringLiteral("Elija un fondo..."));
    QVERIFY(form().Background->Picture.Graphic());
    // A load shows the background at its own size from the stage's corner.
    QVERIFY(!form().Stretch->isChecked() && !form().Center->isChecked() &&
            form().Show->isChecked());
    // The menu's check marks and the image's own settings are held in two places, so both are
    // compared after the load.
    QVERIFY(!form().Background->Stretch() && !form().Background->Center());
    QCOMPARE(form().Background->DestRect(), QRect(0, 0, 64, 32));

    form().Stretch->trigger();
    QVERIFY(form().Stretch->isChecked());
    QVERIFY(form().Background->Stretch() && form().Background->Proportional());
    // The image keeps its proportions and grows by the smaller of the two factors, 640 / 64 = 10
    // and 479 / 32, which is almost 15. That gives 640 x 320, still placed at the corner because
    // centring is off.
    QCOMPARE(form().Background->DestRect(), QRect(0, 0, 640, 320));
    // Triggering the item flips its check mark. It was on after the load, so this turns it off and
    // hides the background.
    form().Show->trigger();
    QVERIFY(!form().Show->isChecked());
    QVERIFY(form().Background->isHidden());

    // A failed load keeps the image and the settings.
    fixture->chooser->Choose(fixture->dir.filePath(QStringLiteral("missing.bmp")));
    form().ChangeBackground->trigger();
    QCOMPARE(fixture->reports.size(), size_t(1));
    // A successful load would have cleared the first mark and set the second, so finding them
    // unchanged shows that the settings are not touched until the file has been read.
    QVERIFY(form().Stretch->isChecked() && !form().Show->isChecked());
}

QUILLANE_WIDGET_TEST_MAIN(TFormTest)

#include "tst_form.moc"
