#include "emf_player.h"

#include "dib.h"
#include "metafile_device.h"

#include <QPainter>

#include <cmath>

namespace {

enum : uint32_t {
    EMR_HEADER = 1, EMR_POLYBEZIER = 2, EMR_POLYGON = 3, EMR_POLYLINE = 4, EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6, EMR_POLYPOLYLINE = 7, EMR_POLYPOLYGON = 8, EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10, EMR_SETVIEWPORTEXTEX = 11, EMR_SETVIEWPORTORGEX = 12, EMR_EOF = 14,
    EMR_SETPIXELV = 15, EMR_SETMAPMODE = 17, EMR_SETBKMODE = 18, EMR_SETPOLYFILLMODE = 19,
    EMR_SETROP2 = 20, EMR_SETTEXTALIGN = 22, EMR_SETTEXTCOLOR = 24, EMR_SETBKCOLOR = 25,
    EMR_OFFSETCLIPRGN = 26, EMR_MOVETOEX = 27, EMR_EXCLUDECLIPRECT = 29, EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31, EMR_SCALEWINDOWEXTEX = 32, EMR_SAVEDC = 33, EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35, EMR_MODIFYWORLDTRANSFORM = 36, EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38, EMR_CREATEBRUSHINDIRECT = 39, EMR_DELETEOBJECT = 40, EMR_ANGLEARC = 41,
    EMR_ELLIPSE = 42, EMR_RECTANGLE = 43, EMR_ROUNDRECT = 44, EMR_ARC = 45, EMR_CHORD = 46,
    EMR_PIE = 47, EMR_CREATEPALETTE = 49, EMR_LINETO = 54, EMR_ARCTO = 55, EMR_SETARCDIRECTION = 57,
    EMR_BEGINPATH = 59, EMR_ENDPATH = 60, EMR_CLOSEFIGURE = 61, EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63, EMR_STROKEPATH = 64, EMR_SELECTCLIPPATH = 67, EMR_ABORTPATH = 68,
    EMR_FILLRGN = 71, EMR_FRAMERGN = 72, EMR_PAINTRGN = 74, EMR_EXTSELECTCLIPRGN = 75,
    EMR_BITBLT = 76, EMR_STRETCHBLT = 77, EMR_SETDIBITSTODEVICE = 80, EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82, EMR_EXTTEXTOUTA = 83, EMR_EXTTEXTOUTW = 84,
    EMR_POLYBEZIER16 = 85, EMR_POLYGON16 = 86, EMR_POLYLINE16 = 87, EMR_POLYBEZIERTO16 = 88,
    EMR_POLYLINETO16 = 89, EMR_POLYPOLYLINE16 = 90, EMR_POLYPOLYGON16 = 91,
    EMR_CREATEMONOBRUSH = 93, EMR_CREATEDIBPATTERNBRUSHPT = 94, EMR_EXTCREATEPEN = 95,
    EMR_SMALLTEXTOUT = 108, EMR_ALPHABLEND = 114, EMR_TRANSPARENTBLT = 116, EMR_GRADIENTFILL = 118,
    EMR_MASKBLT = 78, EMR_POLYDRAW = 56, EMR_POLYDRAW16 = 92, EMR_SETMITERLIMIT = 58, EMR_FLATTENPATH = 65, EMR_WIDENPATH = 66,
};

constexpr uint32_t Signature = 0x464D4520; // " EMF"
constexpr uint32_t EtoOpaque = 0x2, EtoClipped = 0x4, EtoGlyphIndex = 0x10, EtoPdy = 0x2000;

TRecordReader Whole(const QByteArray &data)
{
    return TRecordReader(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
}

QPointF Point32(const TRecordReader &r, uint64_t at)
{
    return QPointF(r.I32(at), r.I32(at + 4));
}

QRectF Rect32(const TRecordReader &r, uint64_t at)
{
    return QRectF(QPointF(r.I32(at), r.I32(at + 4)), QPointF(r.I32(at + 8), r.I32(at + 12)));
}

QPolygonF Points(const TRecordReader &r, uint64_t at, uint32_t count, bool small)
{
    if (count > TEmfPlayer::MaxPoints)
        throw ERecordMalformed();
    const uint64_t size = small ? 4 : 8;
    r.Require(at, uint64_t(count) * size);
    QPolygonF points;
    points.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t p = at + i * size;
        points << (small ? QPointF(r.I16(p), r.I16(p + 2)) : QPointF(r.I32(p), r.I32(p + 4)));
    }
    return points;
}

// POLYPOLYLINE / POLYPOLYGON and their 16-bit forms.
QList<QPolygonF> PolyPoints(const TRecordReader &r, bool small)
{
    const uint32_t polygons = r.U32(24), total = r.U32(28);
    if (polygons > TEmfPlayer::MaxPoints || total > TEmfPlayer::MaxPoints)
        throw ERecordMalformed();
    r.Require(32, uint64_t(polygons) * 4);
    const QPolygonF all = Points(r, 32 + uint64_t(polygons) * 4, total, small);
    QList<QPolygonF> result;
    uint64_t used = 0;
    for (uint32_t i = 0; i < polygons; ++i) {
        const uint32_t count = r.U32(32 + 4 * uint64_t(i));
        if (count > total - used)
            throw ERecordMalformed();
        result << all.mid(qsizetype(used), qsizetype(count));
        used += count;
    }
    return result;
}

QList<QRectF> RegionRects(const TRecordReader &r, uint64_t at, uint32_t size)
{
    QList<QRectF> rects;
    if (size == 0)
        return rects;
    const TRecordReader data = r.Sub(at, size);
    const uint32_t headerSize = data.U32(0);
    const uint32_t count = data.U32(8);
    if (headerSize < 32 || count > TEmfPlayer::MaxPoints)
        throw ERecordMalformed();
    data.Require(headerSize, uint64_t(count) * 16);
    rects.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        rects << Rect32(data, headerSize + uint64_t(i) * 16);
    return rects;
}

QImage Bitmap(TMetafileDevice &dc, const TRecordReader &r, uint32_t offInfo, uint32_t sizeInfo, uint32_t offBits,
              uint32_t sizeBits, uint32_t usage, bool keepAlpha, bool checkOnly)
{
    if (sizeInfo == 0)
        return {};
    QImage image = TDibDecoder::Decode(r.Sub(offInfo, sizeInfo), r.Sub(offBits, sizeBits), usage, keepAlpha, checkOnly);
    // Run-length data can make a large bitmap out of a few bytes: decoding counts as work.
    dc.Charge(TMetafileDevice::DecodedPixelCost * image.width() * image.height());
    return image;
}

TGdiBrush PatternBrush(const QImage &pattern)
{
    TGdiBrush brush;
    brush.kind = TGdiBrush::Kind::Pattern;
    brush.color = Qt::gray;
    brush.pattern = pattern;
    return brush;
}

QString WideText(const TRecordReader &r, uint64_t at, uint32_t chars)
{
    r.Require(at, uint64_t(chars) * 2);
    QString text;
    text.reserve(qsizetype(chars));
    for (uint32_t i = 0; i < chars; ++i)
        text += QChar(char16_t(r.U16(at + 2 * uint64_t(i))));
    return text;
}

QTransform Xform(const TRecordReader &r, uint64_t at)
{
    return QTransform(r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12), r.F32(at + 16), r.F32(at + 20));
}

