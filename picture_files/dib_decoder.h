#pragma once

#include "metafile_reader.h"

#include <QImage>

// Device-independent bitmaps as metafile records carry them: a BITMAPINFO (core or
// info header of 40 bytes or more, then masks and colour table) and the pixel bits,
// uncompressed, bit fields or run-length encoded, 1 to 32 bits per pixel.
//
// Limits, checked before anything is allocated: at most MaxSide pixels a side and
// MaxPixels pixels in all, so one bitmap costs at most 64 MiB of ARGB pixels.
// A header or bits that do not fit their range raise ERecordMalformed; a well-formed
// bitmap that this decoder does not draw (JPEG or PNG inside, palette indices with
// nothing to index) yields a null image.
class TDibDecoder {
public:
    static constexpr int MaxSide = 16384;
    static constexpr int64_t MaxPixels = int64_t(4096) * 4096;

    enum Usage : uint32_t { RgbColors = 0, PaletteIndices = 1, NoColorTable = 2 };

    // `info` holds the header and colour table, `bits` the pixels. With checkOnly the
    // ranges are validated and a null image is returned.
    static QImage Decode(const TRecordReader &info, const TRecordReader &bits, uint32_t usage,
                         bool keepAlpha, bool checkOnly);

    // Whether the rows are stored bottom-up, so that source rectangles of device-independent
    // transfers count their y from the last row.
    static bool BottomUp(const TRecordReader &info);

    // For a packed DIB (header, table and bits in one range): where the bits start.
    static uint64_t BitsOffset(const TRecordReader &packed, uint32_t usage);
};
