#pragma once

#include "graphic.h"

#include <QImage>

// A Windows icon ("ico"): drawn at its own size at the rectangle's top-left corner,
// never scaled, with its mask. Always transparent; setting Transparent is ignored.
class TIcon : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TIcon)
public:
    void LoadFromStream(TStream &stream) override;
    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    void Draw(QPainter &painter, const QRect &rect) override;
    bool GetTransparent() const override { return true; }
    void SetTransparent(bool) override {}

private:
    QImage image_;
};
