#include "metafile_device.h"

#include "metafile_device_detail.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRegion>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

using namespace DeviceDetail;

QString AnsiText(const uint8_t *bytes, size_t length)
{
    // Code points of 0x80..0x9F in code page 1252; the rest is Latin-1.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text;
    text.reserve(qsizetype(length));
    for (size_t i = 0; i < length && bytes[i] != 0; ++i) {
        const uint8_t c = bytes[i];
        text += QChar(c >= 0x80 && c < 0xA0 ? high[c - 0x80] : char16_t(c));
    }
    return text;
}

QString CharsetText(const uint8_t *bytes, size_t length, int charset)
{
    const char *codec = nullptr;
    switch (charset) {
    case 128: codec = "Shift_JIS"; break;
    case 129: codec = "windows-949"; break;
    case 134: codec = "GBK"; break;
    case 136: codec = "Big5"; break;
    case 161: codec = "windows-1253"; break;
    case 162: codec = "windows-1254"; break;
    case 163: codec = "windows-1258"; break;
    case 177: codec = "windows-1255"; break;
    case 178: codec = "windows-1256"; break;
    case 186: codec = "windows-1257"; break;
    case 204: codec = "windows-1251"; break;
    case 222: codec = "windows-874"; break;
    case 238: codec = "windows-1250"; break;
    default: break;
    }
    const size_t end = size_t(std::find(bytes, bytes + length, uint8_t(0)) - bytes);
    if (codec) {
        QStringDecoder decoder(codec);
        if (decoder.isValid())
            return decoder.decode(
                QByteArrayView(reinterpret_cast<const char *>(bytes), qsizetype(end)));
    }
    return AnsiText(bytes, end);
}

QColor ColorRef(uint32_t value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

void TMetafileDevice::TextOut(QPointF reference, const QString &text,
                              const std::optional<QRectF> &opaqueRect,
                              const std::optional<QRectF> &clipRect, const QList<double> &dx)
{
    const bool updateCp = state_.textAlign & 1; // TA_UPDATECP
    if (updateCp)
        reference = state_.current;
    const QTransform t = LogicalToTarget();
    if (painter_ && opaqueRect) {
        QPainterPath box;
        box.addRect(opaqueRect->normalized());
        ApplyClip();
        painter_->setTransform(base_);
        painter_->fillPath(Tame(t.map(box)), state_.bkColor);
    }
    if (text.isEmpty())
        return;
    if (text.size() > MaxTextChars)
        return TextOut(reference, text.left(MaxTextChars), std::nullopt, clipRect,
                       dx.mid(0, MaxTextChars));

    const QPointF origin = t.map(QPointF(0, 0));
    const double sx = Length(t.map(QPointF(1, 0)) - origin);
    const double sy = Length(t.map(QPointF(0, 1)) - origin);
    const TGdiFont &lf = state_.font;
    double pixels = lf.height == 0 ? 16 * DeviceScale() : std::abs(double(lf.height)) * sy;
    if (!(pixels >= 0.5) || pixels > MaxFontPixels || sx <= 0)
        return;

    QFont font(lf.face.isEmpty() ? QStringLiteral("Arial") : lf.face);
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    if (lf.height > 0) {
        // A positive height is the cell (ascent plus descent), not the character size.
        const double cell = QFontMetricsF(font).height();
        if (cell > 0)
            font.setPixelSize(
                int(std::clamp(std::lround(pixels * pixels / cell), 1L, long(MaxFontPixels))));
    }
    font.setWeight(QFont::Weight(std::clamp(lf.weight == 0 ? 400 : lf.weight, 100, 900)));
    font.setItalic(lf.italic);
    font.setUnderline(lf.underline);
    font.setStrikeOut(lf.strikeout);
    const QFontMetricsF metrics(font);

    QList<double> advances; // target pixels along the baseline
    double width = 0;
    const bool useDx = dx.size() >= text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const double advance = useDx ? dx[i] * sx : metrics.horizontalAdvance(text[i]);
        advances << advance;
        width += advance;
    }
    if (!useDx)
        width = metrics.horizontalAdvance(text);

    double x = 0, y = 0;
    switch (state_.textAlign & 6) {
    case 6: x = -width / 2; break; // TA_CENTER
    case 2: x = -width; break;     // TA_RIGHT
    default: break;
    }
    switch (state_.textAlign & 24) {
    case 24: break;                        // TA_BASELINE
    case 8: y = -metrics.descent(); break; // TA_BOTTOM
    default: y = metrics.ascent(); break;  // TA_TOP
    }
    if (updateCp)
        state_.current =
            QPointF(reference.x() + (state_.textAlign & 2 ? -1 : 1) * width / sx, reference.y());
    if (!painter_)
        return;

    if (clipRect) {
        QPainterPath box;
        box.addRect(clipRect->normalized());
        const QPainterPath area = t.map(box);
        ApplyClip(&area);
    } else {
        ApplyClip();
    }
    const QPointF at = t.map(reference);
    QTransform local = QTransform::fromTranslate(at.x(), at.y());
    local.rotate(-lf.escapement / 10.0);
    if (state_.bkOpaque && !opaqueRect) {
        QPainterPath box;
        box.addRect(QRectF(x, y - metrics.ascent(), width, metrics.height()));
        painter_->setTransform(base_);
        painter_->fillPath(Tame(local.map(box)), state_.bkColor);
    }
    ChargeArea(local.mapRect(QRectF(x, y - metrics.ascent(), width, metrics.height())));
    work_ += OperationPixels / 8 * text.size(); // each glyph is shaped and drawn on its own
    painter_->setTransform(local * base_);
    painter_->setFont(font);
    painter_->setPen(state_.textColor);
    if (useDx) {
        // Advances may throw characters anywhere; those far from the picture are left out.
        const QRectF near = Reach().adjusted(-2 * pixels, -2 * pixels, 2 * pixels, 2 * pixels);
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (near.contains(local.map(QPointF(x, y))))
                painter_->drawText(QPointF(x, y), QString(text[i]));
            x += advances[i];
        }
    } else {
        painter_->drawText(QPointF(x, y), text);
    }
    painter_->setTransform(base_);
}
