#pragma once

#include "graphic.h"

#include <QImage>

// A Windows bitmap ("bmp"), and the base of the palette kinds.
//
// Loading reads a BMP file: core, info, OS/2 2.x and V2-V5 headers; 1, 2, 4, 8, 16, 24
// and 32 bits per pixel; RLE8, RLE4 and bit fields; bottom-up and top-down rows. An empty
// stream loads as a 0 x 0 image. Failures: EReadError "Stream-Lesefehler" when the file
// is shorter than its headers and pixels need, EInvalidBitmap "Bitmap ist ungültig"
// without the "BM" signature or for an unknown header, depth or compression,
// EImageTooLarge beyond ImageLimits and Messages::FileTooLarge
// for run-length data past ImageLimits::MaxFileBytes; the image is then unchanged.
//
// Drawn scaled to the rectangle (nearest pixel). With Transparent set, every pixel of
// the key colour (the bottom-left pixel's, white for one bit per pixel) is left
// undrawn, wherever it lies; the keyed copy is built once and kept for later paints.
class TBitmap : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TBitmap)
public:
    void LoadFromStream(TStream &stream) override;
    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    void Draw(QPainter &painter, const QRect &rect) override;

    // The pixels: Format_Indexed8 with its colour table for palette images, otherwise
    // a 32-bit format.
    const QImage &Image() const { return image_; }
    void SetImage(QImage image, int bitsPerPixel = 32);
    int BitsPerPixel() const { return bitsPerPixel_; }

protected:
    // What Draw paints: image_ as 32-bit pixels, keyed when Transparent is set. Rebuilt
    // only when image_ or the flag changed since the last call.
    const QImage &DrawingImage();

    QImage image_;
    int bitsPerPixel_ = 32;

private:
    QImage drawing_;
    qint64 drawingKey_ = 0;
    bool drawingKeyed_ = false;
};
