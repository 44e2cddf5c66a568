/*
 * Reads the rest of a stream as one PNG, decodes it with Qt and paints the result scaled into a
 * rectangle.
 */
#include "png_object.h"

#include "exception.h"
#include "messages.h"
#include "stream.h"

#include <QPainter>

QUILLANE_DEFINE_GRAPHIC_CLASS(TPNGObject, nullptr)

void TPNGObject::LoadFromStream(TStream &stream)
{
    // Interim reader through Qt's PNG support.
    const int64_t size = stream.Size() - stream.Position();
    // A position past the end gives a negative size, which is clamped to zero.
    QByteArray data(std::max<int64_t>(size, 0), Qt::Uninitialized);
    stream.ReadBuffer(data.data(), data.size());
    if (!data.startsWith("\x89PNG\r\n\x1a\n"))
        throw EInvalidGraphic(Messages::PNGInvalidHeader);
    QImage image;
    if (!image.loadFromData(data, "PNG"))
        throw EInvalidGraphic(Messages::PNGUnexpectedEnd);
    // Set only after decoding has succeeded, so a load that throws leaves the earlier image in
    // place.
    image_ = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void TPNGObject::Draw(QPainter &painter, const QRect &rect)
{
    painter.drawImage(rect, image_);
}
