#pragma once

#include "graphic.h"
#include "metafile_canvas.h"

#include <QByteArray>
#include <QImage>

// A Windows metafile with the placeable header, or an enhanced metafile, whichever the
// content is (the extension, "wmf" or "emf", does not decide). LoadFromStream refuses a
// file past ImageLimits::MaxFileBytes with Messages::FileTooLarge before reading it, and
// a frame past ImageLimits::MaxPixels with Messages::ImageTooLarge; it recognises the
// kind, takes the size from the header and checks every record against the file;
// anything else it cannot accept raises EInvalidMetafile "Metadatei ist ungültig". A
// failure leaves the image to be discarded. With TLoadOptions::metafileSizing chosen, the
// size is that one instead (the frame or box may then be larger than MaxSide or the pixel
// limit allow at the file's own resolution); a chosen size past them raises
// EImageTooLarge. Playing always stretches the whole picture onto the rectangle, so the
// chosen size is only where it is drawn.
//
// Draw plays the records into the rectangle with its right and bottom edges moved in by
// one pixel, painting only what the records paint. Playing a large metafile takes tens of
// milliseconds, too long for every step of a drag, so the played picture is kept for the
// last rectangle size and laid over the painter; metafiles whose transfers combine with
// what lies beneath (ReadsDestination), and painters that scale or rotate, are played
// afresh each time: only the caller knows whether what lies beneath has changed.
// Always transparent; setting Transparent is ignored.
class TMetafile : public TGraphic {
    QUILLANE_GRAPHIC_CLASS(TMetafile)
public:
    // Larger rectangles are played straight onto the painter, never kept.
    static constexpr int64_t MaxKeptPixels = int64_t(4096) * 4096;

    TMetafile();
    ~TMetafile() override;

    void LoadFromStream(TStream &stream) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Draw(QPainter &painter, const QRect &rect) override;
    bool GetTransparent() const override { return true; }
    void SetTransparent(bool) override {}

    bool Enhanced() const { return enhanced_; }
    // Whether some transfer (an inversion, a masked blit) or the mix mode of its pens and
    // brushes (XOR and the like) combines with the painter's pixels, so that what the
    // picture shows depends on what it is drawn over.
    bool ReadsDestination() const { return readsDestination_; }
    // How many times the records have been played, for tests that count repaints.
    int64_t PlayCount() const { return plays_; }
    // The work the last playing charged to its budget, and whether it spent it all (and so
    // stopped early); for tests that bound what a file may cost.
    struct TPlayWork {
        int64_t charged = 0;
        bool exhausted = false;
        // Why it stopped early, and the CPU time the playing took.
        TWorkBudget::TStop stop = TWorkBudget::TStop::None;
        int64_t cpuNanoseconds = 0;
    };
    TPlayWork LastPlayWork() const { return lastWork_; }
    int64_t LastWork() const { return lastWork_.charged; }

private:
    struct THeaders;
    void Play(QPainter &painter, const QRect &rect);

    int width_ = 0;
    int height_ = 0;
    bool enhanced_ = false;
    bool readsDestination_ = false;
    QByteArray data_;
    TPlayWork lastWork_;
    int64_t plays_ = 0;
    QImage played_; // the last playing, for rectangles of its size
    std::unique_ptr<THeaders> headers_;
};
