#include "image_memory.h"

#include "platform.h"

namespace {

void release(void *memory)
{
    Platform::FreeHugeAligned(memory);
}

} // namespace

QImage NewImage(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = ((qsizetype(width) * depth + 31) / 32) * 4;
    const size_t size = size_t(bytesPerLine) * size_t(height);
    if (size < 2 * Platform::HugePage)
        return QImage(width, height, format);
    const size_t rounded =
        (size + Platform::HugePage - 1) / Platform::HugePage * Platform::HugePage;
    void *memory = Platform::AllocateHugeAligned(rounded);
    if (!memory)
        return QImage();
    return QImage(static_cast<uchar *>(memory), width, height, bytesPerLine, format, release,
                  memory);
}
