#include "quillane_form.h"

#include "coordinates.h"
#include "desktop_integration.h"
#include "error_report.h"
#include "image_control.h"
#include "interaction_state.h"
#include "maker_profiles.h"
#include "open_dialog.h"
#include "radio_group.h"
#include "snapping.h"
#include "spin_edit.h"
#include "window_layout.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace {
const QString PictureDialogTitle = QStringLiteral("Elija una imagen...");
const QString BackgroundDialogTitle = QStringLiteral("Elija un fondo...");

// The layout is measured for Liberation Sans at 11 pixels, the height of "MS Sans Serif"
// 8 pt at 96 dpi, which it stands in for (the package depends on it); the others are
// fallbacks of the same pixel height.
QFont LayoutFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("MS Sans Serif"),
                      QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

// Runs a handler bound to an event; its failure becomes the error report.
template <typename Handler>
auto Guarded(Handler handler)
{
    return [handler](auto &&...) { TErrorReport::Run(handler); };
}

placement::Origin OriginOf(const TRadioGroup *group)
{
    return group->ItemIndex() != 0 ? placement::Origin::Centre : placement::Origin::TopLeft;
}

QAction *MenuItem(QMenu *menu, const QString &caption, bool checked)
{
    QAction *item = menu->addAction(caption);
    if (checked) {
        item->setCheckable(true);
        item->setChecked(true);
    }
    return item;
}

// Popup menus are windows of their own: they take the layout's font explicitly.
QMenu *PopupMenu(QWidget *owner)
{
    auto *menu = new QMenu(owner);
    menu->setFont(LayoutFont());
    return menu;
}

void MakeDefault(QMenu *menu, QAction *item)
{
    menu->setDefaultAction(item);
    QFont bold = menu->font();
    bold.setBold(true);
    item->setFont(bold);
}
} // namespace

