/*
 * Turns the records of an enhanced metafile into calls on a TMetafileDevice, which holds the
 * drawing state, the object table and the work budget. Recognise and ReadHeader validate the
 * header first; Check and Play then take the resulting THeader and share one record walk, Run,
 * which hands the records to PlayRecord. Check runs without a painter and lets a malformed record
 * raise, whereas Play maps the frame onto the target and skips such a record. The numeric offsets
 * in the decoders count from the start of the record, type and size included, so its parameters
 * begin at 8.
 */
#include "emf_player.h"

#include "dib.h"
#include "gdi_records.h"
#include "metafile_cost.h"
#include "metafile_device.h"
#include "metafile_device_detail.h"

#include <QPainter>

#include <cmath>

namespace {

// Record types as the file stores them, so the values are fixed by the format. EMR_EOF ends the
// walk in Run and is not dispatched; EMR_HEADER goes through PlayRecord like other records and
// falls into its default branch.
enum : uint32_t {
    EMR_HEADER = 1,
    EMR_POLYBEZIER = 2,
    EMR_POLYGON = 3,
    EMR_POLYLINE = 4,
    EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6,
    EMR_POLYPOLYLINE = 7,
    EMR_POLYPOLYGON = 8,
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_EOF = 14,
    EMR_SETPIXELV = 15,
    EMR_SETMAPMODE = 17,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETROP2 = 20,
    EMR_SETTEXTALIGN = 22,
    EMR_SETTEXTCOLOR = 24,
    EMR_SETBKCOLOR = 25,
    EMR_OFFSETCLIPRGN = 26,
    EMR_MOVETOEX = 27,
    EMR_EXCLUDECLIPRECT = 29,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31,
    EMR_SCALEWINDOWEXTEX = 32,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35,
    EMR_MODIFYWORLDTRANSFORM = 36,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_ANGLEARC = 41,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_ROUNDRECT = 44,
    EMR_ARC = 45,
    EMR_CHORD = 46,
    EMR_PIE = 47,
    EMR_SELECTPALETTE = 48,
    EMR_CREATEPALETTE = 49,
    EMR_SETPALETTEENTRIES = 50,
    EMR_RESIZEPALETTE = 51,
    EMR_LINETO = 54,
    EMR_ARCTO = 55,
    EMR_SETARCDIRECTION = 57,
    EMR_BEGINPATH = 59,
    EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61,
    EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63,
    EMR_STROKEPATH = 64,
    EMR_SELECTCLIPPATH = 67,
    EMR_ABORTPATH = 68,
    EMR_FILLRGN = 71,
    EMR_FRAMERGN = 72,
    EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75,
    EMR_BITBLT = 76,
    EMR_STRETCHBLT = 77,
    EMR_SETDIBITSTODEVICE = 80,
    EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYBEZIER16 = 85,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
    EMR_POLYBEZIERTO16 = 88,
    EMR_POLYLINETO16 = 89,
    EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91,
    EMR_CREATEMONOBRUSH = 93,
    EMR_CREATEDIBPATTERNBRUSHPT = 94,
    EMR_EXTCREATEPEN = 95,
    EMR_SMALLTEXTOUT = 108,
    EMR_ALPHABLEND = 114,
    EMR_TRANSPARENTBLT = 116,
    EMR_GRADIENTFILL = 118,
    EMR_MASKBLT = 78,
    EMR_POLYDRAW = 56,
    EMR_POLYDRAW16 = 92,
    EMR_SETMITERLIMIT = 58,
    EMR_FLATTENPATH = 65,
    EMR_WIDENPATH = 66,
};

constexpr uint32_t Signature = 0x464D4520;    // " EMF"
constexpr uint32_t StockObject = 0x80000000u; // a stock object, not a table slot
constexpr uint32_t AcSrcAlpha = 1;            // BLENDFUNCTION: the source has alpha

// The reader starts from the array's own bytes, so data has to stay alive and unchanged while the
// reader, or one cut from it, is in use.
TRecordReader Whole(const QByteArray &data)
{
    return TRecordReader(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
}

QPointF Point32(const TRecordReader &r, uint64_t at)
{
    return QPointF(r.I32(at), r.I32(at + 4));
}

// The fields are two corners, not a corner and a size: 10, 20, 110, 70 gives a rectangle 100 wide
// and 50 high. Nothing is normalised, so swapped corners give a negative width or height.
QRectF Rect32(const TRecordReader &r, uint64_t at)
{
    return QRectF(QPointF(r.I32(at), r.I32(at + 4)), QPointF(r.I32(at + 8), r.I32(at + 12)));
}

// The points of a shape; none when the device does not admit them (checking, or a shape
// past the geometry limits), which are then never built.
QPolygonF Points(TMetafileDevice &dc, const TRecordReader &r, uint64_t at, uint32_t count,
                 bool small)
{
    if (count > TEmfPlayer::MaxPoints)
        throw ERecordMalformed();
    const uint64_t size = small ? 4 : 8;
    // Comes before AdmitPoints so that a list running past its record raises even when the device
    // declines the points, as it does while checking. Five points need 20 bytes in the small form
    // and 40 in the large one.
    r.Require(at, uint64_t(count) * size);
    if (!dc.AdmitPoints(count))
        return {};
    QPolygonF points;
    points.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Asks the device once every 1024 points whether to go on; a shorter list never asks.
        // Stopping returns no points at all, not a truncated shape.
        if ((i & 1023) == 1023 && !dc.Tick())
            return {};
        const uint64_t p = at + i * size;
        points << (small ? QPointF(r.I16(p), r.I16(p + 2)) : QPointF(r.I32(p), r.I32(p + 4)));
    }
    return points;
}

// POLYPOLYLINE / POLYPOLYGON and their 16-bit forms.
QList<QPolygonF> PolyPoints(TMetafileDevice &dc, const TRecordReader &r, bool small)
{
    // The table of counts starts at 32 and the points of all polygons follow it in one run. Two
    // 16-bit polygons of 3 and 4 points have their counts at 32 and 36 and their points from 40 to
    // 67.
    const uint32_t polygons = r.U32(24), total = r.U32(28);
    if (polygons > TEmfPlayer::MaxPoints || total > TEmfPlayer::MaxPoints)
        throw ERecordMalformed();
    r.Require(32, uint64_t(polygons) * 4);
    const QPolygonF all = Points(dc, r, 32 + uint64_t(polygons) * 4, total, small);
    QList<QPolygonF> result;
    uint64_t used = 0;
    for (uint32_t i = 0; i < polygons; ++i) {
        const uint32_t count = r.U32(32 + 4 * uint64_t(i));
        // used never exceeds total, so the subtraction cannot wrap, while used + count could.
        // Points left over after the last polygon are ignored.
        if (count > total - used)
            throw ERecordMalformed();
        // When the device declined the points, the counts are still checked to the end and the
        // result is an empty list.
        if (!all.isEmpty())
            result << all.mid(qsizetype(used), qsizetype(count));
        used += count;
    }
    return result;
}

// Reads region data: its own header, with the header size at 0 and the number of rectangles at 8,
// then the rectangles as corners. A size of zero means the record carries no region and gives an
// empty list.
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
    // The whole announced list must lie in the data, even though only the first MaxRegionRects
    // rectangles are built.
    data.Require(headerSize, uint64_t(count) * 16);
    // The device takes no more than MaxRegionRects of them.
    const uint32_t used = uint32_t(std::min<uint64_t>(count, DeviceDetail::MaxRegionRects));
    rects.reserve(used);
    for (uint32_t i = 0; i < used; ++i)
        rects << Rect32(data, headerSize + uint64_t(i) * 16);
    return rects;
}

