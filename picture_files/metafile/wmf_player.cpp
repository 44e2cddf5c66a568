#include "wmf_player.h"

#include "dib.h"
#include "gdi_records.h"
#include "image_limits.h"
#include "metafile_device.h"

#include <QPainter>

#include <cmath>

namespace {

enum : uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_SETPALENTRIES = 0x0037,
    META_RESIZEPALETTE = 0x0139,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETPOLYFILLMODE = 0x0106,
    META_RESTOREDC = 0x0127,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_BITBLT = 0x0922,
    META_STRETCHBLT = 0x0B23,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

constexpr uint32_t PlaceableKey = 0x9AC6CDD7;

TRecordReader Whole(const QByteArray &data)
{
    return TRecordReader(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
}

// Parameters are 16-bit words after the size and function; many records store them last to first.
int W(const TRecordReader &r, int index)
{
    return r.I16(6 + 2 * uint64_t(index));
}

QRectF Box(const TRecordReader &r, int first) // bottom, right, top, left
{
    return QRectF(QPointF(W(r, first + 3), W(r, first + 2)), QPointF(W(r, first + 1), W(r, first)));
}

QPolygonF ReadPoints(const TRecordReader &r, uint64_t at, uint32_t count)
{
    QPolygonF points;
    points.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        points << QPointF(r.I16(at + 4 * uint64_t(i)), r.I16(at + 4 * uint64_t(i) + 2));
    return points;
}

// The points of a shape; none when the device does not admit them (checking, or a shape
// past the geometry limits), which are then never built.
QPolygonF Points(TMetafileDevice &dc, const TRecordReader &r, uint64_t at, uint32_t count)
{
    r.Require(at, uint64_t(count) * 4);
    return dc.AdmitPoints(count) ? ReadPoints(r, at, count) : QPolygonF();
}

// A bitmap whose header asks for more table or bits than the record holds is null: GDI
// fails that transfer alone and plays the rest.
QImage PackedBitmap(TMetafileDevice &dc, const TRecordReader &r, uint64_t at, uint32_t usage,
                    bool checkOnly, bool *bottomUp = nullptr)
{
    try {
        const TRecordReader packed = r.Sub(at, r.Size() - std::min<uint64_t>(at, r.Size()));
        const uint64_t bits = TDibDecoder::BitsOffset(packed, usage);
        if (bottomUp)
            *bottomUp = TDibDecoder::BottomUp(packed);
        return TDibDecoder::Decode(
            packed.Sub(0, bits),
            packed.Sub(bits, packed.Size() - std::min<uint64_t>(bits, packed.Size())), usage, false,
            checkOnly, BitmapAdmission(dc), &dc.Palette());
    } catch (const ERecordMalformed &) {
        return {};
    }
}

// A device bitmap (Bitmap16: type, width, height, bytes a row, planes, bits a pixel,
// then the rows top down) of one plane, 1, 24 or 32 bits a pixel; null for any other or
// one that does not fit the record. One bit a pixel is the monochrome bitmap a colour
// device takes clear bits of in the text colour and set bits in the background colour.
QImage DeviceBitmap(TMetafileDevice &dc, const TRecordReader &r, uint64_t at, bool checkOnly)
{
    if (!r.Fits(at, 10))
        return {};
    const int width = r.I16(at + 2), height = r.I16(at + 4), stride = r.U16(at + 6);
    const int planes = r.U8(at + 8), depth = r.U8(at + 9);
    if (width <= 0 || height <= 0 || planes != 1 || (depth != 1 && depth != 24 && depth != 32) ||
        int64_t(width) * depth > int64_t(stride) * 8 ||
        int64_t(width) * height > ImageLimits::MaxPixels ||
        !r.Fits(at + 10, uint64_t(stride) * uint64_t(height)))
        return {};
    if (checkOnly || !BitmapAdmission(dc)(int64_t(width) * height))
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const QRgb clear = dc.State().textColor.rgb(), set = dc.State().bkColor.rgb();
    for (int y = 0; y < height; ++y) {
        const uint8_t *in = r.Data() + at + 10 + uint64_t(y) * uint64_t(stride);
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (depth == 1) {
                out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? set : clear;
            } else {
                const uint8_t *p = in + uint64_t(x) * uint64_t(depth / 8);
                out[x] = qRgb(p[2], p[1], p[0]);
            }
        }
    }
    return image;
}

// BITBLT, STRETCHBLT (a device bitmap) and DIBBITBLT, DIBSTRETCHBLT (a device-independent
// one): the raster operation, then the parameters from the last to the first. A
// stretching transfer stores the source's size; one without a bitmap (a pattern
// operation) stores a reserved word in its place.
void BitBlt(TMetafileDevice &dc, const TRecordReader &r, bool stretch, bool deviceBitmap,
            bool checkOnly)
{
    const uint32_t rop = r.U32(6);
    const uint64_t parameters = r.Size() / 2 - 3;
    const int destination = stretch ? 6 : 4; // the first word of the destination, bitmap present
    if (parameters == uint64_t(destination) + 5) {
        const int d = destination + 1;
        dc.DrawBitmap(QRectF(W(r, d + 3), W(r, d + 2), W(r, d + 1), W(r, d)), QImage(), QRectF(),
                      rop);
        return;
    }
    const uint64_t bitmap = 6 + 2 * uint64_t(destination + 4);
    QImage image = deviceBitmap ? DeviceBitmap(dc, r, bitmap, checkOnly)
                                : PackedBitmap(dc, r, bitmap, 0, checkOnly);
    const int d = destination;
    const QRectF target(W(r, d + 3), W(r, d + 2), W(r, d + 1), W(r, d));
    const QRectF source = stretch ? QRectF(W(r, 5), W(r, 4), W(r, 3), W(r, 2))
                                  : QRectF(QPointF(W(r, 3), W(r, 2)), target.size());
    dc.DrawBitmap(target, std::move(image), source, rop);
}

void StretchDib(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    bool bottomUp = false;
    QImage image = PackedBitmap(dc, r, 28, r.U16(10), checkOnly, &bottomUp);
    const QRectF source =
        TopDownSource(QRectF(W(r, 6), W(r, 5), W(r, 4), W(r, 3)), image, bottomUp);
    dc.DrawBitmap(QRectF(W(r, 10), W(r, 9), W(r, 8), W(r, 7)), std::move(image), source, r.U32(6));
}

void SetDibToDevice(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    if (r.U16(10) != 0) // banded transfers are left out
        return;
    bool bottomUp = false;
    QImage image = PackedBitmap(dc, r, 24, r.U16(6), checkOnly, &bottomUp);
    const QRectF source =
        TopDownSource(QRectF(W(r, 4), W(r, 3), W(r, 6), W(r, 5)), image, bottomUp);
    dc.DrawBitmap(QRectF(QPointF(W(r, 8), W(r, 7)), source.size()), std::move(image), source,
                  Rop::SrcCopy);
}

void CreatePenIndirect(TMetafileDevice &dc, const TRecordReader &r)
{
    dc.AddObject(DecodePen(r.U16(6), W(r, 1), r.U32(12)));
}

void DibCreatePatternBrush(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    // A BS_PATTERN brush was made from a bitmap of the device: the record keeps it as a
    // device-independent one all the same, and one bit a pixel it is a monochrome
    // pattern, painted in the text and background colours as the device's was.
    const bool pattern = r.U16(6) == BrushPattern;
    const uint32_t header = r.Fits(10, 4) ? r.U32(10) : 0;
    const uint64_t depthAt = 10 + (header == 12 ? 10 : 14);
    const bool monochrome = pattern && r.Fits(depthAt, 2) && r.U16(depthAt) == 1;
    dc.AddObject(
        PatternBrush(dc, PackedBitmap(dc, r, 10, pattern ? 0 : r.U16(8), checkOnly), monochrome));
}

void SelectClipRegion(TMetafileDevice &dc, const TRecordReader &r)
{
    // Writers select "no region" to lift the clipping; the regions themselves are not
    // kept, so selecting one leaves the clipping as it was.
    const TGdiObject *object = dc.Object(r.U16(6));
    if (!object || !(std::holds_alternative<TGdiOther>(*object) ||
                     std::holds_alternative<TGdiPalette>(*object)))
        dc.ResetClip();
}

void PolyPolygon(TMetafileDevice &dc, const TRecordReader &r)
{
    const uint16_t count = r.U16(6);
    r.Require(8, uint64_t(count) * 2);
    uint64_t total = 0;
    for (uint16_t i = 0; i < count; ++i)
        total += r.U16(8 + 2 * uint64_t(i));
    const uint64_t first = 8 + uint64_t(count) * 2;
    r.Require(first, total * 4);
    if (!dc.AdmitPoints(total))
        return;
    QList<QPolygonF> polygons;
    uint64_t at = first;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t points = r.U16(8 + 2 * uint64_t(i));
        polygons << ReadPoints(r, at, points);
        at += uint64_t(points) * 4;
    }
    dc.PolyPolygon(polygons);
}

