#pragma once

#include "graphic.h"

#include <QByteArray>

// A Windows metafile with the placeable header, or an enhanced metafile, whichever the
// content is (the extension, "wmf" or "emf", does not decide). LoadFromStream reads at
// most MaxFileSize bytes, recognises the kind, takes the size from the header and checks
// every record against the file; anything it cannot accept raises EInvalidGraphic
// "Metadatei ist ungültig" and leaves the image to be discarded.
//
// Draw plays the records into the rectangle with its right and bottom edges moved in by
// one pixel, painting only what the records paint. Always transparent; setting
// Transparent is ignored.
class TMetafile : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TMetafile)
public:
    static constexpr int64_t MaxFileSize = int64_t(64) << 20;

    TMetafile();
    ~TMetafile() override;

    void LoadFromStream(TStream &stream) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Draw(QPainter &painter, const QRect &rect) override;
    bool GetTransparent() const override { return true; }
    void SetTransparent(bool) override {}

    bool Enhanced() const { return enhanced_; }

private:
    struct THeaders;

    int width_ = 0;
    int height_ = 0;
    bool enhanced_ = false;
    QByteArray data_;
    std::unique_ptr<THeaders> headers_;
};