// A bitmap whose fields leave the record, or whose header asks for more table or bits
// than they hold, is null: GDI fails that transfer alone and plays the rest.
QImage Bitmap(TMetafileDevice &dc, const TRecordReader &r, uint32_t offInfo, uint32_t sizeInfo,
              uint32_t offBits, uint32_t sizeBits, uint32_t usage, bool keepAlpha, bool checkOnly)
{
    // No header means the record has no bitmap, which is legitimate for some transfers; the null
    // image is an answer here, not a failure.
    if (sizeInfo == 0)
        return {};
    try {
        return TDibDecoder::Decode(r.Sub(offInfo, sizeInfo), r.Sub(offBits, sizeBits), usage,
                                   keepAlpha, checkOnly, BitmapAdmission(dc), &dc.Palette());
    } catch (const ERecordMalformed &) {
        return {};
    }
}

QString WideText(const TRecordReader &r, uint64_t at, uint32_t chars)
{
    // Checked before the string is reserved, so a large count in a short record allocates nothing.
    r.Require(at, uint64_t(chars) * 2);
    QString text;
    text.reserve(qsizetype(chars));
    for (uint32_t i = 0; i < chars; ++i)
        text += QChar(char16_t(r.U16(at + 2 * uint64_t(i))));
    return text;
}

// Glyph indices as code units, 8 bits each in the narrow forms.
QString GlyphText(const TRecordReader &r, uint64_t at, uint32_t count, bool wide)
{
    if (wide)
        return WideText(r, at, count);
    const TRecordReader bytes = r.Sub(at, count);
    QString glyphs;
    glyphs.reserve(qsizetype(count));
    // Each byte becomes one code unit, so narrow and wide glyph runs reach the device in the same
    // form, one unit per glyph.
    for (uint32_t i = 0; i < count; ++i)
        glyphs += QChar(char16_t(bytes.U8(i)));
    return glyphs;
}

// Six floats, 24 bytes, in the order m11, m12, m21, m22, dx, dy, which is also the order of
// QTransform's six-argument constructor.
QTransform Xform(const TRecordReader &r, uint64_t at)
{
    return QTransform(r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12), r.F32(at + 16),
                      r.F32(at + 20));
}

// Decodes the string and its advances, then makes one TextOut call. The narrow form depends on the
// charset of the font selected in the device, so earlier font records must have been played, in
// check mode too.
void Text(TMetafileDevice &dc, const TRecordReader &r, bool wide, bool checkOnly)
{
    // EMRTEXT follows the bounds, graphics mode and scales.
    const QPointF reference = Point32(r, 36);
    const uint32_t chars = r.U32(44), offString = r.U32(48), options = r.U32(52);
    const QRectF box = Rect32(r, 56);
    const uint32_t offDx = r.U32(72);
    if (chars > TEmfPlayer::MaxPoints)
        throw ERecordMalformed();
    const bool glyphs = options & Eto::GlyphIndex;
    QString text;
    if (chars > 0) {
        // Glyph indices are tested for first: they are not characters and must not go through a
        // charset conversion.
        if (glyphs)
            text = GlyphText(r, offString, chars, wide);
        else if (wide)
            text = WideText(r, offString, chars);
        else
            text = CharsetText(r.Sub(offString, chars).Data(), chars, dc.State().font.charset);
    }
    QList<double> dx, dy;
    if (offDx != 0 && chars > 0) {
        // With Pdy the advances are x, y pairs. Three characters then take 24 bytes, with dx at 0,
        // 8 and 16 and dy at 4, 12 and 20; without it they take 12 bytes and dy stays empty.
        const bool pdy = options & Eto::Pdy;
        const uint32_t step = pdy ? 8 : 4;
        r.Require(offDx, uint64_t(chars) * step);
        for (uint32_t i = 0; i < chars; ++i) {
            dx << r.I32(offDx + uint64_t(i) * step);
            if (pdy)
                dy << r.I32(offDx + uint64_t(i) * step + 4);
        }
    }
    // Advances are stored per character of the record. In a multi-byte charset four bytes may
    // decode to two characters; the advances would then fall on the wrong ones, so they are
    // dropped.
    if (text.size() != qsizetype(chars)) {
        dx.clear();
        dy.clear();
    }
    // Cleared only here, after the string and the advances have been read, so that checking still
    // catches offsets that leave the record.
    if (checkOnly)
        text.clear();
    // The same box can serve as background, as clip, as both or as neither; each option bit
    // decides on its own.
    std::optional<QRectF> opaque, clip;
    if (options & Eto::Opaque)
        opaque = box;
    if (options & Eto::Clipped)
        clip = box;
    dc.TextOut(reference, text, opaque, clip, dx, glyphs, dy);
}

