/*
 * Loads a WMF or EMF file whole into memory and plays it on demand. Loading reads the header,
 * settles the size, checks the records and only then keeps the bytes and headers, without which
 * drawing does nothing. A drawing either plays the records straight onto the painter or plays them
 * into a transparent image, which later drawings of the same size and pixel ratio reuse. Both ways
 * go through Play, which counts the playing and notes its cost.
 */
#include "metafile.h"

#include "emf_player.h"
#include "exception.h"
#include "image_limits.h"
#include "messages.h"
#include "metafile_device.h"
#include "stream.h"
#include "wmf_player.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

QUILLANE_DEFINE_GRAPHIC_CLASS(TMetafile, nullptr)

struct TMetafile::THeaders {
    TEmfPlayer::THeader emf;
    TWmfPlayer::THeader wmf;
};

namespace {

// The size `sizing` gives a picture of this physical size, rounded; raises EImageTooLarge
// past MaxSide or the pixel limit, as any other size past them is refused.
QSize SizedSize(const TMetafileSizing &sizing, QSizeF inches, int maxSide)
{
    double width = 0, height = 0;
    // A resolution takes precedence over a box: 2 inches at 96 dpi give 192 pixels. Without one, a
    // picture of 6 by 2 inches within 300 by 200 takes the smaller of the scales 50 and 100 and
    // becomes 300 by 100.
    if (sizing.dpi > 0) {
        width = std::round(inches.width() * sizing.dpi);
        height = std::round(inches.height() * sizing.dpi);
    } else if (inches.width() > 0 && inches.height() > 0) {
        const double scale = std::min(sizing.within.width() / inches.width(),
                                      sizing.within.height() / inches.height());
        // The side that sets the scale fills its bound exactly; rounding never passes it.
        width = std::min(std::round(inches.width() * scale), double(sizing.within.width()));
        height = std::min(std::round(inches.height() * scale), double(sizing.within.height()));
    }
    // Either side may be past what an int holds, so the message takes them clamped.
    if (width > maxSide || height > maxSide)
        throw EImageTooLarge(int64_t(std::min(width, 1e15)), int64_t(std::min(height, 1e15)));
    ImageLimits::CheckDecodedSize(int64_t(width), int64_t(height));
    return QSize(int(width), int(height));
}

} // namespace

// Defined here because unique_ptr needs the complete THeaders to delete it, and the class
// declaration only names that type.
TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

void TMetafile::LoadFromStream(TStream &stream)
{
    const int64_t available = stream.Size() - stream.Position();
    ImageLimits::CheckFileSize(available);
    if (available <= 0)
        throw EInvalidMetafile();
    QByteArray data(qsizetype(available), Qt::Uninitialized);
    // Cut to what was really read, so that a short read leaves no uninitialised bytes for the
    // players to parse.
    data.resize(qsizetype(stream.Read(data.data(), available)));

    const TMetafileSizing &sizing = loadOptions_.metafileSizing;
    auto headers = std::make_unique<THeaders>();
    try {
        if (TEmfPlayer::Recognise(data)) {
            TEmfPlayer::THeader &emf = headers->emf;
            emf = TEmfPlayer::ReadHeader(data, !sizing.Chosen());
            if (sizing.Chosen()) {
                const QSize size = SizedSize(sizing, emf.inches, TEmfPlayer::MaxSide);
                emf.width = size.width();
                emf.height = size.height();
            }
            // The size is judged before Check goes through the records, so an oversized picture is
            // refused without that work.
            ImageLimits::CheckDecodedSize(emf.width, emf.height);
            readsDestination_ = TEmfPlayer::Check(data, emf);
            enhanced_ = true;
            width_ = emf.width;
            height_ = emf.height;
        } else if (TWmfPlayer::Recognise(data)) {
            // The header keeps the own size, which Play scales from.
            const TWmfPlayer::THeader &wmf = headers->wmf =
                TWmfPlayer::ReadHeader(data, !sizing.Chosen());
            const QSize size = sizing.Chosen() ? SizedSize(sizing, wmf.inches, TWmfPlayer::MaxSide)
                                               : QSize(wmf.width, wmf.height);
            ImageLimits::CheckDecodedSize(size.width(), size.height());
            readsDestination_ = TWmfPlayer::Check(data, wmf);
            enhanced_ = false;
            width_ = size.width();
            height_ = size.height();
        } else {
            throw EInvalidMetafile();
        }
    } catch (const ERecordMalformed &) {
        throw EInvalidMetafile();
    }
    // Reached only when every step above succeeded; Draw takes headers_ as the sign that there is
    // something to play.
    data_ = std::move(data);
    headers_ = std::move(headers);
}

void TMetafile::Play(QPainter &painter, const QRect &rect)
{
    // Right and bottom edges one pixel in: the last column and row stay as they were.
    const QRectF target(rect.x(), rect.y(), rect.width() - 1, rect.height() - 1);
    ++plays_;
    const int64_t start = TWorkBudget::ThreadCpuNanoseconds();
    lastWork_.charged =
        enhanced_ ? TEmfPlayer::Play(data_, headers_->emf, painter, target, &lastWork_.stop)
                  : TWmfPlayer::Play(data_, headers_->wmf, painter, target, &lastWork_.stop);
    lastWork_.cpuNanoseconds = TWorkBudget::ThreadCpuNanoseconds() - start;
    lastWork_.exhausted = lastWork_.charged >= TMetafileDevice::WorkBudget;
}

void TMetafile::Draw(QPainter &painter, const QRect &rect)
{
    // Play takes one pixel off each side, so a rectangle one pixel wide or high would leave a
    // target without extent.
    if (!headers_ || rect.width() < 2 || rect.height() < 2)
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The limit counts device pixels: at ratio 2, a rectangle of 2000 by 1500 makes 12,000,000 and
    // can be kept, while 3000 by 2000 makes 24,000,000 and is played directly.
    const bool keep = !readsDestination_ && painter.transform().type() <= QTransform::TxTranslate &&
                      int64_t(rect.width()) * rect.height() * ratio * ratio <= MaxKeptPixels;
    if (!keep) {
        Play(painter, rect);
        return;
    }
    if (played_.isNull() || played_.deviceIndependentSize() != QSizeF(rect.size()) ||
        played_.devicePixelRatio() != ratio) {
        played_ = QImage(rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        if (played_.isNull()) {
            Play(painter, rect);
            return;
        }
        played_.setDevicePixelRatio(ratio);
        // A new image holds arbitrary pixels, and whatever the records leave unpainted has to let
        // the background through.
        played_.fill(Qt::transparent);
        // This painter ends with the block, before drawImage reads played_.
        QPainter layer(&played_);
        Play(layer, QRect(QPoint(0, 0), rect.size()));
    }
    painter.drawImage(rect.topLeft(), played_);
}
