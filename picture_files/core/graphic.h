#pragma once

#include <QRect>

#include <memory>

class QPainter;
class TGraphic;
class TStream;

// A kind of image, as the registry knows it: a name, the kind it derives from, and
// how to create an empty image of it.
struct TGraphicClass {
    const char *name;
    const TGraphicClass *parent;
    std::unique_ptr<TGraphic> (*create)();

    bool InheritsFrom(const TGraphicClass &other) const;
};

// The size a metafile is drawn at when its caller chooses it (the converter does; the
// window keeps each file's own size). Both are worked out from the picture's physical
// size: an enhanced metafile's frame, a placeable header's box over its units per inch.
struct TMetafileSizing {
    int dpi = 0;  // that many pixels an inch, rounded; 0 for none
    QSize within; // the largest size of the picture's proportions within it; empty for none

    bool Chosen() const { return dpi > 0 || !within.isEmpty(); }
};

// What a caller asks of one load, beyond the pixels every kind reads.
struct TLoadOptions {
    // Palette PNGs also keep their file's indices (TPNGObject::PaletteIndices), a byte a
    // pixel the window never draws from; the converter keeps a palette's order with them.
    bool keepPaletteIndices = false;
    // Metafiles only; other kinds keep their pixels' size.
    TMetafileSizing metafileSizing;
};

// An image of one kind. Sizes are pixels. Draw paints into a rectangle given in the
// painter's coordinates; how the image fills it (scaled, at its own size, played) and
// what stays transparent is the kind's own rule. Every operation may raise an
// Exception; a failed LoadFromStream leaves an image the caller must discard.
// Draw may raise too, once per image (a JPEG whose data fail at their first decoding,
// a PNG naming a palette entry it lacks): it has painted what it could by then, so a
// paint handler catches around Draw, finishes the paint and reports the exception
// after the event (a queued call); the image's next Draw does not raise again.
class TGraphic {
public:
    virtual ~TGraphic() = default;

    virtual const TGraphicClass &ClassType() const = 0;
    virtual void LoadFromStream(TStream &stream) = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void Draw(QPainter &painter, const QRect &rect) = 0;

    // What an image control asks for; each kind decides what it reports and honours.
    virtual bool GetTransparent() const { return transparent_; }
    virtual void SetTransparent(bool value) { transparent_ = value; }

    bool Empty() const { return Width() == 0 || Height() == 0; }

    // Applies to the next LoadFromStream of this image.
    void SetLoadOptions(const TLoadOptions &options) { loadOptions_ = options; }

protected:
    bool transparent_ = false;
    TLoadOptions loadOptions_;
};

// Defines ClassType() and the class record for a kind: `TFoo::Class`.
#define QUILLANE_GRAPHIC_CLASS(Name)                                                               \
public:                                                                                            \
    static const TGraphicClass Class;                                                              \
    const TGraphicClass &ClassType() const override                                                \
    {                                                                                              \
        return Class;                                                                              \
    }

#define QUILLANE_DEFINE_GRAPHIC_CLASS(Name, Parent)                                                \
    const TGraphicClass Name::Class = {                                                            \
        #Name, Parent, []() -> std::unique_ptr<TGraphic> { return std::make_unique<Name>(); }};
