#pragma once

#include <QImage>

#include <cstdint>

// A new image for a reader to decode into, uninitialised. Large images get memory the
// kernel may back with huge pages: on these machines writing to fresh memory costs
// more than decoding, a page fault per 4 KiB, and huge pages cut that many times over.
// Returns a null image when the memory cannot be had; callers check ImageLimits first.
QImage NewImage(int width, int height, QImage::Format format);

// `image`, or EOutOfMemory when it is null because its memory could not be had: a
// failed allocation must never flow on as an empty picture.
QImage CheckedImage(QImage image);

// Pixels NewImage has handed out in this process, for tests that count what a load
// decoded.
int64_t NewImagePixels();

// Creates the threads of Qt's shared pool now and keeps them for the process's life.
// Qt 6.4 splits large image conversions, scalings and fills over that pool and waits for
// every piece; a thread it fails to create later, when memory runs short, takes its
// piece with it and the caller waits for ever. With the threads made at start-up and
// never expiring, the pool never creates another. False when they could not be made
// (memory is already short): the caller reports that and stops.
bool KeepImageThreads();
