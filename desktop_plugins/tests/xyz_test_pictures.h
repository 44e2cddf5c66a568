#pragma once

#include "xyz_file.h"

#include <QByteArray>
#include <QImage>
#include <QList>

// Pictures the desktop-plugin tests feed their hosts, built with the program's own codec.
namespace XyzTestPictures {

// A picture of `width` x `height` whose every pixel names its own palette entry.
inline QImage IndexedPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_Indexed8);
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.append(qRgb(i, 255 - i, (i * 7) & 0xff));
    image.setColorTable(palette);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, uint((x + 3 * y) % 256));
    return image;
}

// That picture as the codec writes it.
inline QByteArray Picture(int width, int height)
{
    return XyzFile::Encode(IndexedPicture(width, height));
}

// An XYZ header announcing `width` x `height`, without the data.
inline QByteArray Header(int width, int height)
{
    const char bytes[4] = {char(width & 0xff), char(width >> 8), char(height & 0xff),
                           char(height >> 8)};
    return QByteArray("XYZ1") + QByteArray(bytes, 4);
}

} // namespace XyzTestPictures