void TextOut(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    const uint16_t length = r.U16(6);
    const uint64_t padded = (uint64_t(length) + 1) & ~uint64_t(1);
    const TRecordReader bytes = r.Sub(8, length);
    const QPointF reference(r.I16(8 + padded + 2), r.I16(8 + padded));
    dc.TextOut(reference,
               checkOnly ? QString() : CharsetText(bytes.Data(), length, dc.State().font.charset),
               std::nullopt, std::nullopt, {});
}

void ExtTextOut(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    const QPointF reference(W(r, 1), W(r, 0));
    const uint16_t length = r.U16(10), options = r.U16(12);
    uint64_t at = 14;
    std::optional<QRectF> box;
    if (options & (Eto::Opaque | Eto::Clipped)) {
        box = QRectF(QPointF(r.I16(at), r.I16(at + 2)), QPointF(r.I16(at + 4), r.I16(at + 6)));
        at += 8;
    }
    const TRecordReader bytes = r.Sub(at, length);
    at += (uint64_t(length) + 1) & ~uint64_t(1);
    QList<double> dx;
    if (r.Fits(at, uint64_t(length) * 2))
        for (uint16_t i = 0; i < length; ++i)
            dx << r.I16(at + 2 * uint64_t(i));
    const QString text =
        checkOnly ? QString() : CharsetText(bytes.Data(), length, dc.State().font.charset);
    if (text.size() != length)
        dx.clear(); // one advance per byte: they no longer pair with the characters
    dc.TextOut(reference, text, (options & Eto::Opaque) ? box : std::nullopt,
               (options & Eto::Clipped) ? box : std::nullopt, dx);
}

