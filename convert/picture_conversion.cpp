#include "picture_conversion.h"

#include "bitmap.h"
#include "graphic.h"

#include <QHash>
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

QImage ToIndexed(TGraphic &graphic, int *colours)
{
    if (auto *bitmap = dynamic_cast<TBitmap *>(&graphic);
        bitmap && bitmap->Image().format() == QImage::Format_Indexed8) {
        QImage indexed = bitmap->Image();
        *colours = static_cast<int>(indexed.colorTable().size());
        return indexed;
    }

    // Composite over black: the converter keeps what the stage would show.
    QImage rgb(graphic.Width(), graphic.Height(), QImage::Format_RGB32);
    rgb.fill(Qt::black);
    if (!rgb.isNull()) {
        QPainter painter(&rgb);
        painter.drawImage(0, 0, RenderAtOwnSize(graphic));
    }

    QImage indexed(rgb.size(), QImage::Format_Indexed8);
    QList<QRgb> table;
    QHash<QRgb, uchar> index;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        uchar *out = indexed.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = in[x] | 0xff000000u;
            auto it = index.constFind(c);
            if (it == index.constEnd()) {
                if (table.size() == 256) {
                    // Count them all, so the message can say how many there are.
                    QHash<QRgb, bool> all;
                    for (int yy = 0; yy < rgb.height(); ++yy) {
                        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(yy));
                        for (int xx = 0; xx < rgb.width(); ++xx)
                            all.insert(line[xx] | 0xff000000u, true);
                    }
                    *colours = static_cast<int>(all.size());
                    return QImage();
                }
                it = index.insert(c, static_cast<uchar>(table.size()));
                table.append(c);
            }
            out[x] = *it;
        }
    }
    indexed.setColorTable(table);
    *colours = static_cast<int>(table.size());
    return indexed;
}

} // namespace conversion
