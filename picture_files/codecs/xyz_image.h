#pragma once

#include "bitmap.h"
#include "exception.h"
#include "zlib_streams.h"

// The XYZ codec's failures, each with its fixed English message (messages.h).
QUILLANE_EXCEPTION(EXYZHeaderError, Exception, Messages::XYZHeader)
QUILLANE_EXCEPTION(EXYZPaletteError, Exception, Messages::XYZPalette)
QUILLANE_EXCEPTION(EXYZFileSizeError, Exception, Messages::XYZFileSize)
QUILLANE_EXCEPTION(EXYZWriteError, Exception, Messages::XYZWrite)

// The Maker's 256-colour image ("xyz"): "XYZ1", width and height as little-endian 16-bit
// numbers, then one zlib stream holding a palette of 256 RGB triples and one index byte
// per pixel, rows top down, no padding. Nothing follows the stream.
//
// After a successful read, Image() is Format_Indexed8 with the file's 256 colours (all
// opaque) and BitsPerPixel() is 8; an image of width or height 0 is empty. A failed read
// raises and leaves the image as it was. A header announcing more than
// ImageLimits::MaxPixels raises EImageTooLarge before anything
// is mapped. Pixels of a large image are committed only as the decompressed data fill
// them, so a header announcing up to the limit over a short stream fails with its message
// at the cost of the data actually present; when even the address space cannot be had,
// ENoRoomForImage, an EOutOfMemory (Messages::ImageTooLarge). The drawing copy (4 bytes a pixel) is
// made at the first Draw, so it too is held to the limit; without memory for it, Draw
// raises EOutOfMemory.
//
// Drawn opaque, the whole image scaled into the rectangle; GetTransparent is always
// true, whatever was set (an image control must not count on it covering the control).
class TXYZImage : public TBitmap {
    QUILLANE_GRAPHIC_CLASS(TXYZImage)
public:
    using CompressionLevel = TCompressionStream::Level;

    // Reads one XYZ image from the stream's position to its end. Raises EXYZHeaderError,
    // EXYZPaletteError, EXYZFileSizeError, ECompressionError, EDecompressionError,
    // EImageTooLarge (past the pixel limit), EOutOfMemory.
    void LoadFromStream(TStream &stream) override;

    // Writes the image as an XYZ file at the stream's position, compressed at
    // GetCompressionLevel(). An 8-bit indexed image is written index for index with its
    // colour table as the palette (missing entries black); any other image is first
    // reduced to 256 colours (exactly, when it has no more). Raises EXYZWriteError when
    // the image is wider or taller than 65535 (nothing written) or the destination
    // refuses the header, EWriteError when it refuses compressed data.
    void SaveToStream(TStream &stream);

    void Draw(QPainter &painter, const QRect &rect) override;
    bool GetTransparent() const override { return true; }

    CompressionLevel GetCompressionLevel() const { return compressionLevel_; }
    void SetCompressionLevel(CompressionLevel level) { compressionLevel_ = level; }

private:
    CompressionLevel compressionLevel_ = CompressionLevel::None;
    // 32-bit copy of image_ for drawing, rebuilt whenever image_ changes.
    QImage drawCache_;
    qint64 drawCacheKey_ = 0;
};