TQuillaneForm::TQuillaneForm(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Quillane (Español)"));
    setWindowIcon(ApplicationIcon());
    // A dialog frame: a close button, no minimise or maximise button, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(LayoutFont());

    OpenDialog = new TOpenDialog(this);

    AddPicBtn = new QPushButton(QStringLiteral("Añadir Imagen..."), this);

    CoordGroup = new QGroupBox(QStringLiteral("Coordenadas de la imagen"), this);
    XLbl = new QLabel(QStringLiteral("X ="), CoordGroup);
    YLbl = new QLabel(QStringLiteral("Y ="), CoordGroup);
    SnapToEdges = new QCheckBox(QStringLiteral("Acoplar esquinas al borde"), CoordGroup);
    XEdit = new TSpinEdit(CoordGroup);
    YEdit = new TSpinEdit(CoordGroup);
    // Labels size themselves to their text from their design place, as the layout's do.
    XLbl->setGeometry(8, 19, std::max(16, XLbl->sizeHint().width()), 13);
    YLbl->setGeometry(94, 19, std::max(16, YLbl->sizeHint().width()), 13);
    SnapToEdges->setGeometry(6, 40, 167, 17);
    SnapToEdges->setChecked(true);
    XEdit->setGeometry(29, 16, 60, 21);
    YEdit->setGeometry(115, 16, 60, 21);

    GrpPanel = new QWidget(this);
    QPalette black = GrpPanel->palette();
    black.setColor(QPalette::Window, Qt::black);
    GrpPanel->setPalette(black);
    GrpPanel->setAutoFillBackground(true);
    GrpPanel->setContextMenuPolicy(Qt::CustomContextMenu);

    Background = new TImageControl(GrpPanel);
    Background->SetCenter(true);
    Background->SetProportional(true);
    Background->SetStretch(true);
    Background->SetTransparent(true);
    // The background fills the black panel and nothing else lies beneath it: its drawing
    // over that black is kept, so a drag above it repaints by copying.
    Background->SetCachedOver(QColor(Qt::black));

    // Qt draws every control in the desktop's style by itself; the member stays for the
    // layout's sake and has no behaviour.
    XPManifest = new QObject(this);

    CoordsModeGroup = new TRadioGroup(
        QStringLiteral("Origen de coordenadas"),
        {QStringLiteral("Esq.Sup-Izq (XP-VX)"), QStringLiteral("Centrada (2k-2k3)")}, 1, this);
    CoordsModeGroup->InitItemIndex(1);

    PicturePopup = PopupMenu(this);
    ChangePicture = MenuItem(PicturePopup, QStringLiteral("&Cambiar imagen..."), false);
    RemovePicture = MenuItem(PicturePopup, QStringLiteral("&Quitar imagen"), false);
    MakeDefault(PicturePopup, ChangePicture);

    BackgroundPopup = PopupMenu(this);
    ChangeBackground =
        MenuItem(BackgroundPopup, QStringLiteral("Cambiar Imagen de fondo..."), false);
    N = BackgroundPopup->addSeparator();
    Stretch = MenuItem(BackgroundPopup, QStringLiteral("&Extender fondo"), true);
    Center = MenuItem(BackgroundPopup, QStringLiteral("&Centrar fondo"), true);
    Show = MenuItem(BackgroundPopup, QStringLiteral("Mostrar fondo"), true);
    MakeDefault(BackgroundPopup, ChangeBackground);
    Background->PopupMenu = BackgroundPopup;

    MakerGroup = new TRadioGroup(QStringLiteral("Tipo de Maker"),
                                 {QStringLiteral("2k"), QStringLiteral("XP"), QStringLiteral("VX")},
                                 3, this);
    MakerGroup->InitItemIndex(1);

    // Creation order is stacking order. The tab order follows the layout's table: the
    // button, the coordinate group's check box and edits, then the two radio groups.
    const QList<QWidget *> tabOrder = {AddPicBtn,
                                       SnapToEdges,
                                       XEdit,
                                       YEdit,
                                       CoordsModeGroup->Button(0),
                                       CoordsModeGroup->Button(1),
                                       MakerGroup->Button(0),
                                       MakerGroup->Button(1),
                                       MakerGroup->Button(2)};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    CoordGroup->setEnabled(false);
    XLbl->setEnabled(false);
    YLbl->setEnabled(false);
    SnapToEdges->setEnabled(false);
    CoordsModeGroup->setEnabled(false);

    // Handlers are bound last: nothing above runs any of them.
    connect(AddPicBtn, &QPushButton::clicked, this, Guarded([this] { AddPicBtnClick(); }));
    connect(XEdit, &TSpinEdit::Changed, this, Guarded([this] { XEditChange(); }));
    connect(YEdit, &TSpinEdit::Changed, this, Guarded([this] { XEditChange(); }));
    connect(CoordsModeGroup, &TRadioGroup::Click, this,
            Guarded([this] { CoordsModeGroupClick(); }));
    connect(MakerGroup, &TRadioGroup::Click, this, Guarded([this] { MakerGroupClick(); }));
    connect(ChangePicture, &QAction::triggered, this, Guarded([this] { ChangePictureClick(); }));
    connect(RemovePicture, &QAction::triggered, this, Guarded([this] { RemovePictureClick(); }));
    connect(ChangeBackground, &QAction::triggered, this,
            Guarded([this] { ChangeBackgroundClick(); }));
    for (QAction *item : {Stretch, Center, Show})
        connect(item, &QAction::triggered, this, Guarded([this, item] {
                    // Qt checks a checkable item itself when it is chosen; here only
                    // BGPopupClick writes the check marks, so that is undone first.
                    item->setChecked(!item->isChecked());
                    BGPopupClick(item);
                }));
    Background->OnDblClick = [this](TImageControl *) { BackgroundDblClick(); };
    connect(GrpPanel, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { BackgroundPopup->popup(GrpPanel->mapToGlobal(pos)); });

    WorkArea = [this] {
        const QScreen *display = screen();
        return display ? display->availableGeometry() : QRect();
    };

    setFixedSize(stage::DesignClientSize);
}

void TQuillaneForm::CentreOnScreen()
{
    // Centred on the whole screen, negative results clamped to 0.
    const QScreen *display = screen();
    if (!display)
        return;
    const QRect area = display->geometry();
    const QSize outer = frameGeometry().size();
    centreOnFrame_ = outer == size();
    move(std::max(area.left() + (area.width() - outer.width()) / 2, 0),
         std::max(area.top() + (area.height() - outer.height()) / 2, 0));
}

TQuillaneForm::~TQuillaneForm()
{
    // The pictures die with the window; so does the interaction that concerned them.
    Interaction() = TInteractionState();
}

QList<TImageControl *> TQuillaneForm::Pictures() const
{
    QList<TImageControl *> pictures;
    for (QObject *child : GrpPanel->children())
        if (auto *picture = qobject_cast<TImageControl *>(child); picture && picture != Background)
            pictures << picture;
    return pictures;
}

bool TQuillaneForm::event(QEvent *event)
{
    // A modal window opened during a drag takes the button's release for itself.
    if (event->type() == QEvent::WindowBlocked)
        Interaction().Dragging = false;
    return QWidget::event(event);
}

void TQuillaneForm::moveEvent(QMoveEvent *)
{
    // The window manager frames the window only once it is shown; a move reports that
    // frame, and the window is centred again on its outer size before it is first seen.
    if (centreOnFrame_ && frameGeometry().size() != size())
        CentreOnScreen();
}