TGdiFont LogFontW(const TRecordReader &r, uint64_t at)
{
    TGdiFont font;
    font.height = r.I32(at);
    font.width = r.I32(at + 4);
    font.escapement = r.I32(at + 8);
    font.weight = r.I32(at + 16);
    font.italic = r.U8(at + 20);
    font.underline = r.U8(at + 21);
    font.strikeout = r.U8(at + 22);
    font.charset = r.U8(at + 23);
    for (int i = 0; i < 32 && r.Fits(at + 28 + 2 * i, 2); ++i) {
        const char16_t c = r.U16(at + 28 + 2 * i);
        if (c == 0)
            break;
        font.face += QChar(c);
    }
    return font;
}

void Text(TMetafileDevice &dc, const TRecordReader &r, bool wide, bool checkOnly)
{
    // EMRTEXT follows the bounds, graphics mode and scales.
    const QPointF reference = Point32(r, 36);
    const uint32_t chars = r.U32(44), offString = r.U32(48), options = r.U32(52);
    const QRectF box = Rect32(r, 56);
    const uint32_t offDx = r.U32(72);
    if (chars > TEmfPlayer::MaxPoints)
        throw ERecordMalformed();
    QString text;
    if (chars > 0) {
        if (wide)
            text = WideText(r, offString, chars);
        else
            text = CharsetText(r.Sub(offString, chars).Data(), chars, dc.State().font.charset);
    }
    QList<double> dx;
    if (offDx != 0 && chars > 0) {
        const uint32_t step = (options & EtoPdy) ? 8 : 4;
        r.Require(offDx, uint64_t(chars) * step);
        for (uint32_t i = 0; i < chars; ++i)
            dx << r.I32(offDx + uint64_t(i) * step);
    }
    if (text.size() != qsizetype(chars))
        dx.clear();
    if (checkOnly || (options & EtoGlyphIndex))
        text.clear(); // glyph indices name no characters; only the opaque box is drawn
    std::optional<QRectF> opaque, clip;
    if (options & EtoOpaque)
        opaque = box;
    if (options & EtoClipped)
        clip = box;
    dc.TextOut(reference, text, opaque, clip, dx);
}

