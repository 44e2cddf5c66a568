// The WIC decoder's portable part as a host drives it: the file read from a stream in
// pieces (their size taken from the input's length) that tells its length rightly,
// wrongly or not at all; the header probed alone; then rectangles of pixels copied out
// with strides and buffer sizes around the right ones, each result checked against the
// rule and every copied byte against the picture, and nothing written outside the rows.
#include "xyz_wic_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace XyzWic;

bool Known(int32_t result)
{
    for (const int32_t known : {Result::BadHeader, Result::BadImage, Result::StreamRead,
                                Result::SizeOutOfRange, Result::OutOfMemory})
        if (result == known)
            return true;
    return false;
}

// A small generator seeded from the input, for the copies' arguments.
struct TDraw {
    uint64_t state;
    uint32_t Next(uint32_t below)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return below ? uint32_t(state % below) : 0;
    }
};

void CheckCopy(const QImage &picture, TDraw &draw)
{
    const int width = picture.width();
    const int height = picture.height();
    TRect rect{int32_t(draw.Next(uint32_t(width) + 2)) - 1,
               int32_t(draw.Next(uint32_t(height) + 2)) - 1,
               int32_t(draw.Next(uint32_t(width) + 2)), int32_t(draw.Next(uint32_t(height) + 2))};
    const bool whole = draw.Next(4) == 0;
    if (whole)
        rect = {0, 0, width, height};
    const uint32_t stride = uint32_t(std::max(0, rect.width + int(draw.Next(4)) - 1));
    const uint64_t needed =
        rect.height > 0 ? uint64_t(stride) * uint64_t(rect.height - 1) + uint64_t(rect.width) : 0;
    const uint32_t size = uint32_t(std::max<int64_t>(0, int64_t(needed) + draw.Next(3) - 1));
    constexpr uint8_t Untouched = 0xa5;
    std::vector<uint8_t> buffer(size_t(size) + 8, Untouched);
    const int32_t result =
        CopyPixels(picture, whole ? nullptr : &rect, stride, size, buffer.data());

    const bool inside = rect.x >= 0 && rect.y >= 0 && rect.width >= 0 && rect.height >= 0 &&
                        rect.x + rect.width <= width && rect.y + rect.height <= height;
    int32_t expected = Result::Ok;
    if (!inside)
        expected = Result::InvalidArgument;
    else if (rect.width > 0 && rect.height > 0 && stride < uint32_t(rect.width))
        expected = Result::InvalidArgument;
    else if (rect.width > 0 && rect.height > 0 && needed > size)
        expected = Result::InsufficientBuffer;
    if (result != expected)
        std::abort();
    for (size_t at = 0; at < buffer.size(); ++at) {
        const size_t row = stride ? at / stride : 0;
        const size_t column = stride ? at % stride : 0;
        const bool pixel = result == Result::Ok && stride &&
                           row < size_t(std::max(rect.height, 0)) &&
                           column < size_t(std::max(rect.width, 0));
        const uint8_t wanted =
            pixel ? picture.constScanLine(rect.y + int(row))[rect.x + int(column)] : Untouched;
        if (buffer[at] != wanted)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int64_t piece = 1 + int64_t(size % 4099);
    int64_t given = 0;
    const TRead read = [&](char *into, int64_t count) -> int64_t {
        const int64_t n = std::min({count, piece, int64_t(size) - given});
        if (n > 0)
            std::memcpy(into, data + given, size_t(n));
        given += n;
        return n;
    };
    const int64_t told = size % 3 == 0 ? -1 : size % 3 == 1 ? int64_t(size) : int64_t(size) / 2;
    const TLoaded loaded = Load(read, told);
    given = 0;
    const int32_t probed = Probe(read);
    if (given > 8)
        std::abort();
    if (loaded.result != Result::Ok) {
        // Refused with the program's message; a header the probe takes may still fail, and
        // one it refuses as too large is refused as such before anything else is read.
        if (!Known(loaded.result) || !loaded.picture.isNull() || loaded.message.isEmpty() ||
            (probed == Result::SizeOutOfRange && loaded.result != probed))
            std::abort();
        return 0;
    }
    if (probed != Result::Ok || !loaded.message.isEmpty() ||
        loaded.picture.format() != QImage::Format_Indexed8 || loaded.picture.isNull() ||
        loaded.picture.colorCount() != 256)
        std::abort();

    uint64_t seed = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        seed = (seed ^ data[i]) * 1099511628211ull;
    TDraw draw{seed | 1};
    for (int copy = 0; copy < 4; ++copy)
        CheckCopy(loaded.picture, draw);
    return 0;
}
