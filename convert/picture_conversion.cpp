#include "picture_conversion.h"

#include "graphic.h"
#include "image_memory.h"

#include <QPainter>

namespace conversion {

QImage RenderAtOwnSize(TGraphic &graphic)
{
    QImage image = CheckedImage(
        QImage(graphic.Width(), graphic.Height(), QImage::Format_ARGB32_Premultiplied));
    image.fill(Qt::transparent);
    graphic.SetTransparent(false);
    QPainter painter(&image);
    graphic.Draw(painter, QRect(0, 0, graphic.Width(), graphic.Height()));
    painter.end();
    // In place: a second canvas would double what the largest picture costs.
    image.convertTo(QImage::Format_ARGB32);
    return CheckedImage(std::move(image));
}

} // namespace conversion
