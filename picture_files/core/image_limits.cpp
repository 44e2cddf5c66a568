/*
 * Guards that throw before a reader allocates.
 */
#include "image_limits.h"

#include "exception.h"
#include "messages.h"

void ImageLimits::CheckDecodedSize(int64_t width, int64_t height)
{
    // Dividing avoids overflowing width * height: at height 65535 the widest accepted is 1024.
    if (width < 0 || height < 0 || (height != 0 && width > MaxPixels / height))
        throw EImageTooLarge(width, height);
}

void ImageLimits::CheckFileSize(int64_t bytes)
{
    if (bytes > MaxFileBytes)
        throw EFileTooLarge(bytes, MaxFileBytes);
}