TMetafileDevice::ArcKind ArcKindOf(uint16_t function)
{
    switch (function) {
    case META_PIE: return TMetafileDevice::ArcKind::Pie;
    case META_CHORD: return TMetafileDevice::ArcKind::Chord;
    default: return TMetafileDevice::ArcKind::Arc;
    }
}

void PlayRecord(TMetafileDevice &dc, uint16_t function, const TRecordReader &r, bool checkOnly)
{
    switch (function) {
    case META_SETBKMODE: dc.State().bkOpaque = r.U16(6) == 2; break; // OPAQUE
    case META_SETMAPMODE: dc.SetMapMode(r.U16(6)); break;
    case META_SETROP2: dc.SetRop2(r.U16(6)); break;
    case META_SETPOLYFILLMODE:
        dc.State().fillRule = r.U16(6) == 2 ? Qt::WindingFill : Qt::OddEvenFill;
        break;
    case META_SETTEXTALIGN: dc.State().textAlign = r.U16(6); break;
    case META_SETBKCOLOR: dc.State().bkColor = dc.Colour(r.U32(6)); break;
    case META_SETTEXTCOLOR: dc.State().textColor = dc.Colour(r.U32(6)); break;
    case META_SETWINDOWORG: dc.SetWindowOrg(QPointF(W(r, 1), W(r, 0))); break;
    case META_SETWINDOWEXT: dc.SetWindowExt(QSizeF(W(r, 1), W(r, 0))); break;
    case META_OFFSETWINDOWORG:
        dc.SetWindowOrg(dc.State().windowOrg + QPointF(W(r, 1), W(r, 0)));
        break;
    case META_SCALEWINDOWEXT: dc.ScaleWindowExt(W(r, 3), W(r, 2), W(r, 1), W(r, 0)); break;
    case META_SETVIEWPORTORG:
    case META_SETVIEWPORTEXT:
        // The viewport is the picture itself when a placeable metafile is played.
        r.U32(6);
        break;
    case META_SAVEDC: dc.SaveDC(); break;
    case META_RESTOREDC: dc.RestoreDC(W(r, 0)); break;
    case META_SELECTOBJECT: dc.SelectObject(r.U16(6)); break;
    case META_SELECTCLIPREGION: SelectClipRegion(dc, r); break;
    case META_DELETEOBJECT: dc.DeleteObject(r.U16(6)); break;
    case META_CREATEPENINDIRECT: CreatePenIndirect(dc, r); break;
    case META_CREATEBRUSHINDIRECT: dc.AddObject(DecodeBrush(r.U16(6), r.U32(8), r.U16(12))); break;
    case META_DIBCREATEPATTERNBRUSH: DibCreatePatternBrush(dc, r, checkOnly); break;
    case META_CREATEPATTERNBRUSH: {
        // Its bitmap is device-dependent: a grey brush stands in.
        TGdiBrush brush;
        brush.color = Qt::gray;
        dc.AddObject(brush);
        break;
    }
    case META_CREATEFONTINDIRECT: dc.AddObject(DecodeLogFont(r, 6, TLogFontLayout::Narrow)); break;
    case META_CREATEPALETTE: // start (0x0300), count, entries
        dc.AddObject(TGdiPalette{std::make_shared<QList<QRgb>>(PaletteEntries(r, 10, r.U16(8)))});
        break;
    case META_SELECTPALETTE: dc.SelectPalette(r.U16(6)); break;
    // A Windows metafile changes the palette selected.
    case META_SETPALENTRIES:
        dc.SetPaletteEntries(std::nullopt, r.U16(6), PaletteEntries(r, 10, r.U16(8)));
        break;
    case META_RESIZEPALETTE: dc.ResizePalette(std::nullopt, r.U16(6)); break;
    case META_CREATEREGION: dc.AddObject(TGdiOther{}); break;
    case META_LINETO: dc.LineTo(QPointF(W(r, 1), W(r, 0))); break;
    case META_MOVETO: dc.MoveTo(QPointF(W(r, 1), W(r, 0))); break;
    case META_OFFSETCLIPRGN: dc.OffsetClip(QPointF(W(r, 1), W(r, 0))); break;
    case META_EXCLUDECLIPRECT: dc.ExcludeClipRect(Box(r, 0)); break;
    case META_INTERSECTCLIPRECT: dc.IntersectClipRect(Box(r, 0)); break;
    case META_RECTANGLE: dc.Rectangle(Box(r, 0)); break;
    case META_ELLIPSE: dc.Ellipse(Box(r, 0)); break;
    case META_ROUNDRECT: dc.RoundRect(Box(r, 2), QSizeF(W(r, 1), W(r, 0))); break;
    case META_ARC:
    case META_PIE:
    case META_CHORD:
        dc.Arc(ArcKindOf(function), Box(r, 4), QPointF(W(r, 3), W(r, 2)),
               QPointF(W(r, 1), W(r, 0)));
        break;
    case META_SETPIXEL: dc.SetPixel(QPointF(W(r, 3), W(r, 2)), dc.Colour(r.U32(6))); break;
    case META_POLYGON: dc.PolyPolygon({Points(dc, r, 8, r.U16(6))}); break;
    case META_POLYLINE: dc.Polyline(Points(dc, r, 8, r.U16(6))); break;
    case META_POLYPOLYGON: PolyPolygon(dc, r); break;
    case META_TEXTOUT: TextOut(dc, r, checkOnly); break;
    case META_EXTTEXTOUT: ExtTextOut(dc, r, checkOnly); break;
    case META_PATBLT:
        dc.DrawBitmap(QRectF(W(r, 5), W(r, 4), W(r, 3), W(r, 2)), QImage(), QRectF(), r.U32(6));
        break;
    case META_BITBLT: BitBlt(dc, r, false, true, checkOnly); break;
    case META_STRETCHBLT: BitBlt(dc, r, true, true, checkOnly); break;
    case META_DIBBITBLT: BitBlt(dc, r, false, false, checkOnly); break;
    case META_DIBSTRETCHBLT: BitBlt(dc, r, true, false, checkOnly); break;
    case META_STRETCHDIB: StretchDib(dc, r, checkOnly); break;
    case META_SETDIBTODEV: SetDibToDevice(dc, r, checkOnly); break;
    default:
        // Escapes, palettes, region selection and the records this player leaves out.
        break;
    }
}