// The fields every bitmap transfer with a source bitmap (BITBLT, STRETCHBLT, MASKBLT,
// ALPHABLEND, TRANSPARENTBLT) stores at the same offsets. The source's size, stored
// after the bitmap's fields by the stretching ones, is read after decoding.
struct TBlt {
    QRectF destination;
    uint32_t operation = 0; // raster operation, blend function or transparent colour
    QPoint source;
    QImage image;
};

TBlt ReadBlt(TMetafileDevice &dc, const TRecordReader &r, bool keepAlpha, bool checkOnly)
{
    TBlt blt;
    // Position and size, unlike the corner pairs that Rect32 reads.
    blt.destination = QRectF(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
    blt.operation = r.U32(40);
    blt.source = QPoint(r.I32(44), r.I32(48));
    // The record stores the colour usage at 80, ahead of the four offset and size fields, while
    // Bitmap takes it after them.
    blt.image =
        Bitmap(dc, r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), r.U32(80), keepAlpha, checkOnly);
    return blt;
}

// Only for records that store a source size here. MASKBLT has its mask origin at these two
// offsets, and BITBLT has no such fields.
QSizeF StretchedSourceSize(const TRecordReader &r)
{
    return QSizeF(r.I32(100), r.I32(104));
}

// STRETCHDIBITS and SETDIBITSTODEVICE: the source rectangle, then the bitmap's fields.
struct TDibits {
    QPointF destination;
    QRectF source;
    QImage image;
};

TDibits ReadDibits(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    TDibits dibits;
    const uint32_t offInfo = r.U32(48), sizeInfo = r.U32(52);
    dibits.image =
        Bitmap(dc, r, offInfo, sizeInfo, r.U32(56), r.U32(60), r.U32(64), false, checkOnly);
    dibits.destination = Point32(r, 24);
    const QRectF source(r.I32(32), r.I32(36), r.I32(40), r.I32(44));
    // The && matters: a header range that leaves the record has already given a null image, and
    // cutting it out again with Sub would raise and lose the whole record.
    dibits.source =
        TopDownSource(source, dibits.image,
                      !dibits.image.isNull() && TDibDecoder::BottomUp(r.Sub(offInfo, sizeInfo)));
    return dibits;
}

// The passes below change a decoded bitmap in place: it is the only copy, and a second
// one at the pixel limit would double what an embedded bitmap takes. Each is charged as
// a pass over the pixels; false when the budget refuses it.
bool ChargePass(TMetafileDevice &dc, const QImage &image)
{
    // A device that is not painting is charged nothing and the pass is allowed. The width is
    // widened first, so the product is formed in 64 bits.
    return !dc.Painting() ||
           dc.Charge(MetafileCost::PerPassPixel * int64_t(image.width()) * image.height());
}

// 32-bit pixels as premultiplied ARGB, in place; other depths are converted.
void MakePremultiplied(QImage &image)
{
    // An opaque pixel has the same value in plain and premultiplied form, so a new label is enough
    // and no pixel is touched. ARGB32 has to go through convertTo, which does the multiplying.
    if (image.format() == QImage::Format_RGB32)
        image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied); // alpha is 0xFF
    else if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
}

// Bits stored premultiplied (decoded as plain ARGB) whose colour exceeds their alpha are
// kept within it, and labelled as what they are.
void ClampToAlpha(TMetafileDevice &dc, QImage &image)
{
    if (!ChargePass(dc, image)) {
        // A refused pass leaves a null image, so the caller cannot go on to paint pixels that were
        // never adjusted. KeyOut and MaskOut do the same.
        image = QImage();
        return;
    }
    // The loop walks the lines as 32-bit QRgb values, and reinterpretAsFormat needs formats of
    // equal depth.
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        image.convertTo(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Premultiplied pixels require every colour channel to be at most the alpha. With
            // alpha 100, a red of 180 becomes 100 and a green of 60 stays as it is.
            const int a = qAlpha(line[x]);
            line[x] = qRgba(std::min(qRed(line[x]), a), std::min(qGreen(line[x]), a),
                            std::min(qBlue(line[x]), a), a);
        }
    }
    // Relabelled, not converted: a conversion would multiply by alpha a second time, turning 100
    // at alpha 128 into about 50.
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

// Pixels of the key colour become fully transparent.
void KeyOut(TMetafileDevice &dc, QImage &image, QRgb key)
{
    if (!ChargePass(dc, image)) {
        image = QImage();
        return;
    }
    MakePremultiplied(image);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // The alpha byte is left out of the comparison, so an opaque 0xFFFF00FF matches a key of
        // 0x00FF00FF. Zero is the fully transparent value in premultiplied form.
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                line[x] = 0;
    }
}

