#pragma once

#include "graphic.h"

#include <QImage>

// A PNG image ("png"): drawn scaled to the rectangle with its own transparency.
class TPNGObject : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TPNGObject)
public:
    void LoadFromStream(TStream &stream) override;
    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    void Draw(QPainter &painter, const QRect &rect) override;
    bool GetTransparent() const override { return image_.hasAlphaChannel(); }

private:
    QImage image_;
};
