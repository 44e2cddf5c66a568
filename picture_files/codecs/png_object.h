#pragma once

#include "exception.h"
#include "graphic.h"

#include <QByteArray>
#include <QImage>

// The PNG kind's failures, one class per message of Messages::PNG*; EPNGZLIBError
// takes zlib's description of its error.
QUILLANE_EXCEPTION_KIND(EPNGError, EInvalidGraphic)
QUILLANE_EXCEPTION(EPNGInvalidFileHeader, EPNGError, Messages::PNGInvalidHeader)
QUILLANE_EXCEPTION(EPNGUnexpectedEnd, EPNGError, Messages::PNGUnexpectedEnd)
QUILLANE_EXCEPTION(EPNGIHDRNotFirst, EPNGError, Messages::PNGIHDRNotFirst)
QUILLANE_EXCEPTION(EPNGInvalidIHDR, EPNGError, Messages::PNGInvalidIHDR)
QUILLANE_EXCEPTION(EPNGSizeExceeds, EPNGError, Messages::PNGSizeExceeded)
QUILLANE_EXCEPTION(EPNGUnknownCompression, EPNGError, Messages::PNGUnknownCompression)
QUILLANE_EXCEPTION(EPNGUnknownInterlace, EPNGError, Messages::PNGUnknownInterlace)
QUILLANE_EXCEPTION(EPNGUnknownCriticalChunk, EPNGError, Messages::PNGUnknownCritical)
QUILLANE_EXCEPTION(EPNGInvalidCRC, EPNGError, Messages::PNGInvalidCRC)
QUILLANE_EXCEPTION(EPNGMissingMultipleIDAT, EPNGError, Messages::PNGMissingParts)
QUILLANE_EXCEPTION(EPNGZLIBError, EPNGError, Messages::PNGZlibError)
QUILLANE_EXCEPTION(EPNGInvalidPalette, EPNGError, Messages::PNGInvalidPalette)
QUILLANE_EXCEPTION(EPNGNoImageData, EPNGError, Messages::PNGNoImageData)
QUILLANE_EXCEPTION(EPNGOutMemory, EPNGError, Messages::PNGOutOfMemory)
QUILLANE_EXCEPTION(EPNGNoSuchPaletteEntry, EPNGError, Messages::PNGNoSuchPaletteEntry)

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
// (checked chunk by chunk before any pixel memory is allocated), and EImageTooLarge
// beyond ImageLimits.
// `withIndices` also fills TPNGDecoded::indices for palette images.
TPNGDecoded DecodePng(const QByteArray &file, bool withIndices = false);
// The same, for readers that only want the pixels (icons): ARGB32 premultiplied.
QImage DecodePngImage(const QByteArray &file);

// A PNG image ("png"). Loading reads the file whole, so a file past
// ImageLimits::MaxFileBytes is refused first (EFileTooLarge).
// Drawn scaled to the rectangle (nearest pixel) with its own
// transparency, blended over what lies beneath; the Transparent setting is stored but
// GetTransparent reports whether the image has transparency of its own (blended or
// keyed). Drawing raises EPNGNoSuchPaletteEntry "There is no such palette entry." once, at the
// first paint after loading such an image, and draws it (with black there) from then on.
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
    // The file's palette indices (TPNGDecoded::indices); null unless a palette image
    // was loaded with TLoadOptions::keepPaletteIndices.
    const QImage &PaletteIndices() const { return indices_; }

private:
    QImage image_;
    QImage indices_;
    TPNGTransparency transparency_ = TPNGTransparency::Opaque;
    bool pendingPaletteError_ = false;
};