// Pixels whose mask pixel (at the same place relative to the mask's origin) is dark or
// missing become fully transparent.
void MaskOut(TMetafileDevice &dc, QImage &image, const QImage &mask, QPoint sourceOrigin,
             QPoint maskOrigin)
{
    if (!ChargePass(dc, image)) {
        image = QImage();
        return;
    }
    // Done before the test for a null mask, so that a bitmap without a mask is left whole but
    // still comes back premultiplied.
    MakePremultiplied(image);
    if (mask.isNull())
        return;
    const QImage::Format format = mask.format();
    // A 32-bit mask is read straight from its scan lines; other formats go through pixel(), which
    // also resolves a colour table but costs more per pixel.
    const bool direct = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                        format == QImage::Format_ARGB32_Premultiplied;
    // Takes a bitmap position to its mask position. With the source origin at x = 10 and the mask
    // origin at x = 2 the shift is -8, so bitmap column 10 is ruled by mask column 2, and columns
    // 0 to 7 lie outside the mask and are cleared.
    const QPoint shift = maskOrigin - sourceOrigin;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int my = y + shift.y();
        const bool rowInside = my >= 0 && my < mask.height();
        // The line is fetched only for a row inside the mask, since constScanLine must not be
        // asked for any other.
        const auto *maskLine =
            rowInside && direct ? reinterpret_cast<const QRgb *>(mask.constScanLine(my)) : nullptr;
        for (int x = 0; x < image.width(); ++x) {
            const int mx = x + shift.x();
            if (!rowInside || mx < 0 || mx >= mask.width()) {
                line[x] = 0;
                continue;
            }
            const QRgb m = maskLine ? maskLine[mx] : mask.pixel(mx, my);
            // Black and white give grey 0 and 255, on either side of the limit; a coloured mask
            // pixel is judged by its brightness.
            if (qGray(m) < 128)
                line[x] = 0;
        }
    }
}

void CreatePen(TMetafileDevice &dc, const TRecordReader &r)
{
    // An enhanced metafile's logical pen keeps GDI's round ends and joins.
    const uint32_t style = r.U32(12) & PenStyle::DashMask;
    // The width is stored as a point, of which only x, at 16, counts; that is why the colour
    // follows at 24 and not at 20.
    dc.StoreObject(r.U32(8), DecodePen(style, r.I32(16), r.U32(24)));
}

void ExtCreatePen(TMetafileDevice &dc, const TRecordReader &r)
{
    const uint32_t style = r.U32(28);
    const bool geometric = style & PenStyle::Geometric;
    // The stored width is used for geometric pens only; a cosmetic pen is decoded with width 0.
    TGdiPen pen = DecodePen(style, geometric ? double(r.U32(32)) : 0, r.U32(40));
    pen.cosmetic = !geometric;
    // A pen with a null brush draws nothing but is still stored, so that a later record selecting
    // its slot finds a pen there.
    pen.visible = r.U32(36) != BrushNull;
    dc.StoreObject(r.U32(8), pen);
}

void CreatePatternBrush(TMetafileDevice &dc, uint32_t type, const TRecordReader &r, bool checkOnly)
{
    // The two record types share one layout and differ only in the monochrome flag. The slot is
    // filled even when the bitmap is null, so later records that name it still find an object.
    dc.StoreObject(r.U32(8), PatternBrush(dc,
                                          Bitmap(dc, r, r.U32(16), r.U32(20), r.U32(24), r.U32(28),
                                                 r.U32(12), false, checkOnly),
                                          type == EMR_CREATEMONOBRUSH));
}

// The high bit separates the two number spaces: 0x80000005 selects stock object 5, while 5 selects
// slot 5 of the table.
void SelectObject(TMetafileDevice &dc, uint32_t index)
{
    if (index & StockObject)
        dc.SelectStockObject(index & ~StockObject);
    else
        dc.SelectObject(index);
}

// FILLRGN and FRAMERGN name their brush by its slot; a slot without a brush draws nothing.
const TGdiBrush *SlotBrush(TMetafileDevice &dc, uint32_t index)
{
    const TGdiObject *object = dc.Object(index);
    // get_if also gives null when the slot holds something else, such as a pen. The pointer leads
    // into the stored object, so use it before anything changes that slot.
    return object ? std::get_if<TGdiBrush>(object) : nullptr;
}

void BitBlt(TMetafileDevice &dc, uint32_t type, const TRecordReader &r, bool checkOnly)
{
    TBlt blt = ReadBlt(dc, r, false, checkOnly);
    // A plain BITBLT copies one to one and stores no source size, so the destination's size stands
    // for it; STRETCHBLT has its own.
    const QSizeF sourceSize =
        type == EMR_STRETCHBLT ? StretchedSourceSize(r) : blt.destination.size();
    // Called without a bitmap as well, because a raster operation such as PATCOPY needs no source.
    dc.DrawBitmap(blt.destination, std::move(blt.image), QRectF(blt.source, sourceSize),
                  blt.operation);
}

void AlphaBlend(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    // Read ahead of the bitmap because the decoder must know whether to keep the alpha channel.
    // The format is in the top byte and the constant alpha in the one below: 0x01800000 means
    // source alpha together with a constant alpha of 128.
    const uint32_t blend = r.U32(40);
    const bool sourceAlpha = (blend >> 24) & AcSrcAlpha;
    TBlt blt = ReadBlt(dc, r, sourceAlpha, checkOnly);
    // Without source alpha the bitmap was decoded with its alpha not kept, so there is nothing to
    // clamp.
    if (sourceAlpha && !blt.image.isNull())
        ClampToAlpha(dc, blt.image);
    dc.AlphaBlend(blt.destination, std::move(blt.image), QRectF(blt.source, StretchedSourceSize(r)),
                  int((blend >> 16) & 0xFF));
}

void TransparentBlt(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    TBlt blt = ReadBlt(dc, r, false, checkOnly);
    // The operation field holds the key colour here. COLORREF keeps red in the lowest byte and
    // QRgb in the third, so it cannot be compared as stored: pure red is 0x000000FF in one and
    // 0xFFFF0000 in the other.
    if (!blt.image.isNull())
        KeyOut(dc, blt.image, ColorRef(blt.operation).rgb());
    // A constant alpha of 255 leaves the unkeyed pixels at full strength.
    dc.AlphaBlend(blt.destination, std::move(blt.image), QRectF(blt.source, StretchedSourceSize(r)),
                  255);
}

