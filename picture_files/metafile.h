#pragma once

#include "graphic.h"

// A Windows metafile ("wmf", placeable) or enhanced metafile ("emf"), played into the
// rectangle. Always transparent; setting Transparent is ignored.
class TMetafile : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TMetafile)
public:
    void LoadFromStream(TStream &stream) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Draw(QPainter &painter, const QRect &rect) override;
    bool GetTransparent() const override { return true; }
    void SetTransparent(bool) override {}

private:
    int width_ = 0;
    int height_ = 0;
};
