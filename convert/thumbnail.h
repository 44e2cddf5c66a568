#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Thumbnails for file managers: `quillane-convert --thumbnail SIZE INPUT OUTPUT.png`, the
// command the desktop's thumbnailer entry runs for XYZ files.
namespace thumbnail {

// The size of a w x h picture's thumbnail: the longer side becomes `size`, the other
// keeps the proportion (rounded to nearest, at least 1). A picture no larger than `size`
// keeps its own size. `size` is at least 1; w and h are at least 1.
QSize FittedSize(int width, int height, int size);

// The picture smoothly scaled to FittedSize; returned as it is when that is its own size.
QImage Scaled(const QImage &picture, int size);

// Reads INPUT (an XYZ file by its signature whatever its name, any other kind by its
// extension), renders it as a picture control shows it, scales it and writes OUTPUT as a
// PNG built whole in memory, then written into OUTPUT itself (WriteInPlace): file
// managers read it through the file they opened before calling. Runs without a Qt
// application, so nothing is created in the temporary folder and nothing read from a
// desktop session: metafiles, whose text needs the desktop's fonts, are refused
// (ENoMetafileThumbnail). Raises Exception with the window's message otherwise.
void Write(const QString &input, int size, const QString &output);

} // namespace thumbnail
