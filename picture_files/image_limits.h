#pragma once

#include <cstdint>

// The largest picture any reader decodes: 64 Mi pixels, 256 MiB as 32-bit pixels
// (8192 x 8192, or 65535 x 1024). Larger than any stage or screen the Maker knows by
// two orders of magnitude, yet small enough that the decoded copy and the drawing copy
// fit in memory together. Every reader calls CheckDecodedSize before it allocates;
// a larger announcement raises EInvalidGraphic with Messages::ImageTooLarge and leaves
// nothing allocated.
namespace ImageLimits {
inline constexpr int64_t MaxPixels = int64_t(64) << 20;

void CheckDecodedSize(int64_t width, int64_t height);
} // namespace ImageLimits
