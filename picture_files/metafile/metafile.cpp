#include "metafile.h"

#include "emf_player.h"
#include "exception.h"
#include "image_limits.h"
#include "messages.h"
#include "metafile_device.h"
#include "stream.h"
#include "wmf_player.h"

#include <QPainter>

QUILLANE_DEFINE_GRAPHIC_CLASS(TMetafile, nullptr)

struct TMetafile::THeaders {
    TEmfPlayer::THeader emf;
    TWmfPlayer::THeader wmf;
};

TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

void TMetafile::LoadFromStream(TStream &stream)
{
    const int64_t available = stream.Size() - stream.Position();
    ImageLimits::CheckFileSize(available);
    if (available <= 0)
        throw EInvalidMetafile();
    QByteArray data(qsizetype(available), Qt::Uninitialized);
    data.resize(qsizetype(stream.Read(data.data(), available)));

    auto headers = std::make_unique<THeaders>();
    try {
        if (TEmfPlayer::Recognise(data)) {
            headers->emf = TEmfPlayer::ReadHeader(data);
            ImageLimits::CheckDecodedSize(headers->emf.width, headers->emf.height);
            readsDestination_ = TEmfPlayer::Check(data, headers->emf);
            enhanced_ = true;
            width_ = headers->emf.width;
            height_ = headers->emf.height;
        } else if (TWmfPlayer::Recognise(data)) {
            headers->wmf = TWmfPlayer::ReadHeader(data);
            ImageLimits::CheckDecodedSize(headers->wmf.width, headers->wmf.height);
            readsDestination_ = TWmfPlayer::Check(data, headers->wmf);
            enhanced_ = false;
            width_ = headers->wmf.width;
            height_ = headers->wmf.height;
        } else {
            throw EInvalidMetafile();
        }
    } catch (const ERecordMalformed &) {
        throw EInvalidMetafile();
    }
    data_ = std::move(data);
    headers_ = std::move(headers);
}

void TMetafile::Play(QPainter &painter, const QRect &rect)
{
    // Right and bottom edges one pixel in: the last column and row stay as they were.
    const QRectF target(rect.x(), rect.y(), rect.width() - 1, rect.height() - 1);
    ++plays_;
    lastWork_.charged = enhanced_ ? TEmfPlayer::Play(data_, headers_->emf, painter, target)
                                  : TWmfPlayer::Play(data_, headers_->wmf, painter, target);
    lastWork_.exhausted = lastWork_.charged >= TMetafileDevice::WorkBudget;
}

void TMetafile::Draw(QPainter &painter, const QRect &rect)
{
    if (!headers_ || rect.width() < 2 || rect.height() < 2)
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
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
        played_.fill(Qt::transparent);
        QPainter layer(&played_);
        Play(layer, QRect(QPoint(0, 0), rect.size()));
    }
    painter.drawImage(rect.topLeft(), played_);
}
