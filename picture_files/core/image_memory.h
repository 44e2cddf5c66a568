#pragma once

#include <QImage>

// A new image for a reader to decode into, uninitialised. Large images get memory the
// kernel may back with huge pages: on these machines writing to fresh memory costs
// more than decoding, a page fault per 4 KiB, and huge pages cut that many times over.
// Returns a null image when the memory cannot be had; callers check ImageLimits first.
QImage NewImage(int width, int height, QImage::Format format);
