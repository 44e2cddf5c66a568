#pragma once

#include "exception.h"
#include "graphic.h"

#include <QByteArray>
#include <QImage>

// A fatal error of libjpeg: "JPEG-Fehler #%d" with the library's message number.
QUILLANE_EXCEPTION(EJPEG, EInvalidGraphic, Messages::JpegError)

// A JPEG image ("jpeg", "jpg") decoded with libjpeg(-turbo).
//
// Loading refuses a file past ImageLimits::MaxFileBytes (EFileTooLarge)
// before reading it, then reads the headers only (size from the
// frame header) and keeps the file's bytes; a header error raises EJPEG, a size beyond
// ImageLimits EImageTooLarge. The pixels are decoded at the
// first Draw and kept; the library's warnings (data ending early, for one) raise nothing.
// Decoding is bounded by the picture's size: the scans it may read (all together at
// most 2^25 blocks) and libjpeg's memory (4 bytes a pixel plus 16 MiB); past either it
// fails with the library's message number.
//
// Drawing: scaled to the rectangle, always opaque whatever Transparent was set to
// (GetTransparent reports the setting). A fatal error in the image data makes that first
// Draw raise EJPEG after painting what was decoded (rows not reached are black); every
// later Draw paints the same without raising. A caller painting inside a paint event
// must therefore catch around Draw and report the exception after the event, not
// retry: the next paint will not raise again.
class TJPEGImage : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TJPEGImage)
public:
    void LoadFromStream(TStream &stream) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Draw(QPainter &painter, const QRect &rect) override;

    // The size is the file's: any change raises EInvalidGraphicOperation
    // "Problema al cargar el archivo JPEG".
    void SetWidth(int width);
    void SetHeight(int height);

    // Decodes now if Draw has not yet; raises as the first Draw would, once.
    void Decode();
    // Format_RGB32 after decoding; null before.
    const QImage &Image() const { return image_; }

private:
    QByteArray data_;
    QImage image_;
    int width_ = 0;
    int height_ = 0;
    bool decoded_ = false;
};
