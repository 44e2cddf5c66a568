#include "image_memory.h"

#include "exception.h"
#include "platform.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

std::atomic<int64_t> newImagePixels{0};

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
    QImage image;
    if (size < 2 * Platform::HugePage) {
        image = QImage(width, height, format);
    } else {
        const size_t rounded =
            (size + Platform::HugePage - 1) / Platform::HugePage * Platform::HugePage;
        void *memory = Platform::AllocateHugeAligned(rounded);
        if (!memory)
            return QImage();
        image = QImage(static_cast<uchar *>(memory), width, height, bytesPerLine, format, release,
                       memory);
    }
    if (!image.isNull())
        newImagePixels += int64_t(width) * height;
    return image;
}

QImage CheckedImage(QImage image)
{
    if (image.isNull())
        throw EOutOfMemory();
    return image;
}

int64_t NewImagePixels()
{
    return newImagePixels;
}

bool KeepImageThreads()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int count = std::max(1, pool->maxThreadCount());
    // Each task holds its thread until all have started, so that `count` distinct threads
    // are made. Shared, since a task the pool lost may never run, or run after we gave up.
    struct TGate {
        QSemaphore started;
        QSemaphore release;
    };
    const auto gate = std::make_shared<TGate>();
    for (int i = 0; i < count; ++i)
        pool->start([gate] {
            gate->started.release();
            gate->release.acquire();
        });
    // Only a thread that could not be created keeps this waiting: a minute is a hang.
    const bool all = gate->started.tryAcquire(count, 60000);
    gate->release.release(count);
    return all;
}
