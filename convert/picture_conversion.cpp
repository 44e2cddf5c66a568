#include "picture_conversion.h"

#include "graphic.h"

#include <QPainter>

namespace conversion {

QImage RenderAtOwnSize(TGraphic &graphic)
{
    QImage image(graphic.Width(), graphic.Height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (image.isNull())
        return image;
    graphic.SetTransparent(false);
    QPainter painter(&image);
    graphic.Draw(painter, QRect(0, 0, graphic.Width(), graphic.Height()));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace conversion
