#pragma once

#include "picture.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

// The image control used for the background and for every picture: it holds one
// TPicture and draws its graphic into the destination rectangle of its settings (own
// size at 0, 0 with Stretch and Center off; see stage::DestinationRect otherwise).
// Mouse input is forwarded to the On* callbacks in the control's own pixels, in the
// order the window's handlers rely on: a left double-click gives OnDblClick and then
// OnMouseDown for its second press; a right click released over the control opens
// PopupMenu after OnMouseUp has returned. Every callback runs inside the error report,
// so none lets an exception out; the same holds for drawing, whose failure is reported
// once per image, after the paint, while later paints still draw what the image can.
class TImageControl : public QWidget {
    Q_OBJECT
public:
    explicit TImageControl(QWidget *parent = nullptr);

    TPicture Picture;

    bool Stretch() const { return stretch_; }
    void SetStretch(bool value);
    bool Proportional() const { return proportional_; }
    void SetProportional(bool value);
    bool Center() const { return center_; }
    void SetCenter(bool value);
    // The transparency asked of every image this control loads.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);

    // Where the graphic is drawn, in the control's own pixels.
    QRect DestRect() const;

    // For a control that lies over a plain colour and fills it (the background on the
    // black stage): the graphic is drawn once over that colour into a cached image of
    // the control's size, which every paint then copies. The cache is rebuilt only when
    // the image, a setting or the control's size changes, so repaints under a dragged
    // picture cost a copy whatever the image's size or kind. Unset (the default), the
    // graphic draws itself at every paint, except a metafile that reads what lies beneath
    // it (TMetafile::ReadsDestination), which may cost a whole work budget per playing:
    // it is played over a copy of what the parent and the siblings below show under the
    // control, and played again only when that copy differs from the last one.
    void SetCachedOver(std::optional<QColor> beneath);

    QMenu *PopupMenu = nullptr;

    using MouseButtonHandler = std::function<void(TImageControl *sender, Qt::MouseButton button,
                                                  Qt::KeyboardModifiers shift, int x, int y)>;
    // `buttons` are those held during the move: none when the pointer merely passes.
    using MouseMoveHandler = std::function<void(TImageControl *sender, Qt::MouseButtons buttons,
                                                Qt::KeyboardModifiers shift, int x, int y)>;
    MouseButtonHandler OnMouseDown;
    MouseButtonHandler OnMouseUp;
    MouseMoveHandler OnMouseMove;
    std::function<void(TImageControl *sender)> OnDblClick;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void PictureChanged();
    void SettingsChanged();
    void UpdateOpacity();
    void Press(QMouseEvent *event);
    // Draws the graphic; its first failure is reported after the paint.
    void DrawGraphic(QPainter &painter, TGraphic *graphic);
    // Paints `area` from the graphic played over what lies beneath; false when there is
    // no memory for that, and the graphic must be drawn straight.
    bool PaintOverBeneath(QPainter &painter, const QRect &area, TGraphic *graphic);
    // What the parent and the siblings below this control paint under it.
    void RenderBeneath(QImage &target) const;

    bool stretch_ = false;
    bool proportional_ = false;
    bool center_ = false;
    bool transparent_ = false;
    // The graphic whose drawing failed: reported once, no longer counted as opaque.
    const TGraphic *failedGraphic_ = nullptr;
    std::optional<QColor> cachedOver_;
    QImage cache_;   // null when it must be rebuilt
    QImage beneath_; // what cache_ was played over, for a graphic that reads it
};
