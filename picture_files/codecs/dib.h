#pragma once

#include "record_reader.h"

#include <QImage>

#include <cstdint>
#include <functional>

class TStream;

// A decoded device-independent bitmap. `image` is Format_Indexed8 with a colour table
// of 2^bpp entries for 1, 2, 4 and 8 bits per pixel and run-length data; otherwise
// Format_ARGB32 with the alpha bytes as the file has them (0xff where the format has no
// alpha bits) for icons, Format_RGB32 (opaque) for BMP files. A zero width or height
// yields a null image.
struct TDibImage {
    QImage image;
    int bitsPerPixel = 0;
    bool alphaUsed = false; // 32-bit pixels whose alpha bytes are not all zero
    QImage andMask;         // icons only: Format_Mono, 1 where the pixel is transparent
};

// The one decoder of Windows device-independent bitmaps, for BMP files, icon images and
// the bitmaps inside metafiles: core, info, OS/2 2.x and V2-V5 headers; 1, 2, 4, 8, 16,
// 24 and 32 bits per pixel; RLE8, RLE4 and bit fields; bottom-up and top-down rows.
//
// Limits, all checked before the image is allocated: at most ImageLimits::MaxPixels
// pixels; uncompressed rows must all be present; run-length data, read a block at a time,
// at most ImageLimits::MaxFileBytes long. Run-length positions are clamped at the row's end and
// below the last row, so no data can move them past the image, however long they run.
class TDibDecoder {
public:
    // How a metafile's bitmap names its colours.
    enum Usage : uint32_t { RgbColors = 0, PaletteIndices = 1, NoColorTable = 2 };

    // BMP files and icons. The stream stands at the info header; `pixelOffset` is the
    // absolute stream position of the pixels as a file header names it, or -1 when they
    // follow the colour table (icons). In icon mode the header's height covers the colour
    // image and its AND mask, and the mask is read too; otherwise (a BMP file) the pixels
    // come out opaque, converted as they are read. Raises EReadError
    // "Stream-Lesefehler" when the stream ends before what the header needs,
    // EInvalidBitmap "Bitmap ist ungültig" for an unknown header, depth or compression,
    // Messages::ImageTooLarge past ImageLimits and Messages::FileTooLarge for run-length
    // data past ImageLimits::MaxFileBytes.
    static TDibImage Read(TStream &stream, int64_t pixelOffset, bool icon);

    // Metafiles: `info` holds the header and colour table, `bits` the pixels. The result
    // is Format_RGB32, or Format_ARGB32 with keepAlpha (32-bit bit fields without an alpha
    // mask then take the free high byte for alpha). A header or bits that do not fit
    // their range, or a bitmap past the limit, raise ERecordMalformed; a well-formed bitmap
    // this decoder does not draw (JPEG or PNG inside, palette indices with nothing to
    // index) yields a null image. With checkOnly the ranges are validated and a null image
    // is returned without allocating. `admit`, when given, is asked once the bitmap has
    // proved one this decoder would decode, with its pixel count, just before any is
    // allocated; refused, the result is a null image. With PaletteIndices the colour
    // table's 16-bit entries index `palette` (an index past it is black).
    static QImage Decode(const TRecordReader &info, const TRecordReader &bits, uint32_t usage,
                         bool keepAlpha, bool checkOnly,
                         const std::function<bool(int64_t pixels)> &admit = {},
                         const QList<QRgb> *palette = nullptr);

    // Whether the rows are stored bottom-up, so that source rectangles of device-independent
    // transfers count their y from the last row.
    static bool BottomUp(const TRecordReader &info);

    // For a packed DIB (header, table and bits in one range): where the bits start.
    static uint64_t BitsOffset(const TRecordReader &packed, uint32_t usage);
};
