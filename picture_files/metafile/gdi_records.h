#pragma once

#include "metafile_device.h"
#include "record_reader.h"

#include <QColor>
#include <QImage>

#include <cstdint>
#include <functional>

// What the WMF and EMF records have in common: GDI's constants and the logical pens,
// brushes and fonts both formats store, decoded once for both players.

// Ternary raster operations that the device tells apart (DrawBitmap).
namespace Rop {
inline constexpr uint32_t Blackness = 0x00000042;
inline constexpr uint32_t NotSrcErase = 0x001100A6;
inline constexpr uint32_t NotSrcCopy = 0x00330008;
inline constexpr uint32_t SrcErase = 0x00440328;
inline constexpr uint32_t DstInvert = 0x00550009;
inline constexpr uint32_t PatInvert = 0x005A0049;
inline constexpr uint32_t SrcInvert = 0x00660046;
inline constexpr uint32_t SrcAnd = 0x008800C6;
inline constexpr uint32_t Nop = 0x00AA0029;
inline constexpr uint32_t MergePaint = 0x00BB0226;
inline constexpr uint32_t SrcCopy = 0x00CC0020;
inline constexpr uint32_t SrcPaint = 0x00EE0086;
inline constexpr uint32_t PatCopy = 0x00F00021;
inline constexpr uint32_t Whiteness = 0x00FF0062;
} // namespace Rop

// ExtTextOut options.
namespace Eto {
inline constexpr uint32_t Opaque = 0x0002;
inline constexpr uint32_t Clipped = 0x0004;
inline constexpr uint32_t GlyphIndex = 0x0010;
inline constexpr uint32_t NoRect = 0x0100;     // EMR_SMALLTEXTOUT: no rectangle stored
inline constexpr uint32_t SmallChars = 0x0200; // EMR_SMALLTEXTOUT: 8-bit characters
inline constexpr uint32_t Pdy = 0x2000;        // advances come in x, y pairs
} // namespace Eto

// Pen style bits: the dash, the end cap and the join, and the geometric flag of
// extended pens.
namespace PenStyle {
inline constexpr uint32_t DashMask = 0x0000000F;
inline constexpr uint32_t EndCapMask = 0x00000F00;
inline constexpr uint32_t JoinMask = 0x0000F000;
inline constexpr uint32_t Geometric = 0x00010000;
} // namespace PenStyle

// Brush styles.
inline constexpr uint32_t BrushNull = 1;
inline constexpr uint32_t BrushHatched = 2;
inline constexpr uint32_t BrushPattern = 3;

// A logical pen: the dash, end cap and join from `style` (round ends and joins unless
// the style names others), `width` in logical units, 0 or less meaning one device pixel.
TGdiPen DecodePen(uint32_t style, double width, uint32_t colorRef);

// A logical brush: null, hatched with `hatch`, or solid.
TGdiBrush DecodeBrush(uint32_t style, uint32_t colorRef, int hatch);

// LOGPALETTE entries (red, green, blue, flags) from `at`: at most `count` of them, and
// at most MaxPaletteEntries, as many as the record holds.
QList<QRgb> PaletteEntries(const TRecordReader &r, uint64_t at, uint32_t count);

// A brush painting `pattern` (which may be null: nothing decodable).
// A pattern brush from a decoded bitmap, cut to MaxPatternSide a side; a monochrome one
// is made one bit a pixel here, once, and charged to `dc`.
TGdiBrush PatternBrush(TMetafileDevice &dc, QImage pattern, bool monochrome = false);

// LOGFONT as WMF stores it (16-bit fields, the face in the font's own character set)
// or as EMF does (32-bit fields, the face in UTF-16), starting at `at`.
enum class TLogFontLayout { Narrow, Wide };
TGdiFont DecodeLogFont(const TRecordReader &r, uint64_t at, TLogFontLayout layout);

// The source rectangle of a bitmap stored bottom-up, counted from its top row as the
// device draws it.
QRectF TopDownSource(QRectF source, const QImage &image, bool bottomUp);

// What the DIB decoder asks before decoding a bitmap of a metafile: when painting, the
// decoding is charged to the device by the decoded pixels, and refused once the budget
// cannot pay for it (run-length data can make a bitmap at the pixel limit out of a few
// bytes, and decoding one takes most of a second). The charge is taken only for a bitmap
// the decoder has found well-formed and is about to decode, so that one it refuses or
// cannot draw costs nothing.
std::function<bool(int64_t)> BitmapAdmission(TMetafileDevice &dc);