void MaskBlt(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    // Where the mask is set the source is copied, elsewhere the destination stays: the
    // pair of operations that masked transfers use nearly always.
    TBlt blt = ReadBlt(dc, r, false, checkOnly);
    // The mask is a second bitmap with its own five fields, from 108 to 127, and is decoded and
    // admitted like the first.
    const QImage mask =
        Bitmap(dc, r, r.U32(112), r.U32(116), r.U32(120), r.U32(124), r.U32(108), false, checkOnly);
    const QPoint maskOrigin(r.I32(100), r.I32(104));
    if (!blt.image.isNull())
        MaskOut(dc, blt.image, mask, blt.source, maskOrigin);
    // The record has no source size and nothing is stretched, so the destination's size serves for
    // both.
    dc.AlphaBlend(blt.destination, std::move(blt.image), QRectF(blt.source, blt.destination.size()),
                  255);
}

void StretchDibits(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    TDibits dibits = ReadDibits(dc, r, checkOnly);
    // The destination size is stored at the end, at 72 and 76, apart from the source size in
    // ReadDibits; when the two differ, the bitmap is scaled.
    dc.DrawBitmap(QRectF(dibits.destination, QSizeF(r.I32(72), r.I32(76))), std::move(dibits.image),
                  dibits.source, r.U32(68));
}

void SetDibitsToDevice(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    // Banded transfers (a start scan line other than the first) are left out; so are
    // bitmaps of fewer scan lines than their header's height, as malformed ones.
    if (r.U32(68) != 0)
        return;
    TDibits dibits = ReadDibits(dc, r, checkOnly);
    // The record has neither a destination size nor a raster operation: the source's size is used
    // unscaled, as a plain copy.
    dc.DrawBitmap(QRectF(dibits.destination, dibits.source.size()), std::move(dibits.image),
                  dibits.source, Rop::SrcCopy);
}

void GradientFill(TMetafileDevice &dc, const TRecordReader &r)
{
    const uint32_t vertexCount = r.U32(24), shapeCount = r.U32(28), mode = r.U32(32);
    if (vertexCount > TEmfPlayer::MaxPoints || shapeCount > TEmfPlayer::MaxPoints)
        throw ERecordMalformed();
    // A triangle names three vertices; a rectangle names two, its opposite corners.
    const uint32_t corners = mode == 2 ? 3 : 2; // GRADIENT_FILL_TRIANGLE
    // Vertices take 16 bytes each and corner indices 4. Four vertices and two triangles need 64 +
    // 24 = 88 bytes from 36 on. The sum is formed in 64 bits and tested before the device is
    // asked, so checking sees a short record too.
    r.Require(36, uint64_t(vertexCount) * 16 + uint64_t(shapeCount) * 4 * corners);
    if (!dc.AdmitPoints(uint64_t(vertexCount) + uint64_t(shapeCount) * corners))
        return;
    QList<TMetafileDevice::TVertex> vertices;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const uint64_t at = 36 + uint64_t(i) * 16;
        // Colour channels are 16 bits wide with the value in the high byte, so 0xFF00 becomes 255.
        // The alpha channel at 14 is not read.
        vertices.append({QPointF(r.I32(at), r.I32(at + 4)),
                         QColor(r.U16(at + 8) >> 8, r.U16(at + 10) >> 8, r.U16(at + 12) >> 8)});
    }
    QList<QList<uint32_t>> shapes;
    const uint64_t first = 36 + uint64_t(vertexCount) * 16;
    for (uint32_t i = 0; i < shapeCount; ++i) {
        QList<uint32_t> shape;
        // Indices are packed without padding: corner 2 of triangle 1 is at (1 * 3 + 2) * 4 = 20
        // bytes after the first.
        for (uint32_t c = 0; c < corners; ++c)
            shape << r.U32(first + (uint64_t(i) * corners + c) * 4);
        shapes << shape;
    }
    dc.GradientFill(vertices, shapes, mode);
}

void PolyDraw(TMetafileDevice &dc, const TRecordReader &r, bool small)
{
    const uint32_t count = r.U32(24);
    const QPolygonF points = Points(dc, r, 28, count, small);
    // One type byte per point follows the points: five small points end at 48, and their types
    // occupy 48 to 52.
    const uint64_t typesAt = 28 + uint64_t(count) * (small ? 4 : 8);
    // Precedes the return for declined points, so that checking also notices missing type bytes.
    r.Require(typesAt, count);
    if (points.isEmpty())
        return;
    QList<uint8_t> types;
    for (uint32_t i = 0; i < count; ++i)
        types << r.U8(typesAt + i);
    dc.PolyDraw(points, types);
}

void SetMiterLimit(TMetafileDevice &dc, const TRecordReader &r)
{
    // Written as an integer by some programs and as a float by others.
    const uint32_t bits = r.U32(8);
    const double asFloat = r.F32(8);
    // The size of the bits tells the two apart. An integer 10 is below 0x10000 and is taken as it
    // is; 10.0 as a float is 0x41200000 and is read as one. Floats with smaller bits would be
    // practically zero, so none of use is lost. Infinity and NaN fall back to the default.
    dc.State().miterLimit =
        (bits < 0x10000) ? double(bits) : (std::isfinite(asFloat) ? asFloat : DefaultMiterLimit);
}

// The compact text record: no offsets and no advances, just an optional rectangle and then the
// characters.
void SmallTextOut(TMetafileDevice &dc, const TRecordReader &r, bool checkOnly)
{
    const QPointF reference = Point32(r, 8);
    const uint32_t chars = r.U32(16), options = r.U32(20);
    if (chars > TEmfPlayer::MaxPoints)
        throw ERecordMalformed();
    // The text starts at 36, or at 52 when a rectangle precedes it, so the NoRect bit must be
    // tested before the text is read.
    uint64_t at = 36;
    std::optional<QRectF> box;
    if (!(options & Eto::NoRect)) {
        box = Rect32(r, at);
        at += 16;
    }
    const bool glyphs = options & Eto::GlyphIndex, small = options & Eto::SmallChars;
    // Decoded in check mode as well, and thrown away only in the call below, so that a string
    // running past the record is found at loading.
    const QString text = glyphs ? GlyphText(r, at, chars, !small)
                         : small
                             ? CharsetText(r.Sub(at, chars).Data(), chars, dc.State().font.charset)
                             : WideText(r, at, chars);
    // With NoRect the box is empty, and then the opaque and clipped options have no effect.
    dc.TextOut(reference, checkOnly ? QString() : text,
               (options & Eto::Opaque) ? box : std::nullopt,
               (options & Eto::Clipped) ? box : std::nullopt, {}, glyphs);
}

