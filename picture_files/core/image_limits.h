#pragma once

#include <cstdint>

// What any picture file may cost, checked by every reader before it allocates.
namespace ImageLimits {

// The largest picture any reader decodes: 64 Mi pixels, 256 MiB as 32-bit pixels
// (8192 x 8192, or 65535 x 1024). Larger than any stage or screen the Maker knows by
// two orders of magnitude, yet small enough that the decoded copy and the drawing copy
// fit in memory together. A larger announcement raises EImageTooLarge with
// Messages::ImageTooLarge and leaves nothing allocated.
inline constexpr int64_t MaxPixels = int64_t(64) << 20;

// The longest file a reader takes into memory whole (PNG and JPEG files, an icon's image,
// metafiles) or decodes byte by byte (run-length BMP data): 48 MiB. Larger than what
// sane encoders write for a picture within MaxPixels, read and checked in well under a
// second, and small enough that the file held whole plus a decoder's own working memory
// stay within the 64 MiB that loading may cost beyond the pixels. A larger file raises
// EFileTooLarge (Messages::FileTooLarge) before anything is read.
inline constexpr int64_t MaxFileBytes = int64_t(48) << 20;

void CheckDecodedSize(int64_t width, int64_t height);
void CheckFileSize(int64_t bytes);

} // namespace ImageLimits