void TQuillaneForm::resizeEvent(QResizeEvent *)
{
    ApplyLayout();
}

void TQuillaneForm::ApplyLayout()
{
    const stage::WindowLayout layout = stage::LayoutForClientSize(size());
    GrpPanel->setGeometry(layout.grpPanel);
    Background->setGeometry(0, 0, layout.grpPanel.width(), layout.grpPanel.height());
    CoordGroup->setGeometry(layout.coordGroup);
    CoordsModeGroup->setGeometry(layout.coordsModeGroup);
    MakerGroup->setGeometry(layout.makerGroup);
    AddPicBtn->setGeometry(layout.addPicBtn);
}

// Stage, pictures and coordinates.

void TQuillaneForm::RefreshPositionEdits()
{
    const TImageControl *picture = Interaction().CurrentPicture;
    if (!picture)
        return;
    const QPoint shown = placement::DisplayedCoordinates(picture->geometry(), Background->pos(),
                                                         OriginOf(CoordsModeGroup));
    XEdit->SetText(QString::number(shown.x()));
    YEdit->SetText(QString::number(shown.y()));
}

void TQuillaneForm::XEditChange()
{
    TImageControl *picture = Interaction().CurrentPicture;
    if (!picture)
        return;
    const QPoint position =
        placement::PositionFromCoordinates(QPoint(XEdit->Value(), YEdit->Value()), picture->size(),
                                           Background->pos(), OriginOf(CoordsModeGroup));
    picture->move(position);
}

void TQuillaneForm::CoordsModeGroupClick()
{
    if (Interaction().CurrentPicture)
        RefreshPositionEdits();
}

// Picture commands.

void TQuillaneForm::EnableCoordControls(bool value)
{
    if (!Interaction().CurrentPicture)
        for (QWidget *control : {static_cast<QWidget *>(XLbl), static_cast<QWidget *>(YLbl),
                                 static_cast<QWidget *>(SnapToEdges), static_cast<QWidget *>(XEdit),
                                 static_cast<QWidget *>(YEdit)})
            control->setEnabled(value);
    CoordGroup->setEnabled(value);
    CoordsModeGroup->setEnabled(value);
}

void TQuillaneForm::DisableCoordControls()
{
    EnableCoordControls(false);
}

void TQuillaneForm::LoadPicture(const QString &fileName, const QPoint &point)
{
    TImageControl *picture = Interaction().CurrentPicture;
    picture->Picture.LoadFromFile(fileName);
    const QSize size(picture->Picture.Width(), picture->Picture.Height());
    picture->setGeometry(QRect(placement::CentredOn(point, size, Background->pos()), size));
}

void TQuillaneForm::AddPicBtnClick()
{
    OpenDialog->Title = PictureDialogTitle;
    if (!OpenDialog->Execute())
        return;

    // The new control stays hidden and unreachable until its image has loaded: a failed
    // load takes it away again and leaves everything as it was before the command.
    TInteractionState &state = Interaction();
    const QPointer<TImageControl> previous = state.CurrentPicture;
    auto *picture = new TImageControl(GrpPanel);
    picture->hide();
    picture->resize(105, 105);
    picture->PopupMenu = PicturePopup;
    picture->OnMouseDown = [this](TImageControl *sender, Qt::MouseButton button,
                                  Qt::KeyboardModifiers shift, int x,
                                  int y) { PictureMouseDown(sender, button, shift, x, y); };
    picture->OnMouseUp = [this](TImageControl *sender, Qt::MouseButton button,
                                Qt::KeyboardModifiers shift, int x,
                                int y) { PictureMouseUp(sender, button, shift, x, y); };
    picture->OnMouseMove = [this](TImageControl *sender, Qt::MouseButtons buttons,
                                  Qt::KeyboardModifiers shift, int x,
                                  int y) { PictureMouseMove(sender, buttons, shift, x, y); };
    picture->OnDblClick = [this](TImageControl *sender) { PictureDblClick(sender); };

    state.CurrentPicture = picture;
    try {
        LoadPicture(OpenDialog->FileName,
                    QPoint(Background->width() / 2, Background->height() / 2));
    } catch (...) {
        state.CurrentPicture = previous;
        delete picture;
        throw;
    }
    picture->raise();
    picture->show();
    EnableCoordControls(true);
    RefreshPositionEdits();
}

void TQuillaneForm::ChangePictureClick()
{
    OpenDialog->Title = PictureDialogTitle;
    if (!OpenDialog->Execute())
        return;
    const TImageControl *picture = Interaction().CurrentPicture;
    if (!picture)
        return;
    LoadPicture(OpenDialog->FileName,
                placement::PictureCentre(picture->geometry(), Background->pos()));
    RefreshPositionEdits();
}

