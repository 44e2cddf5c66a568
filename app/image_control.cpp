#include "image_control.h"

#include "destination_rect.h"
#include "error_report.h"
#include "exception.h"
#include "graphic.h"
#include "icon.h"
#include "metafile.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

TImageControl::TImageControl(QWidget *parent) : QWidget(parent)
{
    // Right presses and releases must reach this control itself; its menu opens on the
    // release, and a context menu must never travel on to the stage's own menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setMouseTracking(true);
    Picture.OnChange = [this] { PictureChanged(); };
}

void TImageControl::SetStretch(bool value)
{
    if (stretch_ == value)
        return;
    stretch_ = value;
    SettingsChanged();
}

void TImageControl::SetProportional(bool value)
{
    if (proportional_ == value)
        return;
    proportional_ = value;
    SettingsChanged();
}

void TImageControl::SetCenter(bool value)
{
    if (center_ == value)
        return;
    center_ = value;
    SettingsChanged();
}

void TImageControl::SetTransparent(bool value)
{
    if (transparent_ == value)
        return;
    transparent_ = value;
    SettingsChanged();
}

QRect TImageControl::DestRect() const
{
    const TGraphic *graphic = Picture.Graphic();
    if (!graphic)
        return QRect();
    const QSize image(graphic->Width(), graphic->Height());
    if (stretch_ && !proportional_)
        return rect();
    return stage::DestinationRect(image, size(), {stretch_, center_});
}

void TImageControl::SetCachedOver(std::optional<QColor> beneath)
{
    cachedOver_ = beneath;
    SettingsChanged();
}

void TImageControl::PictureChanged()
{
    failedGraphic_ = nullptr;
    SettingsChanged();
}

void TImageControl::SettingsChanged()
{
    // The transparency request is renewed whenever the image or its placement changes.
    // Icons and metafiles are not asked: they draw with their own transparency.
    if (TGraphic *graphic = Picture.Graphic(); graphic &&
                                               !graphic->ClassType().InheritsFrom(TIcon::Class) &&
                                               !graphic->ClassType().InheritsFrom(TMetafile::Class))
        graphic->SetTransparent(transparent_);
    cache_ = QImage();
    beneath_ = QImage();
    UpdateOpacity();
    update();
}

void TImageControl::UpdateOpacity()
{
    // An opaque image that covers the whole control lets Qt skip painting what lies
    // beneath it, which is what keeps a drag step cheap.
    const TGraphic *graphic = Picture.Graphic();
    const bool drawn = graphic && !graphic->Empty();
    // A cache covers the whole control with the colour beneath where the image is not.
    const bool opaque =
        drawn && (cachedOver_ || (graphic != failedGraphic_ && !graphic->GetTransparent() &&
                                  DestRect().contains(rect())));
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}

void TImageControl::resizeEvent(QResizeEvent *)
{
    cache_ = QImage();
    beneath_ = QImage();
    UpdateOpacity();
}

