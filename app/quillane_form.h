#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class TImageControl;
class TOpenDialog;
class TRadioGroup;
class TSpinEdit;

// The main window: the stage (GrpPanel with Background and the pictures on it), the
// coordinate edits, the origin and Maker groups and the add button, at 657 x 560 with a
// fixed frame. Creating it runs no handler. It owns every control and every picture;
// the pictures are GrpPanel's children other than Background, in stacking order, and
// CurrentPicture, Dragging, DragStart and IgnoreNextMouseDown live in Interaction().
// Each handler bound to an event runs inside TErrorReport::Run; called directly (as
// tests do) a handler lets its failure out to the caller.
class TQuillaneForm : public QWidget {
    Q_OBJECT
public:
    explicit TQuillaneForm(QWidget *parent = nullptr);
    ~TQuillaneForm() override;

    TOpenDialog *OpenDialog;
    QPushButton *AddPicBtn;
    QGroupBox *CoordGroup;
    QLabel *XLbl;
    QLabel *YLbl;
    QWidget *GrpPanel;
    TImageControl *Background;
    QObject *XPManifest;
    QCheckBox *SnapToEdges;
    TRadioGroup *CoordsModeGroup;
    QMenu *PicturePopup;
    QAction *RemovePicture;
    TSpinEdit *XEdit;
    TSpinEdit *YEdit;
    QMenu *BackgroundPopup;
    QAction *Stretch;
    QAction *Center;
    QAction *Show;
    QAction *ChangeBackground;
    QAction *N;
    TRadioGroup *MakerGroup;
    QAction *ChangePicture;

    void ChangeBackgroundClick();
    void BackgroundDblClick();
    void RefreshPositionEdits();
    void EnableCoordControls(bool value);
    void DisableCoordControls();
    void LoadPicture(const QString &fileName, const QPoint &point);
    void AddPicBtnClick();
    void ChangePictureClick();
    void PictureDblClick(TImageControl *sender);
    void PictureMouseDown(TImageControl *sender, Qt::MouseButton button,
                          Qt::KeyboardModifiers shift, int x, int y);
    void PictureMouseUp(TImageControl *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                        int x, int y);
    void PictureMouseMove(TImageControl *sender, Qt::MouseButtons buttons,
                          Qt::KeyboardModifiers shift, int x, int y);
    void XEditChange();
    void CoordsModeGroupClick();
    void RemovePictureClick();
    void BGPopupClick(QAction *sender);
    void MakerGroupClick();

    // Places the window in the middle of its screen, as at start.
    void CentreOnScreen();

    // The work area (screen pixels) a profile change keeps the window on, read at each
    // change: by default the available geometry of the screen the window is on. Tests
    // put their own in its place.
    std::function<QRect()> WorkArea;

    // The pictures on the stage, lowest first.
    QList<TImageControl *> Pictures() const;

protected:
    bool event(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Puts every anchored control where the layout rule places it for the client size.
    void ApplyLayout();

    // Set while the window was centred without knowing its frame; the first move that
    // reveals the frame centres it again.
    bool centreOnFrame_ = false;
};
