/*
 * Turns the pens, brushes, palettes and fonts stored in metafile records into the structures the
 * device draws with. The decoders keep no state: they read their arguments, or a record from a
 * given offset, and return a value. Bitmaps also involve the device, because converting a
 * monochrome pattern, or admitting a bitmap for decoding, is charged to its budget while it is
 * painting.
 */
#include "gdi_records.h"

#include "metafile_cost.h"

#include <algorithm>

TGdiPen DecodePen(uint32_t style, double width, uint32_t colorRef)
{
    TGdiPen pen;
    // The masks pick separate bits of one word: 0x2201 gives dash 1, flat ends (0x200) and mitred
    // joins (0x2000).
    pen.style = int(style & PenStyle::DashMask);
    pen.width = width;
    pen.cosmetic = width <= 0;
    pen.color = ColorRef(colorRef);
    pen.paletteIndex = PaletteIndex(colorRef);
    switch (style & PenStyle::EndCapMask) {
    case 0x100: pen.cap = Qt::SquareCap; break;
    case 0x200: pen.cap = Qt::FlatCap; break;
    default: pen.cap = Qt::RoundCap; break;
    }
    switch (style & PenStyle::JoinMask) {
    case 0x1000: pen.join = Qt::BevelJoin; break;
    case 0x2000: pen.join = Qt::MiterJoin; break;
    default: pen.join = Qt::RoundJoin; break;
    }
    return pen;
}

TGdiBrush DecodeBrush(uint32_t style, uint32_t colorRef, int hatch)
{
    TGdiBrush brush;
    brush.color = ColorRef(colorRef);
    brush.paletteIndex = PaletteIndex(colorRef);
    brush.hatch = hatch;
    brush.kind = style == BrushNull      ? TGdiBrush::Kind::Null
                 : style == BrushHatched ? TGdiBrush::Kind::Hatched
                                         : TGdiBrush::Kind::Solid;
    return brush;
}

QList<QRgb> PaletteEntries(const TRecordReader &r, uint64_t at, uint32_t count)
{
    // Comparing first keeps the unsigned subtraction from wrapping when `at` lies past the end. A
    // record of 30 bytes read from 8 holds 22 / 4 = 5 whole entries; the two bytes left over are
    // ignored.
    const uint64_t held = r.Size() > at ? (r.Size() - at) / 4 : 0;
    const uint64_t used =
        std::min<uint64_t>({count, held, uint64_t(MetafileLimits::MaxPaletteEntries)});
    QList<QRgb> entries;
    entries.reserve(qsizetype(used));
    for (uint64_t i = 0; i < used; ++i)
        entries << qRgb(r.U8(at + 4 * i), r.U8(at + 4 * i + 1), r.U8(at + 4 * i + 2));
    return entries;
}

TGdiBrush PatternBrush(TMetafileDevice &dc, QImage pattern, bool monochrome)
{
    TGdiBrush brush;
    brush.kind = TGdiBrush::Kind::Pattern;
    brush.color = Qt::gray;
    const int side = MetafileLimits::MaxPatternSide;
    if (pattern.width() > side || pattern.height() > side)
        pattern =
            pattern.copy(0, 0, std::min(pattern.width(), side), std::min(pattern.height(), side));
    if (monochrome && !pattern.isNull()) {
        brush.monochrome = true;
        brush.tile = std::make_shared<TPatternTile>();
        if (dc.Painting() &&
            !dc.Charge(MetafileCost::PerPassPixel * pattern.width() * pattern.height()))
            return brush; // a null pattern paints the brush's grey
        const QImage colours = pattern.convertToFormat(QImage::Format_RGB32);
        QImage bits(colours.size(), QImage::Format_Mono);
        // A new QImage is uninitialised, and the loop below only sets bits.
        bits.fill(0);
        for (int y = 0; y < colours.height(); ++y) {
            const auto *in = reinterpret_cast<const QRgb *>(colours.constScanLine(y));
            uint8_t *out = bits.scanLine(y);
            // Format_Mono keeps the leftmost pixel in the highest bit: a light pixel at x = 10
            // sets 0x20 in byte 1.
            for (int x = 0; x < colours.width(); ++x)
                if (qGray(in[x]) >= 128)
                    out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        brush.pattern = bits;
        return brush;
    }
    brush.pattern = pattern;
    return brush;
}

TGdiFont DecodeLogFont(const TRecordReader &r, uint64_t at, TLogFontLayout layout)
{
    const bool wide = layout == TLogFontLayout::Wide;
    // Five numbers and eight single bytes precede the face, which so starts at 5 * 4 + 8 = 28 in
    // the wide layout and at 5 * 2 + 8 = 18 in the narrow one.
    const uint64_t field = wide ? 4 : 2;
    const auto number = [&](int index) {
        return wide ? r.I32(at + field * index) : int(r.I16(at + field * index));
    };
    TGdiFont font;
    font.height = number(0);
    font.width = number(1);
    font.escapement = number(2);
    font.weight = number(4); // after the orientation, which text never uses
    const uint64_t flags = at + 5 * field;
    font.italic = r.U8(flags);
    font.underline = r.U8(flags + 1);
    font.strikeout = r.U8(flags + 2);
    font.charset = r.U8(flags + 3);
    // Output precision, clip precision, quality and pitch come before the face.
    const uint64_t face = flags + 8;
    if (wide) {
        for (int i = 0; i < 32 && r.Fits(face + 2 * i, 2); ++i) {
            const char16_t c = r.U16(face + 2 * i);
            if (c == 0)
                break;
            font.face += QChar(c);
        }
    } else if (r.Size() > face) {
        font.face =
            CharsetText(r.Data() + face, std::min<size_t>(32, r.Size() - face), font.charset);
    }
    return font;
}

QRectF TopDownSource(QRectF source, const QImage &image, bool bottomUp)
{
    // Mirrors the position and keeps the size: 20 rows starting 10 from the bottom of a 100-row
    // image start 100 - 10 - 20 = 70 from its top.
    if (bottomUp && !image.isNull())
        source.moveTop(image.height() - source.top() - source.height());
    return source;
}

std::function<bool(int64_t)> BitmapAdmission(TMetafileDevice &dc)
{
    // The function holds a reference to `dc`, so it must not be called once the device is gone.
    return [&dc](int64_t pixels) {
        return !dc.Painting() || dc.Charge(TMetafileDevice::DecodedPixelCost * pixels);
    };
}
