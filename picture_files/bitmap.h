#pragma once

#include "graphic.h"

#include <QImage>

// A Windows bitmap ("bmp"), and the base of the palette kinds. Drawn scaled to the
// rectangle; with Transparent set, every pixel of the key colour (the bottom-left
// pixel's, white for one bit per pixel) is left undrawn.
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
    QImage image_;
    int bitsPerPixel_ = 32;
};