void TImageControl::paintEvent(QPaintEvent *event)
{
    TGraphic *graphic = Picture.Graphic();
    if (!graphic || graphic->Empty() || size().isEmpty())
        return;
    QPainter painter(this);
    if (!cachedOver_) {
        const auto *metafile = dynamic_cast<const TMetafile *>(graphic);
        const qreal ratio = devicePixelRatioF();
        const bool overBeneath =
            metafile && metafile->ReadsDestination() &&
            int64_t(width()) * height() * ratio * ratio <= TMetafile::MaxKeptPixels;
        if (!overBeneath || !PaintOverBeneath(painter, event->rect(), graphic))
            DrawGraphic(painter, graphic);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    if (cache_.isNull() || cache_.devicePixelRatio() != ratio) {
        // Premultiplied ARGB is the format the raster engine copies fastest; the cache
        // has the screen's pixels, so copying it never scales.
        cache_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        if (cache_.isNull()) {
            // No memory for the cache: painted straight, as without one.
            painter.fillRect(rect(), *cachedOver_);
            DrawGraphic(painter, graphic);
            return;
        }
        cache_.setDevicePixelRatio(ratio);
        cache_.fill(*cachedOver_);
        QPainter onCache(&cache_);
        DrawGraphic(onCache, graphic);
    }
    const QRectF area = event->rect();
    painter.drawImage(area, cache_, QRectF(area.topLeft() * ratio, area.size() * ratio));
}

bool TImageControl::PaintOverBeneath(QPainter &painter, const QRect &area, TGraphic *graphic)
{
    // Comparing what lies beneath costs a copy and a comparison of the control's pixels,
    // far less than playing a metafile that may spend a whole work budget; a dragged
    // picture passing above leaves it unchanged.
    const qreal ratio = devicePixelRatioF();
    QImage beneath(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    if (beneath.isNull())
        return false;
    beneath.setDevicePixelRatio(ratio);
    RenderBeneath(beneath);
    if (cache_.isNull() || beneath != beneath_) {
        cache_ = beneath.copy();
        if (cache_.isNull())
            return false;
        QPainter onCache(&cache_);
        DrawGraphic(onCache, graphic);
        onCache.end();
        beneath_ = std::move(beneath);
    }
    // The cache holds what lies beneath too: it replaces what the painter holds.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(area), cache_,
                      QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
    return true;
}

void TImageControl::RenderBeneath(QImage &target) const
{
    QWidget *parent = parentWidget();
    target.fill(parent ? parent->palette().color(parent->backgroundRole()) : QColor(Qt::black));
    if (!parent)
        return;
    const QRect own = geometry();
    parent->render(&target, QPoint(), QRegion(own), QWidget::DrawWindowBackground);
    // Children are listed bottom to top: those before this one lie beneath it.
    for (QObject *child : parent->children()) {
        if (child == this)
            break;
        auto *sibling = qobject_cast<QWidget *>(child);
        if (!sibling || sibling->isWindow() || sibling->isHidden())
            continue;
        const QRect overlap = sibling->geometry() & own;
        if (overlap.isEmpty())
            continue;
        sibling->render(&target, overlap.topLeft() - own.topLeft(),
                        QRegion(overlap.translated(-sibling->pos())), QWidget::DrawChildren);
    }
}

void TImageControl::DrawGraphic(QPainter &painter, TGraphic *graphic)
{
    QString failure;
    bool failed = false;
    try {
        graphic->Draw(painter, DestRect());
    } catch (...) {
        failed = true;
        failure = FailureText(std::current_exception());
    }
    // What the graphic painted before failing stays, and later paints draw it again
    // (an image whose decoding failed shows what was decoded). Only the first failure
    // is reported, after the paint: a modal box inside a paint event would re-enter
    // painting. The control no longer counts as opaque, so what lies beneath shows
    // where the image painted nothing.
    if (!failed || graphic == failedGraphic_)
        return;
    failedGraphic_ = graphic;
    UpdateOpacity();
    if (!cachedOver_)
        update();
    QTimer::singleShot(0, this, [failure] { TErrorReport::Show(failure); });
}

void TImageControl::Press(QMouseEvent *event)
{
    if (OnMouseDown) {
        const QPoint p = event->position().toPoint();
        TErrorReport::Run(
            [&] { OnMouseDown(this, event->button(), event->modifiers(), p.x(), p.y()); });
    }
}

void TImageControl::mousePressEvent(QMouseEvent *event)
{
    Press(event);
}

void TImageControl::mouseMoveEvent(QMouseEvent *event)
{
    if (OnMouseMove) {
        const QPoint p = event->position().toPoint();
        TErrorReport::Run(
            [&] { OnMouseMove(this, event->buttons(), event->modifiers(), p.x(), p.y()); });
    }
}

void TImageControl::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    // The handler may destroy this control (through a nested command); keep watch.
    QPointer<TImageControl> self(this);
    if (OnMouseUp)
        TErrorReport::Run(
            [&] { OnMouseUp(this, event->button(), event->modifiers(), p.x(), p.y()); });
    if (self && event->button() == Qt::RightButton && PopupMenu && rect().contains(p))
        PopupMenu->popup(event->globalPosition().toPoint());
}

void TImageControl::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers a double-click in place of the second press.
    QPointer<TImageControl> self(this);
    if (event->button() == Qt::LeftButton && OnDblClick) {
        // A failed command ends the double-click: its second press is not delivered.
        if (!TErrorReport::Run([&] { OnDblClick(this); }))
            return;
    }
    if (self)
        Press(event);
}

void TImageControl::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}