void PlayRecord(TMetafileDevice &dc, uint32_t type, const TRecordReader &r, bool checkOnly)
{
    switch (type) {
    case EMR_POLYBEZIER: case EMR_POLYBEZIER16:
        dc.PolyBezier(Points(r, 28, r.U32(24), type == EMR_POLYBEZIER16));
        break;
    case EMR_POLYGON: case EMR_POLYGON16:
        dc.PolyPolygon({Points(r, 28, r.U32(24), type == EMR_POLYGON16)});
        break;
    case EMR_POLYLINE: case EMR_POLYLINE16:
        dc.Polyline(Points(r, 28, r.U32(24), type == EMR_POLYLINE16));
        break;
    case EMR_POLYBEZIERTO: case EMR_POLYBEZIERTO16:
        dc.PolyBezierTo(Points(r, 28, r.U32(24), type == EMR_POLYBEZIERTO16));
        break;
    case EMR_POLYLINETO: case EMR_POLYLINETO16:
        dc.PolylineTo(Points(r, 28, r.U32(24), type == EMR_POLYLINETO16));
        break;
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYLINE16:
        dc.PolyPolyline(PolyPoints(r, type == EMR_POLYPOLYLINE16));
        break;
    case EMR_POLYPOLYGON: case EMR_POLYPOLYGON16:
        dc.PolyPolygon(PolyPoints(r, type == EMR_POLYPOLYGON16));
        break;
    case EMR_SETWINDOWEXTEX: dc.SetWindowExt(QSizeF(r.I32(8), r.I32(12))); break;
    case EMR_SETWINDOWORGEX: dc.SetWindowOrg(Point32(r, 8)); break;
    case EMR_SETVIEWPORTEXTEX: dc.SetViewportExt(QSizeF(r.I32(8), r.I32(12))); break;
    case EMR_SETVIEWPORTORGEX: dc.SetViewportOrg(Point32(r, 8)); break;
    case EMR_SCALEVIEWPORTEXTEX: dc.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_SCALEWINDOWEXTEX: dc.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_SETMAPMODE: dc.SetMapMode(int(r.U32(8))); break;
    case EMR_SETWORLDTRANSFORM: dc.SetWorldTransform(Xform(r, 8)); break;
    case EMR_MODIFYWORLDTRANSFORM: dc.ModifyWorldTransform(Xform(r, 8), r.U32(32)); break;
    case EMR_SETPIXELV: dc.SetPixel(Point32(r, 8), ColorRef(r.U32(16))); break;
    case EMR_SETBKMODE: dc.State().bkOpaque = r.U32(8) == 2; break;
    case EMR_SETPOLYFILLMODE: dc.State().fillRule = r.U32(8) == 2 ? Qt::WindingFill : Qt::OddEvenFill; break;
    case EMR_SETROP2: dc.State().rop2 = int(r.U32(8)); break;
    case EMR_SETTEXTALIGN: dc.State().textAlign = r.U32(8); break;
    case EMR_SETTEXTCOLOR: dc.State().textColor = ColorRef(r.U32(8)); break;
    case EMR_SETBKCOLOR: dc.State().bkColor = ColorRef(r.U32(8)); break;
    case EMR_SETARCDIRECTION: dc.State().clockwiseArcs = r.U32(8) == 2; break;
    case EMR_MOVETOEX: dc.MoveTo(Point32(r, 8)); break;
    case EMR_LINETO: dc.LineTo(Point32(r, 8)); break;
    case EMR_OFFSETCLIPRGN: dc.OffsetClip(Point32(r, 8)); break;
    case EMR_EXCLUDECLIPRECT: dc.ExcludeClipRect(Rect32(r, 8)); break;
    case EMR_INTERSECTCLIPRECT: dc.IntersectClipRect(Rect32(r, 8)); break;
    case EMR_SAVEDC: dc.SaveDC(); break;
    case EMR_RESTOREDC: dc.RestoreDC(r.I32(8)); break;
    case EMR_SELECTOBJECT: {
        const uint32_t index = r.U32(8);
        if (index & 0x80000000u)
            dc.SelectStockObject(index & 0x7FFFFFFFu);
        else
            dc.SelectObject(index);
        break;
    }
    case EMR_DELETEOBJECT: dc.DeleteObject(r.U32(8)); break;
    case EMR_CREATEPEN: {
        TGdiPen pen;
        pen.style = int(r.U32(12) & 0x0F);
        pen.width = r.I32(16);
        pen.cosmetic = pen.width <= 0;
        pen.color = ColorRef(r.U32(24));
        dc.StoreObject(r.U32(8), pen);
        break;
    }
    case EMR_EXTCREATEPEN: {
        const uint32_t style = r.U32(28);
        TGdiPen pen;
        pen.style = int(style & 0x0F);
        pen.cosmetic = !(style & 0x10000);
        pen.width = pen.cosmetic ? 0 : double(r.U32(32));
        pen.visible = r.U32(36) != 1; // BS_NULL
        pen.color = ColorRef(r.U32(40));
        switch (style & 0xF00) {
        case 0x100: pen.cap = Qt::SquareCap; break;
        case 0x200: pen.cap = Qt::FlatCap; break;
        default: pen.cap = Qt::RoundCap; break;
        }
        switch (style & 0xF000) {
        case 0x1000: pen.join = Qt::BevelJoin; break;
        case 0x2000: pen.join = Qt::MiterJoin; break;
        default: pen.join = Qt::RoundJoin; break;
        }
        dc.StoreObject(r.U32(8), pen);
        break;
    }
    case EMR_CREATEBRUSHINDIRECT: {
        TGdiBrush brush;
        const uint32_t style = r.U32(12);
        brush.color = ColorRef(r.U32(16));
        brush.hatch = int(r.U32(20));
        brush.kind = style == 1 ? TGdiBrush::Kind::Null
                   : style == 2 ? TGdiBrush::Kind::Hatched
                                : TGdiBrush::Kind::Solid;
        dc.StoreObject(r.U32(8), brush);
        break;
    }
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: {
        TGdiBrush brush = PatternBrush(Bitmap(dc, r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), r.U32(12),
                                              false, checkOnly));
        brush.monochrome = type == EMR_CREATEMONOBRUSH;
        dc.StoreObject(r.U32(8), brush);
        break;
    }
    case EMR_CREATEPALETTE: dc.StoreObject(r.U32(8), TGdiOther{}); break;
    case EMR_EXTCREATEFONTINDIRECTW: dc.StoreObject(r.U32(8), LogFontW(r, 12)); break;
    case EMR_ANGLEARC: dc.AngleArc(Point32(r, 8), r.U32(16), r.F32(20), r.F32(24)); break;
    case EMR_ELLIPSE: dc.Ellipse(Rect32(r, 8)); break;
    case EMR_RECTANGLE: dc.Rectangle(Rect32(r, 8)); break;
    case EMR_ROUNDRECT: dc.RoundRect(Rect32(r, 8), QSizeF(r.I32(24), r.I32(28))); break;
    case EMR_ARC: dc.Arc(TMetafileDevice::ArcKind::Arc, Rect32(r, 8), Point32(r, 24), Point32(r, 32)); break;
    case EMR_ARCTO: dc.Arc(TMetafileDevice::ArcKind::ArcTo, Rect32(r, 8), Point32(r, 24), Point32(r, 32)); break;
    case EMR_CHORD: dc.Arc(TMetafileDevice::ArcKind::Chord, Rect32(r, 8), Point32(r, 24), Point32(r, 32)); break;
    case EMR_PIE: dc.Arc(TMetafileDevice::ArcKind::Pie, Rect32(r, 8), Point32(r, 24), Point32(r, 32)); break;
    case EMR_BEGINPATH: dc.BeginPath(); break;
    case EMR_ENDPATH: dc.EndPath(); break;
    case EMR_CLOSEFIGURE: dc.CloseFigure(); break;
    case EMR_FILLPATH: dc.FillPath(); break;
    case EMR_STROKEANDFILLPATH: dc.StrokeAndFillPath(); break;
    case EMR_STROKEPATH: dc.StrokePath(); break;
    case EMR_ABORTPATH: dc.AbortPath(); break;
    case EMR_SELECTCLIPPATH: dc.SelectClipPath(int(r.U32(8))); break;
    case EMR_EXTSELECTCLIPRGN: dc.SelectClipRegion(RegionRects(r, 16, r.U32(8)), int(r.U32(12))); break;
    case EMR_FILLRGN: {
        const QList<QRectF> rects = RegionRects(r, 32, r.U32(24));
        const TGdiObject *object = dc.Object(r.U32(28));
        if (const auto *brush = object ? std::get_if<TGdiBrush>(object) : nullptr)
            dc.FillRegion(rects, *brush);
        break;
    }
    case EMR_PAINTRGN: dc.FillRegion(RegionRects(r, 28, r.U32(24)), dc.State().brush); break;
    case EMR_FRAMERGN: {
        const QList<QRectF> rects = RegionRects(r, 40, r.U32(24));
        const TGdiObject *object = dc.Object(r.U32(28));
        if (const auto *brush = object ? std::get_if<TGdiBrush>(object) : nullptr)
            dc.FrameRegion(rects, *brush, QSizeF(r.I32(32), r.I32(36)));
        break;
    }
    case EMR_BITBLT:
    case EMR_STRETCHBLT: {
        const QRectF destination(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
        const uint32_t rop = r.U32(40);
        const QImage image = Bitmap(dc, r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), r.U32(80), false, checkOnly);
        const QSizeF sourceSize = type == EMR_STRETCHBLT ? QSizeF(r.I32(100), r.I32(104)) : destination.size();
        dc.DrawBitmap(destination, image, QRectF(QPointF(r.I32(44), r.I32(48)), sourceSize), rop);
        break;
    }
    case EMR_STRETCHDIBITS: {
        const uint32_t offInfo = r.U32(48), sizeInfo = r.U32(52);
        const QImage image = Bitmap(dc, r, offInfo, sizeInfo, r.U32(56), r.U32(60), r.U32(64), false, checkOnly);
        QRectF source(r.I32(32), r.I32(36), r.I32(40), r.I32(44));
        if (!image.isNull() && TDibDecoder::BottomUp(r.Sub(offInfo, sizeInfo)))
            source.moveTop(image.height() - source.top() - source.height());
        dc.DrawBitmap(QRectF(r.I32(24), r.I32(28), r.I32(72), r.I32(76)), image, source, r.U32(68));
        break;
    }
    case EMR_SETDIBITSTODEVICE: {
        // Banded transfers (a start scan line other than the first) are left out.
        if (r.U32(68) != 0)
            break;
        const uint32_t offInfo = r.U32(48), sizeInfo = r.U32(52);
        QImage image;
        try {
            image = Bitmap(dc, r, offInfo, sizeInfo, r.U32(56), r.U32(60), r.U32(64), false, checkOnly);
        } catch (const ERecordMalformed &) {
            r.Require(offInfo, sizeInfo);
            r.Require(r.U32(56), r.U32(60));
            break;
        }
        QRectF source(r.I32(32), r.I32(36), r.I32(40), r.I32(44));
        if (!image.isNull() && TDibDecoder::BottomUp(r.Sub(offInfo, sizeInfo)))
            source.moveTop(image.height() - source.top() - source.height());
        dc.DrawBitmap(QRectF(QPointF(r.I32(24), r.I32(28)), source.size()), image, source, 0x00CC0020);
        break;
    }
    case EMR_ALPHABLEND: {
        const QRectF destination(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
        const uint32_t blend = r.U32(40);
        const bool sourceAlpha = (blend >> 24) & 1; // AC_SRC_ALPHA
        QImage image = Bitmap(dc, r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), r.U32(80), sourceAlpha, checkOnly);
        if (sourceAlpha && !image.isNull()) {
            // The bits are premultiplied; keep every channel within its alpha.
            image = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    const int a = qAlpha(line[x]);
                    line[x] = qRgba(std::min(qRed(line[x]), a), std::min(qGreen(line[x]), a),
                                    std::min(qBlue(line[x]), a), a);
                }
            }
            image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
        }
        dc.AlphaBlend(destination, image, QRectF(r.I32(44), r.I32(48), r.I32(100), r.I32(104)),
                      int((blend >> 16) & 0xFF));
        break;
    }
    case EMR_TRANSPARENTBLT: {
        const QRectF destination(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
        QImage image = Bitmap(dc, r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), r.U32(80), false, checkOnly);
        if (!image.isNull()) {
            const QRgb key = ColorRef(r.U32(40)).rgb();
            image = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                        line[x] = 0;
            }
        }
        dc.AlphaBlend(destination, image, QRectF(r.I32(44), r.I32(48), r.I32(100), r.I32(104)), 255);
        break;
    }
    case EMR_MASKBLT: {
        // Where the mask is set the source is copied, elsewhere the destination stays: the
        // pair of operations that masked transfers use nearly always.
        const QRectF destination(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
        QImage image = Bitmap(dc, r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), r.U32(80), false, checkOnly);
        const QImage mask = Bitmap(dc, r, r.U32(112), r.U32(116), r.U32(120), r.U32(124), r.U32(108), false, checkOnly);
        const QPoint source(r.I32(44), r.I32(48)), maskOrigin(r.I32(100), r.I32(104));
        if (!image.isNull()) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            if (!mask.isNull()) {
                for (int y = 0; y < image.height(); ++y) {
                    auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                    for (int x = 0; x < image.width(); ++x) {
                        const QPoint at = QPoint(x, y) - source + maskOrigin;
                        if (!mask.valid(at) || qGray(mask.pixel(at)) < 128)
                            line[x] = 0;
                    }
                }
            }
        }
        dc.AlphaBlend(destination, image, QRectF(source, destination.size()), 255);
        break;
    }
    case EMR_GRADIENTFILL: {
        const uint32_t vertexCount = r.U32(24), shapeCount = r.U32(28), mode = r.U32(32);
        if (vertexCount > TEmfPlayer::MaxPoints || shapeCount > TEmfPlayer::MaxPoints)
            throw ERecordMalformed();
        const uint32_t corners = mode == 2 ? 3 : 2;
        r.Require(36, uint64_t(vertexCount) * 16 + uint64_t(shapeCount) * 4 * corners);
        QList<TMetafileDevice::TVertex> vertices;
        for (uint32_t i = 0; i < vertexCount; ++i) {
            const uint64_t at = 36 + uint64_t(i) * 16;
            vertices.append({QPointF(r.I32(at), r.I32(at + 4)),
                             QColor(r.U16(at + 8) >> 8, r.U16(at + 10) >> 8, r.U16(at + 12) >> 8)});
        }
        QList<QList<uint32_t>> shapes;
        const uint64_t first = 36 + uint64_t(vertexCount) * 16;
        for (uint32_t i = 0; i < shapeCount; ++i) {
            QList<uint32_t> shape;
            for (uint32_t c = 0; c < corners; ++c)
                shape << r.U32(first + (uint64_t(i) * corners + c) * 4);
            shapes << shape;
        }
        dc.GradientFill(vertices, shapes, mode);
        break;
    }
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16: {
        const uint32_t count = r.U32(24);
        const QPolygonF points = Points(r, 28, count, type == EMR_POLYDRAW16);
        const uint64_t typesAt = 28 + uint64_t(count) * (type == EMR_POLYDRAW16 ? 4 : 8);
        r.Require(typesAt, count);
        QList<uint8_t> types;
        for (uint32_t i = 0; i < count; ++i)
            types << r.U8(typesAt + i);
        dc.PolyDraw(points, types);
        break;
    }
    case EMR_SETMITERLIMIT: {
        // Written as an integer by some programs and as a float by others.
        const uint32_t bits = r.U32(8);
        const double asFloat = r.F32(8);
        dc.State().miterLimit = (bits < 0x10000) ? double(bits) : (std::isfinite(asFloat) ? asFloat : DefaultMiterLimit);
        break;
    }
    case EMR_FLATTENPATH: break; // curves are flattened when painted
    case EMR_WIDENPATH: dc.WidenPath(); break;
    case EMR_EXTTEXTOUTA: Text(dc, r, false, checkOnly); break;
    case EMR_EXTTEXTOUTW: Text(dc, r, true, checkOnly); break;
    case EMR_SMALLTEXTOUT: {
        const QPointF reference = Point32(r, 8);
        const uint32_t chars = r.U32(16), options = r.U32(20);
        if (chars > TEmfPlayer::MaxPoints)
            throw ERecordMalformed();
        uint64_t at = 36;
        std::optional<QRectF> box;
        if (!(options & 0x100)) { // ETO_NO_RECT
            box = Rect32(r, at);
            at += 16;
        }
        const QString text = (options & 0x200) // ETO_SMALL_CHARS
            ? CharsetText(r.Sub(at, chars).Data(), chars, dc.State().font.charset)
            : WideText(r, at, chars);
        dc.TextOut(reference, checkOnly || (options & EtoGlyphIndex) ? QString() : text,
                   (options & EtoOpaque) ? box : std::nullopt, (options & EtoClipped) ? box : std::nullopt, {});
        break;
    }
    default:
        // Comments (EMF+ among them, whose EMF fallback follows), palettes, colour
        // management and the records that draw nothing visible here.
        break;
    }
}