TMetafileDevice::ArcKind ArcKindOf(uint32_t type)
{
    switch (type) {
    case EMR_ARCTO: return TMetafileDevice::ArcKind::ArcTo;
    case EMR_CHORD: return TMetafileDevice::ArcKind::Chord;
    case EMR_PIE: return TMetafileDevice::ArcKind::Pie;
    default: return TMetafileDevice::ArcKind::Arc;
    }
}

// Decodes one record and passes it to the device. Check mode takes the same path, so selected
// objects and other state develop as they do when playing; checkOnly only spares the work on
// bitmaps and text.
void PlayRecord(TMetafileDevice &dc, uint32_t type, const TRecordReader &r, bool checkOnly)
{
    switch (type) {
    case EMR_POLYBEZIER:
    case EMR_POLYBEZIER16:
        dc.PolyBezier(Points(dc, r, 28, r.U32(24), type == EMR_POLYBEZIER16));
        break;
    case EMR_POLYGON:
    case EMR_POLYGON16:
        // A single polygon goes in as a list of one, so that both kinds share the same filling
        // code.
        dc.PolyPolygon({Points(dc, r, 28, r.U32(24), type == EMR_POLYGON16)});
        break;
    case EMR_POLYLINE:
    case EMR_POLYLINE16: dc.Polyline(Points(dc, r, 28, r.U32(24), type == EMR_POLYLINE16)); break;
    case EMR_POLYBEZIERTO:
    case EMR_POLYBEZIERTO16:
        dc.PolyBezierTo(Points(dc, r, 28, r.U32(24), type == EMR_POLYBEZIERTO16));
        break;
    case EMR_POLYLINETO:
    case EMR_POLYLINETO16:
        dc.PolylineTo(Points(dc, r, 28, r.U32(24), type == EMR_POLYLINETO16));
        break;
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYLINE16: dc.PolyPolyline(PolyPoints(dc, r, type == EMR_POLYPOLYLINE16)); break;
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYGON16: dc.PolyPolygon(PolyPoints(dc, r, type == EMR_POLYPOLYGON16)); break;
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16: PolyDraw(dc, r, type == EMR_POLYDRAW16); break;
    case EMR_SETWINDOWEXTEX: dc.SetWindowExt(QSizeF(r.I32(8), r.I32(12))); break;
    case EMR_SETWINDOWORGEX: dc.SetWindowOrg(Point32(r, 8)); break;
    case EMR_SETVIEWPORTEXTEX: dc.SetViewportExt(QSizeF(r.I32(8), r.I32(12))); break;
    case EMR_SETVIEWPORTORGEX: dc.SetViewportOrg(Point32(r, 8)); break;
    case EMR_SCALEVIEWPORTEXTEX:
        dc.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20));
        break;
    case EMR_SCALEWINDOWEXTEX: dc.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_SETMAPMODE: dc.SetMapMode(int(r.U32(8))); break;
    case EMR_SETWORLDTRANSFORM: dc.SetWorldTransform(Xform(r, 8)); break;
    case EMR_MODIFYWORLDTRANSFORM: dc.ModifyWorldTransform(Xform(r, 8), r.U32(32)); break;
    case EMR_SETPIXELV: dc.SetPixel(Point32(r, 8), dc.Colour(r.U32(16))); break;
    // Other values than 2 count as transparent.
    case EMR_SETBKMODE: dc.State().bkOpaque = r.U32(8) == 2; break; // OPAQUE
    case EMR_SETPOLYFILLMODE:
        dc.State().fillRule = r.U32(8) == 2 ? Qt::WindingFill : Qt::OddEvenFill;
        break;
    case EMR_SETROP2: dc.SetRop2(int(r.U32(8))); break;
    case EMR_SETTEXTALIGN: dc.State().textAlign = r.U32(8); break;
    case EMR_SETTEXTCOLOR: dc.State().textColor = dc.Colour(r.U32(8)); break;
    case EMR_SETBKCOLOR: dc.State().bkColor = dc.Colour(r.U32(8)); break;
    case EMR_SETARCDIRECTION: dc.State().clockwiseArcs = r.U32(8) == 2; break; // AD_CLOCKWISE
    case EMR_SETMITERLIMIT: SetMiterLimit(dc, r); break;
    case EMR_MOVETOEX: dc.MoveTo(Point32(r, 8)); break;
    case EMR_LINETO: dc.LineTo(Point32(r, 8)); break;
    case EMR_OFFSETCLIPRGN: dc.OffsetClip(Point32(r, 8)); break;
    case EMR_EXCLUDECLIPRECT: dc.ExcludeClipRect(Rect32(r, 8)); break;
    case EMR_INTERSECTCLIPRECT: dc.IntersectClipRect(Rect32(r, 8)); break;
    case EMR_SAVEDC: dc.SaveDC(); break;
    // Read as signed because a negative number counts back from the latest save: -1 restores the
    // most recent one.
    case EMR_RESTOREDC: dc.RestoreDC(r.I32(8)); break;
    case EMR_SELECTOBJECT: SelectObject(dc, r.U32(8)); break;
    case EMR_DELETEOBJECT: dc.DeleteObject(r.U32(8)); break;
    case EMR_CREATEPEN: CreatePen(dc, r); break;
    case EMR_EXTCREATEPEN: ExtCreatePen(dc, r); break;
    case EMR_CREATEBRUSHINDIRECT:
        dc.StoreObject(r.U32(8), DecodeBrush(r.U32(12), r.U32(16), int(r.U32(20))));
        break;
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: CreatePatternBrush(dc, type, r, checkOnly); break;
    case EMR_CREATEPALETTE: // LOGPALETTE: version, count, entries
        // The palette structure begins at 12, which puts the count at 14 and the entries at 16.
        // Copies of the TGdiPalette share one list through the pointer, so a change to its entries
        // shows in all of them.
        dc.StoreObject(
            r.U32(8), TGdiPalette{std::make_shared<QList<QRgb>>(PaletteEntries(r, 16, r.U16(14)))});
        break;
    case EMR_SELECTPALETTE:
        // Any stock index selects the default palette; the number itself is not looked at.
        if (r.U32(8) & StockObject)
            dc.SelectDefaultPalette();
        else
            dc.SelectPalette(r.U32(8));
        break;
    case EMR_SETPALETTEENTRIES:
        dc.SetPaletteEntries(r.U32(8), r.U32(12), PaletteEntries(r, 20, r.U32(16)));
        break;
    case EMR_RESIZEPALETTE: dc.ResizePalette(r.U32(8), r.U32(12)); break;
    case EMR_EXTCREATEFONTINDIRECTW:
        dc.StoreObject(r.U32(8), DecodeLogFont(r, 12, TLogFontLayout::Wide));
        break;
    case EMR_ANGLEARC: dc.AngleArc(Point32(r, 8), r.U32(16), r.F32(20), r.F32(24)); break;
    case EMR_ELLIPSE: dc.Ellipse(Rect32(r, 8)); break;
    case EMR_RECTANGLE: dc.Rectangle(Rect32(r, 8)); break;
    case EMR_ROUNDRECT: dc.RoundRect(Rect32(r, 8), QSizeF(r.I32(24), r.I32(28))); break;
    case EMR_ARC:
    case EMR_ARCTO:
    case EMR_CHORD:
    case EMR_PIE: dc.Arc(ArcKindOf(type), Rect32(r, 8), Point32(r, 24), Point32(r, 32)); break;
    case EMR_BEGINPATH: dc.BeginPath(); break;
    case EMR_ENDPATH: dc.EndPath(); break;
    case EMR_CLOSEFIGURE: dc.CloseFigure(); break;
    case EMR_FILLPATH: dc.FillPath(); break;
    case EMR_STROKEANDFILLPATH: dc.StrokeAndFillPath(); break;
    case EMR_STROKEPATH: dc.StrokePath(); break;
    case EMR_ABORTPATH: dc.AbortPath(); break;
    case EMR_FLATTENPATH: break; // curves are flattened when painted
    case EMR_WIDENPATH: dc.WidenPath(); break;
    case EMR_SELECTCLIPPATH: dc.SelectClipPath(int(r.U32(8))); break;
    case EMR_EXTSELECTCLIPRGN:
        // A record without region data passes an empty list along with its mode, leaving it to the
        // device what that combination means.
        dc.SelectClipRegion(RegionRects(r, 16, r.U32(8)), int(r.U32(12)));
        break;
    case EMR_FILLRGN: {
        // Read before the brush is looked up, so that a malformed region raises even when the slot
        // holds no brush.
        const QList<QRectF> rects = RegionRects(r, 32, r.U32(24));
        if (const TGdiBrush *brush = SlotBrush(dc, r.U32(28)))
            dc.FillRegion(rects, *brush);
        break;
    }
    // Names no brush slot, so the region data starts four bytes earlier than in FILLRGN and the
    // selected brush is used.
    case EMR_PAINTRGN: dc.FillRegion(RegionRects(r, 28, r.U32(24)), dc.State().brush); break;
    case EMR_FRAMERGN: {
        // The frame's width and height at 32 and 36 push the region data back to 40.
        const QList<QRectF> rects = RegionRects(r, 40, r.U32(24));
        if (const TGdiBrush *brush = SlotBrush(dc, r.U32(28)))
            dc.FrameRegion(rects, *brush, QSizeF(r.I32(32), r.I32(36)));
        break;
    }
    case EMR_BITBLT:
    case EMR_STRETCHBLT: BitBlt(dc, type, r, checkOnly); break;
    case EMR_MASKBLT: MaskBlt(dc, r, checkOnly); break;
    case EMR_ALPHABLEND: AlphaBlend(dc, r, checkOnly); break;
    case EMR_TRANSPARENTBLT: TransparentBlt(dc, r, checkOnly); break;
    case EMR_STRETCHDIBITS: StretchDibits(dc, r, checkOnly); break;
    case EMR_SETDIBITSTODEVICE: SetDibitsToDevice(dc, r, checkOnly); break;
    case EMR_GRADIENTFILL: GradientFill(dc, r); break;
    case EMR_EXTTEXTOUTA: Text(dc, r, false, checkOnly); break;
    case EMR_EXTTEXTOUTW: Text(dc, r, true, checkOnly); break;
    case EMR_SMALLTEXTOUT: SmallTextOut(dc, r, checkOnly); break;
    default:
        // Comments (EMF+ among them, whose EMF fallback follows), palettes, colour
        // management and the records that draw nothing visible here.
        break;
    }
}