void Run(const QByteArray &data, const TWmfPlayer::THeader &header, TMetafileDevice &dc,
         bool checkOnly)
{
    const TRecordReader file = Whole(data);
    dc.SetTableSize(header.objects);
    uint64_t at = header.recordsStart;
    // At most MaxRecords records, each in time linear in its size; playing also stops once
    // the device has spent its work budget.
    for (uint32_t index = 0;; ++index) {
        if (index >= TWmfPlayer::MaxRecords || !file.Fits(at, 6))
            throw ERecordMalformed(); // no end record
        const uint64_t size = uint64_t(file.U32(at)) * 2;
        const uint16_t function = file.U16(at + 4);
        if (function == META_EOF || !dc.Tick())
            return;
        if (size < 6 || !file.Fits(at, size))
            throw ERecordMalformed();
        const TRecordReader record = file.Sub(at, size);
        if (checkOnly) {
            PlayRecord(dc, function, record, true);
        } else {
            try {
                PlayRecord(dc, function, record, false);
            } catch (const ERecordMalformed &) {
            }
        }
        at += size;
    }
}

} // namespace

bool TWmfPlayer::Recognise(const QByteArray &data)
{
    const TRecordReader r = Whole(data);
    return r.Fits(0, 4) && r.U32(0) == PlaceableKey;
}