// Walks the records; in check mode the first malformed one raises, when playing it is skipped.
void Run(const QByteArray &data, const TEmfPlayer::THeader &header, TMetafileDevice &dc, bool checkOnly)
{
    const TRecordReader file = Whole(data).Sub(0, header.bytes);
    dc.SetTableSize(header.handles);
    uint64_t at = 0;
    // At most MaxRecords records, each in time linear in its size; playing also stops once
    // the device has spent its work budget.
    for (uint32_t index = 0;; ++index) {
        if (index >= TEmfPlayer::MaxRecords || !file.Fits(at, 8))
            throw ERecordMalformed(); // no end-of-file record within the stated size
        const uint32_t type = file.U32(at), size = file.U32(at + 4);
        if (size < 8 || size % 4 != 0 || !file.Fits(at, size))
            throw ERecordMalformed();
        if (type == EMR_EOF || (dc.Painting() && dc.Exhausted()))
            return;
        const TRecordReader record = file.Sub(at, size);
        if (checkOnly) {
            PlayRecord(dc, type, record, true);
        } else {
            try {
                PlayRecord(dc, type, record, false);
            } catch (const ERecordMalformed &) {
                // Checked at loading; reached only by a record the check let through.
            }
        }
        at += size;
    }
}

} // namespace

