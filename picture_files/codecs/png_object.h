#pragma once

#include "exception.h"
#include "graphic.h"

#include <QByteArray>
#include <QImage>

// The PNG kind's failures, one class per message of Messages::PNG*.
QUILLANE_DECLARE_EXCEPTION(EPNGError, EInvalidGraphic)
QUILLANE_DECLARE_EXCEPTION(EPNGInvalidFileHeader, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGUnexpectedEnd, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGIHDRNotFirst, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGInvalidIHDR, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGSizeExceeds, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGUnknownCompression, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGUnknownInterlace, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGUnknownCriticalChunk, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGInvalidCRC, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGMissingMultipleIDAT, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGZLIBError, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGInvalidPalette, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGNoImageData, EPNGError)
QUILLANE_DECLARE_EXCEPTION(EPNGOutMemory, EPNGError)

// How a PNG image covers what lies beneath it.
enum class TPNGTransparency {
    Opaque,  // no alpha channel, no transparency chunk
    Keyed,   // pixels of one colour left undrawn
    Blended, // each pixel blended in proportion to its alpha
};

// A decoded PNG: premultiplied ARGB32 pixels in which the transparency mode is already
// applied (keyed pixels are fully transparent), or RGB32 for opaque images.
struct TPNGDecoded {
    QImage image;
    TPNGTransparency transparency = TPNGTransparency::Opaque;
    // A palette image with a transparency chunk names an entry its palette lacks (in a
    // pixel or as the key); those pixels are black and drawing reports it.
    bool missingPaletteEntry = false;
    // Palette images only (null otherwise): the file's indices, one byte a pixel, with
    // the palette as colour table (unpremultiplied, alpha from the transparency chunk).
    // Indices may point past the table where the file does. The converter keeps a
    // palette's order with it; drawing never uses it.
    QImage indices;
};

// Decodes a whole PNG file held in memory. Raises the EPNG* failure its defect names
// (checked chunk by chunk before any pixel memory is allocated), and EInvalidGraphic
// Messages::ImageTooLarge beyond ImageLimits.
TPNGDecoded DecodePng(const QByteArray &file);
// The same, for readers that only want the pixels (icons): ARGB32 premultiplied.
QImage DecodePngImage(const QByteArray &file);

// A PNG image ("png"). Loading reads the file whole, so a file past
// ImageLimits::MaxFileBytes is refused first (EInvalidGraphic Messages::FileTooLarge).
// Drawn scaled to the rectangle (nearest pixel) with its own
// transparency, blended over what lies beneath; the Transparent setting is stored but
// GetTransparent reports whether the image has transparency of its own (blended or
// keyed). Drawing raises EPNGError "There is no such palette entry." once, at the first
// paint after loading such an image, and draws it (with black there) from then on.
class TPNGObject : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TPNGObject)
public:
    void LoadFromStream(TStream &stream) override;
    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    void Draw(QPainter &painter, const QRect &rect) override;
    bool GetTransparent() const override { return transparency_ != TPNGTransparency::Opaque; }

    TPNGTransparency Transparency() const { return transparency_; }
    const QImage &Image() const { return image_; }
    // The file's palette indices (TPNGDecoded::indices); null unless a palette image.
    const QImage &PaletteIndices() const { return indices_; }

private:
    QImage image_;
    QImage indices_;
    TPNGTransparency transparency_ = TPNGTransparency::Opaque;
    bool pendingPaletteError_ = false;
};
