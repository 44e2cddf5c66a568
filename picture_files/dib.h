#pragma once

#include <QImage>

#include <cstdint>

class TStream;

// Reader of Windows device-independent bitmaps, shared by the bitmap and icon kinds.
//
// The stream stands at the info header (core, info, OS/2 2.x, V2-V5). `pixelOffset` is
// the absolute stream position of the pixels as a file header names it, or -1 when
// they follow the colour table directly (icons). In icon mode the header's height
// covers the colour image and its AND mask, and the mask is read too.
//
// Result: Format_Indexed8 with a colour table of 2^bpp entries for 1/2/4/8 bits per
// pixel and RLE; Format_ARGB32 otherwise, the alpha byte as the file has it (0xff
// where the format has no alpha bits). A zero width or height yields a null image.
// Raises EReadError "Stream-Lesefehler" when the stream ends before what the header
// needs, EInvalidGraphic "Bitmap ist ungültig" for an unknown header, depth or
// compression, and Messages::ImageTooLarge past ImageLimits, all before allocating.
struct TDibImage {
    QImage image;
    int bitsPerPixel = 0;
    bool alphaUsed = false; // 32-bit pixels whose alpha bytes are not all zero
    QImage andMask;         // icons only: Format_Mono, 1 where the pixel is transparent
};

TDibImage ReadDib(TStream &stream, int64_t pixelOffset, bool icon);