bool TEmfPlayer::Recognise(const QByteArray &data)
{
    const TRecordReader r = Whole(data);
    return r.Fits(0, 44) && r.U32(0) == EMR_HEADER && r.U32(40) == Signature;
}

TEmfPlayer::THeader TEmfPlayer::ReadHeader(const QByteArray &data)
{
    const TRecordReader r = Whole(data);
    if (!Recognise(data))
        throw ERecordMalformed();
    const uint32_t headerSize = r.U32(4);
    if (headerSize < 88 || headerSize % 4 != 0)
        throw ERecordMalformed();
    r.Require(0, headerSize);
    THeader h;
    h.frame = QRect(QPoint(r.I32(24), r.I32(28)), QPoint(r.I32(32), r.I32(36)));
    h.bytes = r.U32(48);
    h.handles = r.U16(56);
    h.device = QSize(r.I32(72), r.I32(76));
    h.millimetres = QSize(r.I32(80), r.I32(84));
    if (h.bytes < headerSize || h.bytes > size_t(data.size()))
        throw ERecordMalformed();
    if (h.device.width() <= 0 || h.device.height() <= 0 || h.millimetres.width() <= 0 ||
        h.millimetres.height() <= 0)
        throw ERecordMalformed();
    const int64_t frameWidth = int64_t(r.I32(32)) - r.I32(24);
    const int64_t frameHeight = int64_t(r.I32(36)) - r.I32(28);
    if (frameWidth < 0 || frameHeight < 0)
        throw ERecordMalformed();
    const double width = std::round(double(frameWidth) * h.device.width() / (h.millimetres.width() * 100.0));
    const double height = std::round(double(frameHeight) * h.device.height() / (h.millimetres.height() * 100.0));
    if (width > MaxSide || height > MaxSide)
        throw ERecordMalformed();
    h.width = int(width);
    h.height = int(height);
    return h;
}