TWmfPlayer::THeader TWmfPlayer::ReadHeader(const QByteArray &data, bool ownSize)
{
    const TRecordReader r = Whole(data);
    if (!Recognise(data))
        throw ERecordMalformed();
    r.Require(0, 22 + 18);
    uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= r.U16(2 * i);
    if (checksum != r.U16(20))
        throw ERecordMalformed();
    THeader h;
    h.box = QRect(QPoint(r.I16(6), r.I16(8)), QPoint(r.I16(10), r.I16(12)));
    h.unitsPerInch = r.U16(14);
    const uint16_t type = r.U16(22), headerWords = r.U16(24);
    if ((type != 1 && type != 2) || headerWords < 9 || h.unitsPerInch == 0)
        throw ERecordMalformed();
    h.objects = r.U16(22 + 10);
    h.recordsStart = 22 + uint64_t(headerWords) * 2;
    const int64_t boxWidth = std::abs(int64_t(h.box.right()) - h.box.left());
    const int64_t boxHeight = std::abs(int64_t(h.box.bottom()) - h.box.top());
    const double width = std::round(double(boxWidth) * ScreenDpi / h.unitsPerInch);
    const double height = std::round(double(boxHeight) * ScreenDpi / h.unitsPerInch);
    h.inches = QSizeF(double(boxWidth) / h.unitsPerInch, double(boxHeight) / h.unitsPerInch);
    // At most 65535 x 96 pixels a side: an int whatever the box.
    if (ownSize && (width > MaxSide || height > MaxSide))
        throw ERecordMalformed();
    h.width = int(width);
    h.height = int(height);
    return h;
}

bool TWmfPlayer::Check(const QByteArray &data, const THeader &header)
{
    TMetafileDevice dc(nullptr, QRectF(0, 0, header.width, header.height),
                       TMetafileDevice::Mapping::Placeable);
    Run(data, header, dc, true);
    return dc.ReadsDestination();
}

int64_t TWmfPlayer::Play(const QByteArray &data, const THeader &header, QPainter &painter,
                         const QRectF &target, TWorkBudget::TStop *stop)
{
    if (target.isEmpty())
        return 0;
    TMetafileDevice dc(&painter, target, TMetafileDevice::Mapping::Placeable);
    const double scale = header.width > 0 ? target.width() / header.width : 1;
    dc.SetDeviceToTarget(QTransform::fromScale(scale, scale), ScreenDpi / 25.4, ScreenDpi / 25.4);
    dc.SetWindowOrg(QPointF(header.box.left(), header.box.top()));
    dc.SetWindowExt(
        QSizeF(header.box.right() - header.box.left(), header.box.bottom() - header.box.top()));
    try {
        Run(data, header, dc, false);
    } catch (const ERecordMalformed &) {
    }
    if (stop)
        *stop = dc.Stop();
    return dc.WorkCharged();
}
