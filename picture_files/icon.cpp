/*
 * Refuses every stream it is given as an invalid icon, and paints the held image without scaling.
 */
#include "icon.h"

#include "exception.h"
#include "messages.h"
#include "stream.h"

#include <QPainter>

QUILLANE_DEFINE_GRAPHIC_CLASS(TIcon, nullptr)

void TIcon::LoadFromStream(TStream &)
{
    throw EInvalidGraphic(Messages::InvalidIcon);
}

void TIcon::Draw(QPainter &painter, const QRect &rect)
{
    painter.drawImage(rect.topLeft(), image_);
}