void TQuillaneForm::RemovePictureClick()
{
    TInteractionState &state = Interaction();
    delete state.CurrentPicture.data();
    state.CurrentPicture = nullptr;
    DisableCoordControls();
}

// Dragging and snapping.

void TQuillaneForm::PictureMouseDown(TImageControl *sender, Qt::MouseButton, Qt::KeyboardModifiers,
                                     int x, int y)
{
    TInteractionState &state = Interaction();
    if (state.IgnoreNextMouseDown) {
        state.IgnoreNextMouseDown = false;
        return;
    }
    EnableCoordControls(true);
    state.CurrentPicture = sender;
    sender->raise();
    RefreshPositionEdits();
    state.Dragging = true;
    state.DragStart = QPoint(x, y);
}

void TQuillaneForm::PictureMouseMove(TImageControl *sender, Qt::MouseButtons buttons,
                                     Qt::KeyboardModifiers, int x, int y)
{
    TInteractionState &state = Interaction();
    // A move with no button held means the release that ended the drag went elsewhere
    // (to a window opened meanwhile, say): the drag is over.
    if (buttons == Qt::NoButton)
        state.Dragging = false;
    TImageControl *picture = state.CurrentPicture;
    if (!state.Dragging || !picture)
        return;
    // The pointer in the panel's coordinates, whichever picture reported the move.
    const QPoint pointer = sender->pos() + QPoint(x, y);
    const QPoint position =
        placement::DragPosition(pointer, state.DragStart, picture->size(), Background->geometry(),
                                SnapToEdges->isChecked());
    picture->move(position);
    RefreshPositionEdits();
}

void TQuillaneForm::PictureMouseUp(TImageControl *, Qt::MouseButton, Qt::KeyboardModifiers, int,
                                   int)
{
    Interaction().Dragging = false;
}

void TQuillaneForm::PictureDblClick(TImageControl *)
{
    TInteractionState &state = Interaction();
    state.IgnoreNextMouseDown = true;
    try {
        ChangePictureClick();
    } catch (...) {
        // A failed command ends the double-click before its second press, so nothing
        // would clear the flag and the user's next press would be lost.
        state.IgnoreNextMouseDown = false;
        throw;
    }
}

// Background and Maker profile.

void TQuillaneForm::ChangeBackgroundClick()
{
    OpenDialog->Title = BackgroundDialogTitle;
    if (!OpenDialog->Execute())
        return;
    Background->Picture.LoadFromFile(OpenDialog->FileName);
    if (Background->Stretch())
        BGPopupClick(Stretch);
    if (Background->Center())
        BGPopupClick(Center);
    if (Background->isHidden())
        BGPopupClick(Show);
}

void TQuillaneForm::BackgroundDblClick()
{
    ChangeBackgroundClick();
}

void TQuillaneForm::BGPopupClick(QAction *sender)
{
    // The items do not check themselves when chosen; this is their only writer.
    const bool checked = !sender->isChecked();
    sender->setChecked(checked);
    if (sender == Stretch) {
        Background->SetStretch(checked);
        Background->SetProportional(checked);
    } else if (sender == Center) {
        Background->SetCenter(checked);
    } else if (sender == Show) {
        Background->setVisible(checked);
    }
}

void TQuillaneForm::MakerGroupClick()
{
    const auto profile = static_cast<stage::MakerProfile>(MakerGroup->ItemIndex());
    CoordsModeGroup->setVisible(stage::ShowsOriginGroup(profile));
    centreOnFrame_ = false;
    const QRect outer = frameGeometry();
    const QPoint centre = stage::WindowCentre(outer);
    const QSize frame = outer.size() - size();
    // The forced convention comes before the resize: a current picture's edits are
    // rewritten (nested CoordsModeGroupClick) while the stage still has its old size.
    if (!stage::ShowsOriginGroup(profile))
        CoordsModeGroup->SetItemIndex(1);
    // Width, then height, each followed by the layout, whether or not the window system
    // reports the resize at once.
    const QSize client = stage::ClientSize(profile);
    setFixedSize(client.width(), height());
    ApplyLayout();
    setFixedSize(client);
    ApplyLayout();
    const QSize outerSize = size() + frame;
    const QRect workArea = WorkArea ? WorkArea() : QRect();
    // Without a screen there is no work area to keep to: only re-centre.
    move(workArea.isValid() ? stage::PlaceWindow(centre, outerSize, workArea)
                            : centre - QPoint(outerSize.width() / 2, outerSize.height() / 2));
}