// Walks the records; in check mode the first malformed one raises, when playing it is skipped.
void Run(const QByteArray &data, const TEmfPlayer::THeader &header, TMetafileDevice &dc,
         bool checkOnly)
{
    // Bytes after the stated size are cut off here and never read as records. ReadHeader has made
    // sure that the stated size does not exceed the data.
    const TRecordReader file = Whole(data).Sub(0, header.bytes);
    // Has to come before the first record, since the records create and select objects by slot.
    dc.SetTableSize(header.handles);
    uint64_t at = 0;
    // At most MaxRecords records, each in time linear in its size; playing also stops once
    // the device has spent its work budget.
    for (uint32_t index = 0;; ++index) {
        if (index >= TEmfPlayer::MaxRecords || !file.Fits(at, 8))
            throw ERecordMalformed(); // no end-of-file record within the stated size
        const uint32_t type = file.U32(at), size = file.U32(at + 4);
        // The smallest size covers the type and size fields themselves and guarantees progress:
        // with a size of 0 the walk would read the same record over and over until MaxRecords.
        if (size < 8 || size % 4 != 0 || !file.Fits(at, size))
            throw ERecordMalformed();
        // The end record is accepted only after its own size has passed the test above. A device
        // that wants to stop ends the walk quietly, without raising.
        if (type == EMR_EOF || !dc.Tick())
            return;
        // Confines the decoder to this record, so a wrong count or offset raises and does not read
        // into the next record.
        const TRecordReader record = file.Sub(at, size);
        if (checkOnly) {
            PlayRecord(dc, type, record, true);
        } else {
            // Caught per record, so one bad record costs only its own output. Errors in the chain
            // of sizes are raised outside this block and end the walk.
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
    // The signature occupies bytes 40 to 43, hence the 44 bytes asked for before anything is read.
    return r.Fits(0, 44) && r.U32(0) == EMR_HEADER && r.U32(40) == Signature;
}

TEmfPlayer::THeader TEmfPlayer::ReadHeader(const QByteArray &data, bool ownSize)
{
    const TRecordReader r = Whole(data);
    if (!Recognise(data))
        throw ERecordMalformed();
    const uint32_t headerSize = r.U32(4);
    // 88 bytes is the shortest header, reaching to the end of the millimetre size at 80 to 87.
    // Longer headers are accepted and their extra fields ignored.
    if (headerSize < 88 || headerSize % 4 != 0)
        throw ERecordMalformed();
    r.Require(0, headerSize);
    THeader h;
    // QRect gives back right and bottom exactly as passed, which Play relies on, but its width()
    // would be one more than their difference. The extent is therefore taken from the raw fields
    // below.
    h.frame = QRect(QPoint(r.I32(24), r.I32(28)), QPoint(r.I32(32), r.I32(36)));
    h.bytes = r.U32(48);
    h.handles = r.U16(56);
    h.device = QSize(r.I32(72), r.I32(76));
    h.millimetres = QSize(r.I32(80), r.I32(84));
    if (h.bytes < headerSize || h.bytes > size_t(data.size()))
        throw ERecordMalformed();
    // Both sizes are used as factors or divisors here and in Play, so zero or less is refused.
    if (h.device.width() <= 0 || h.device.height() <= 0 || h.millimetres.width() <= 0 ||
        h.millimetres.height() <= 0)
        throw ERecordMalformed();
    // Widened first, because the difference of two 32-bit coordinates may not fit in 32 bits. An
    // empty frame is allowed here; Play then draws nothing.
    const int64_t frameWidth = int64_t(r.I32(32)) - r.I32(24);
    const int64_t frameHeight = int64_t(r.I32(36)) - r.I32(28);
    if (frameWidth < 0 || frameHeight < 0)
        throw ERecordMalformed();
    // The frame is measured in hundredths of a millimetre, 2540 to the inch.
    h.inches = QSizeF(frameWidth / 2540.0, frameHeight / 2540.0);
    // A caller that does not ask for the picture's own size gets no width or height computed, and
    // no MaxSide limit is applied.
    if (!ownSize)
        return h;
    // Frame units to pixels of the reference device: a frame 10000 wide is 100 mm, and on a device
    // of 1920 pixels over 480 mm that makes 10000 * 1920 / 48000 = 400 pixels.
    const double width =
        std::round(double(frameWidth) * h.device.width() / (h.millimetres.width() * 100.0));
    const double height =
        std::round(double(frameHeight) * h.device.height() / (h.millimetres.height() * 100.0));
    // Tested while still floating point, since converting an out-of-range double to int is
    // undefined.
    if (width > MaxSide || height > MaxSide)
        throw ERecordMalformed();
    h.width = int(width);
    h.height = int(height);
    return h;
}

// Plays the whole file into a device without a painter. The first malformed record raises out of
// here; otherwise the result is the device's answer on whether the records read the destination.
bool TEmfPlayer::Check(const QByteArray &data, const THeader &header)
{
    TMetafileDevice dc(nullptr, QRectF(0, 0, header.width, header.height),
                       TMetafileDevice::Mapping::Enhanced);
    Run(data, header, dc, true);
    return dc.ReadsDestination();
}

int64_t TEmfPlayer::Play(const QByteArray &data, const THeader &header, QPainter &painter,
                         const QRectF &target, TWorkBudget::TStop *stop)
{
    const double perMmX = double(header.device.width()) / header.millimetres.width();
    const double perMmY = double(header.device.height()) / header.millimetres.height();
    // The frame in reference-device pixels, stretched onto the target.
    const double left = header.frame.left() * perMmX / 100, top = header.frame.top() * perMmY / 100;
    const double right = header.frame.right() * perMmX / 100;
    const double bottom = header.frame.bottom() * perMmY / 100;
    // An empty frame would make the scale below divide by zero. Nothing is drawn or charged in
    // this case, and *stop is left as it was.
    if (right <= left || bottom <= top || target.isEmpty())
        return 0;
    // QTransform products apply from left to right: frame corner to the origin, scale, then move
    // to the target. With a frame from 40 to 440 on a target from 100 to 300, pixel 240 goes to
    // 200, then 100, then 200.
    const QTransform deviceToTarget =
        QTransform::fromTranslate(-left, -top) *
        QTransform::fromScale(target.width() / (right - left), target.height() / (bottom - top)) *
        QTransform::fromTranslate(target.left(), target.top());
    TMetafileDevice dc(&painter, target, TMetafileDevice::Mapping::Enhanced);
    // Must be set before Run, since the records are mapped through it as they are played.
    dc.SetDeviceToTarget(deviceToTarget, perMmX, perMmY);
    try {
        // A broken chain of records ends the playing, but what was painted before it stays, and
        // the work done is still reported below.
        Run(data, header, dc, false);
    } catch (const ERecordMalformed &) {
    }
    if (stop)
        *stop = dc.Stop();
    return dc.WorkCharged();
}
