#pragma once

#include "graphic.h"

#include <QImage>

// A Windows icon ("ico").
//
// Loading picks, of the file's images, the one nearest to 32 x 32 (sum of the width and
// height differences), and of those the one with the most colours; it reads it whether
// it is a device-independent bitmap with an AND mask or an embedded PNG. Failures:
// EInvalidIcon "Ungültiges Symbol" for a type field other than 0 or 1 or an empty
// directory, EReadError "Stream-Lesefehler" when the file is shorter than its
// directory or the chosen image needs, and the bitmap or PNG messages for a damaged
// image, EFileTooLarge for a PNG image past
// ImageLimits::MaxFileBytes (it is read whole; a bitmap is read from the file in place);
// the icon is then unchanged. An image of size 0 reports the system's icon size, 32 x 32.
//
// Drawn at its own size at the rectangle's top-left corner, never scaled; masked pixels
// (or, for 32-bit images with alpha, their alpha) show what lies beneath. Always
// transparent; setting Transparent is ignored.
class TIcon : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TIcon)
public:
    static constexpr int SystemIconSize = 32;

    void LoadFromStream(TStream &stream) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Draw(QPainter &painter, const QRect &rect) override;
    bool GetTransparent() const override { return true; }
    void SetTransparent(bool) override {}

    // ARGB32 premultiplied; null for an image of size 0.
    const QImage &Image() const { return image_; }

private:
    QImage image_;
    int width_ = 0;
    int height_ = 0;
};