bool TEmfPlayer::Check(const QByteArray &data, const THeader &header)
{
    TMetafileDevice dc(nullptr, QRectF(0, 0, header.width, header.height), TMetafileDevice::Mapping::Enhanced);
    Run(data, header, dc, true);
    return dc.ReadsDestination();
}

void TEmfPlayer::Play(const QByteArray &data, const THeader &header, QPainter &painter, const QRectF &target)
{
    const double perMmX = double(header.device.width()) / header.millimetres.width();
    const double perMmY = double(header.device.height()) / header.millimetres.height();
    // The frame in reference-device pixels, stretched onto the target.
    const double left = header.frame.left() * perMmX / 100, top = header.frame.top() * perMmY / 100;
    const double right = header.frame.right() * perMmX / 100;
    const double bottom = header.frame.bottom() * perMmY / 100;
    if (right <= left || bottom <= top || target.isEmpty())
        return;
    const QTransform deviceToTarget = QTransform::fromTranslate(-left, -top) *
                                      QTransform::fromScale(target.width() / (right - left),
                                                            target.height() / (bottom - top)) *
                                      QTransform::fromTranslate(target.left(), target.top());
    TMetafileDevice dc(&painter, target, TMetafileDevice::Mapping::Enhanced);
    dc.SetDeviceToTarget(deviceToTarget, perMmX, perMmY);
    try {
        Run(data, header, dc, false);
    } catch (const ERecordMalformed &) {
    }
}
