/*
 * Turns the bytes of text records into Unicode and draws text runs within a work budget. TextOut
 * drives the drawing: it fills the opaque rectangle, chooses a font for the current scale,
 * translates symbol codes, lays the run out around the reference point, moves the current position
 * and hands the run to DrawTextRun. Layout is done in target pixels along an unrotated baseline,
 * and rotation comes in only when the run is drawn. A font, measurement or payment that cannot be
 * had ends the call early, so the text may be left out while the rectangle is already painted.
 */
#include "metafile_device.h"

#include "metafile_cost.h"
#include "metafile_device_detail.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

using namespace DeviceDetail;

// Reading ends at the first zero byte or at length, whichever comes first. Byte 0x85 takes
// high[5], the ellipsis U+2026, while 0xE9 keeps its value.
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
    // Stays null for a charset without an entry here, which sends the text to AnsiText at the end.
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
    // Latin-1 keeps each byte's number, which SymbolText relies on: AnsiText would turn 0x80 into
    // U+20AC, beyond the 0xFF limit up to which SymbolText translates.
    if (charset == 2) // SYMBOL_CHARSET: the bytes are the font's own codes
        return QString::fromLatin1(reinterpret_cast<const char *>(bytes), qsizetype(end));
    if (codec) {
        // A codec that this Qt build does not provide gives an invalid decoder, and the bytes are
        // then read as code page 1252 instead.
        QStringDecoder decoder(codec);
        if (decoder.isValid())
            return decoder.decode(
                QByteArrayView(reinterpret_cast<const char *>(bytes), qsizetype(end)));
    }
    return AnsiText(bytes, end);
}

// Red sits in the lowest byte and the top byte is ignored: 0x00FF8040 gives red 0x40, green 0x80
// and blue 0xFF.
QColor ColorRef(uint32_t value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

namespace {

// What the Symbol font draws at 0x20 to 0xFF, in Unicode (0: as it stands). Where the
// face is missing, the characters are drawn so, from the face standing in for it.
constexpr char16_t SymbolToUnicode[224] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B,
    0x002C, 0x2212, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7,
    0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B,
    0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3,
    0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0,
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,      0x20AC, 0x03D2, 0x2032, 0x2264,
    0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,
    0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9,
    0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,
    0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3,
    0x23A7, 0x23A8, 0x23A9, 0x23AA, 0,      0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F,
    0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0};

// Text in a symbol font (SYMBOL_CHARSET, or the Symbol face) as `font` draws it: a face
// of symbols maps its codes 0x20 to 0xFF at U+F020 to U+F0FF, as Windows maps them;
// where the face asked for is missing, the Symbol face's codes become the Unicode
// characters they show (Greek letters, operators) and any other face's stay as they are.
QString SymbolText(const QString &text, const std::function<QString()> &family,
                   const TGdiFont &logical)
{
    const bool symbolFace = logical.face.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0;
    if (logical.charset != 2 && !symbolFace)
        return text;
    // The family is asked for through a callback, and only here, so ordinary text never causes the
    // lookup.
    const bool present = family().compare(logical.face, Qt::CaseInsensitive) == 0;
    QString shown = text;
    // Characters are replaced one for one, so the length stays the same and the caller's
    // per-character advances still match. For code 0x61, a present face gets U+F061, a missing
    // Symbol face gets alpha (U+03B1, entry 0x41 of the table), and another missing face gets
    // plain 0x61.
    for (QChar &c : shown) {
        char16_t code = c.unicode();
        // Codes already moved to the private range are folded back first, so both ways of writing
        // a symbol meet the same tests below.
        if (code >= 0xF020 && code <= 0xF0FF)
            code -= 0xF000;
        if (code < 0x20 || code > 0xFF)
            continue;
        if (present)
            c = QChar(char16_t(0xF000 + code));
        else if (symbolFace && SymbolToUnicode[code - 0x20])
            c = QChar(SymbolToUnicode[code - 0x20]);
        else
            c = QChar(code);
    }
    return shown;
}

// With glyph indices the string is just a carrier: each UTF-16 unit is one index, not a character.
QList<quint32> GlyphList(const QString &glyphs)
{
    QList<quint32> list;
    list.reserve(glyphs.size());
    for (const QChar g : glyphs)
        list << g.unicode();
    return list;
}

} // namespace

// Gives null when the size is out of range or the typesetter has no font or metrics to offer;
// TextOut then draws no text.
const QFont *TMetafileDevice::ChooseFont(double scaleY)
{
    const TGdiFont &lf = state_.font;
    const double pixels =
        lf.height == 0 ? 16 * DeviceScale() : std::abs(double(lf.height)) * scaleY;
    // Written as a negated comparison so that a NaN size is refused too.
    if (!(pixels >= 0.5) || pixels > MaxFontPixels)
        return nullptr;
    TTypesetter::TRequest request{lf.face, lf.weight == 0 ? 400 : lf.weight, lf.italic,
                                  std::max(1, int(std::lround(pixels)))};
    const QFont *font = typesetter_.Font(request);
    if (font && lf.height > 0) {
        // A positive height is the cell (ascent plus descent), not the character size.
        const std::optional<TTypesetter::TMetrics> metrics = typesetter_.Metrics(*font);
        if (!metrics)
            return nullptr;
        const double cell = metrics->height;
        if (cell > 0) {
            // The first font serves to measure how tall the cell is for the size asked, and the
            // size is then corrected in proportion. A height of 20 whose cell measures 25 gives 20
            // * 20 / 25 = 16, and a 16-pixel font of that face has a cell of about 20.
            request.pixels =
                int(std::clamp(std::lround(pixels * pixels / cell), 1L, long(MaxFontPixels)));
            font = typesetter_.Font(request);
        }
    }
    return font;
}

// Measures the run and places its start relative to a reference point at (0, 0). Glyph runs fill
// glyphFont and advances; character runs fill spans with either advances or spanWidths, depending
// on useDx. DrawTextRun reads the same combination, so the two must change together.
std::optional<TMetafileDevice::TTextRun>
TMetafileDevice::LayOutText(const QFont *font, const QString &text, const QList<double> &dx,
                            double scaleX, bool glyphIndices)
{
    TTextRun run;
    const std::optional<TTypesetter::TMetrics> metrics = typesetter_.Metrics(*font);
    if (!metrics)
        return std::nullopt;
    run.ascent = metrics->ascent;
    run.height = metrics->height;
    // Given advances count only if they cover the whole text; a shorter list is ignored and the
    // font's own widths are used throughout.
    run.useDx = dx.size() >= text.size();
    if (glyphIndices) {
        // Glyph indices are the primary face's, whatever it lacks.
        run.glyphFont = typesetter_.Raw(*font);
        if (!run.glyphFont)
            return std::nullopt;
        const std::optional<QList<QPointF>> advances =
            typesetter_.Advances(*run.glyphFont, GlyphList(text));
        if (!advances)
            return std::nullopt;
        const QList<QPointF> &glyphAdvances = *advances;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // value() yields a zero advance if the font returned fewer entries than there are
            // glyphs.
            const double advance = run.useDx ? dx[i] * scaleX : glyphAdvances.value(i).x();
            run.advances << advance;
            run.width += advance;
        }
    } else {
        run.spans = typesetter_.Spans(font, text);
        if (run.spans.empty())
            return std::nullopt;
        if (run.useDx) {
            for (qsizetype i = 0; i < text.size(); ++i) {
                run.advances << dx[i] * scaleX;
                run.width += run.advances.back();
            }
        } else {
            for (const TTypesetter::TSpan &span : run.spans) {
                if (!budget_.Tick())
                    return std::nullopt;
                const std::optional<double> width =
                    typesetter_.Width(*span.font, text.mid(span.begin, span.length));
                if (!width)
                    return std::nullopt;
                run.spanWidths << *width;
                run.width += run.spanWidths.back();
            }
        }
    }

    // Both values of the centre flag's bits are needed, since 6 includes the 2 of right alignment.
    // A run 100 wide starts at -50 when centred and at -100 when right-aligned.
    switch (state_.textAlign & 6) {
    case 6: run.start.rx() = -run.width / 2; break; // TA_CENTER
    case 2: run.start.rx() = -run.width; break;     // TA_RIGHT
    default: break;
    }
    // start.y is the baseline, and y grows downwards. With an ascent of 12 and a descent of 4, top
    // alignment puts the baseline 12 below the reference and bottom alignment 4 above it.
    switch (state_.textAlign & 24) {
    case 24: break;                                    // TA_BASELINE
    case 8: run.start.ry() = -metrics->descent; break; // TA_BOTTOM
    default: run.start.ry() = metrics->ascent; break;  // TA_TOP
    }
    return run;
}

// Prices the text before it is drawn. When the work cannot be finished, the result is one more
// than the room left, so that it reads as too expensive rather than as free.
int64_t TMetafileDevice::GlyphsCost(const QFont &font, const QString &text,
                                    const std::optional<QRawFont> &glyphFont)
{
    // Glyphs up to CachedGlyphPixels tall are filled from their outline once, into Qt's
    // glyph cache, and copied from there; taller ones are filled from their outline every
    // time. Each outline is looked at once a record, which is charged too.
    const double pixels = font.pixelSize();
    const bool cached = pixels < CachedGlyphPixels;
    const int64_t copy = MetafileCost::PerGlyph + int64_t(MetafileCost::PerGlyphPixel * pixels);
    const int64_t room = budget_.Room();
    QTransform turn;
    turn.rotate(-(state_.font.escapement / 10.0));
    // Remembers the fill price of each distinct character, so repeats need no new outline. For
    // "aab", cached glyphs cost one fill of a, one of b and three copies; tall ones cost two fills
    // of a and one of b.
    std::unordered_map<char16_t, int64_t> fills;
    int64_t cost = 0;
    for (const QChar c : text) {
        if (!budget_.Tick())
            return room + 1;
        auto known = fills.find(c.unicode());
        if (known == fills.end()) {
            // The outline is paid for (PerOutline) by the typesetter as it is made.
            const std::optional<QPainterPath> outline =
                typesetter_.Outline(font, glyphFont ? &*glyphFont : nullptr, c.unicode());
            if (!outline)
                return room + 1;
            const int64_t fill = MetafileCost::GlyphCost(turn.map(*outline), pixels);
            known = fills.emplace(c.unicode(), fill).first;
            cost += cached ? fill : 0;
        }
        cost += cached ? copy : known->second;
        if (cost > room)
            return cost; // refused: the rest need not be looked at
    }
    return cost;
}

void TMetafileDevice::DrawTextRun(QPointF at, const QString &text, const QFont &font,
                                  const TTextRun &run, bool background)
{
    // Points are first rotated about the run's reference point and then moved to it. Escapement is
    // in tenths of a degree counterclockwise while Qt turns clockwise with y down, hence the
    // subtraction: 900 becomes -90 degrees and the text runs upwards.
    QTransform local = QTransform::fromTranslate(at.x(), at.y());
    local.rotate(run.angle - state_.font.escapement / 10.0);
    // start.y is the baseline, so the cell's top lies one ascent above it; for top alignment that
    // is 0.
    const QRectF cell(run.start.x(), run.start.y() - run.ascent, run.width, run.height);
    if (background) {
        QPainterPath box;
        box.addRect(cell);
        const QPainterPath mapped = local.map(box);
        const TPrice price = FillPrice(mapped);
        if (!budget_.Afford(price.cost))
            return;
        if (!canvas_.Fill(price.cost, price.antialiased, Tame(mapped), state_.bkColor))
            return;
    }
    const double pixels = font.pixelSize();
    if (run.glyphFont) {
        // Advances may throw glyphs anywhere; those far from the picture are left out.
        const QRectF near = Reach().adjusted(-2 * pixels, -2 * pixels, 2 * pixels, 2 * pixels);
        QList<quint32> glyphs;
        QList<QPointF> origins;
        QPointF origin = run.start;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!budget_.Tick())
                return;
            if (near.contains(local.map(origin))) {
                glyphs << text[i].unicode();
                origins << origin;
            }
            // The origin moves on for skipped glyphs too, or the following ones would land in the
            // wrong place.
            origin.rx() += run.advances[i];
            // Rises may be empty, as TextOut fills them only with a full set of vertical offsets;
            // they are subtracted because a positive rise goes up.
            if (i < run.rises.size())
                origin.ry() -= run.rises[i];
        }
        canvas_.DrawGlyphs(GlyphsCost(font, text, run.glyphFont), local, *run.glyphFont,
                           state_.textColor, glyphs, origins);
        return;
    }
    // One drawing for each face, of its characters where they go.
    struct TFace {
        const QFont *font;
        QString characters; // what it draws, for the price
        std::vector<TPaintCanvas::TTextPiece> pieces;
    };
    std::vector<TFace> faces;
    // Spans are grouped by font pointer, not by comparing fonts. The returned reference is valid
    // only until another face is added to the vector, so the loops below fetch it anew for each
    // span.
    auto face = [&](const QFont *font) -> TFace & {
        for (TFace &f : faces)
            if (f.font == font)
                return f;
        return faces.emplace_back(TFace{font, {}, {}});
    };
    if (run.useDx) {
        // Advances may throw characters anywhere; those far from the picture are left out.
        const QRectF near = Reach().adjusted(-2 * pixels, -2 * pixels, 2 * pixels, 2 * pixels);
        QPointF origin = run.start;
        for (const TTypesetter::TSpan &span : run.spans) {
            TFace &f = face(span.font);
            for (qsizetype i = span.begin; i < span.begin + span.length; ++i) {
                if (!budget_.Tick())
                    return;
                if (near.contains(local.map(origin))) {
                    // With given advances each character is its own piece, placed exactly where
                    // its advance puts it.
                    f.pieces.push_back({origin, QString(text[i])});
                    f.characters += text[i];
                }
                origin.rx() += run.advances[i];
                if (i < run.rises.size())
                    origin.ry() -= run.rises[i];
            }
        }
    } else {
        QPointF origin = run.start;
        for (size_t s = 0; s < run.spans.size(); ++s) {
            const TTypesetter::TSpan &span = run.spans[s];
            TFace &f = face(span.font);
            // Without given advances the whole span goes as one piece, and only the next span's
            // start depends on the measured width.
            f.pieces.push_back({origin, text.mid(span.begin, span.length)});
            f.characters += f.pieces.back().text;
            origin.rx() += run.spanWidths.value(qsizetype(s));
        }
    }
    for (const TFace &f : faces) {
        // A face has no pieces when all its characters were too far from the picture.
        if (f.pieces.empty())
            continue;
        // The typesetter's font is reached through a const pointer, so underline and strikeout are
        // set on a copy.
        QFont drawn = *f.font;
        drawn.setUnderline(state_.font.underline);
        drawn.setStrikeOut(state_.font.strikeout);
        if (!canvas_.DrawText(GlyphsCost(drawn, f.characters, std::nullopt), local, drawn,
                              state_.textColor, f.pieces))
            return;
    }
}

void TMetafileDevice::TextOut(QPointF reference, const QString &text,
                              const std::optional<QRectF> &opaqueRect,
                              const std::optional<QRectF> &clipRect, const QList<double> &dx,
                              bool glyphIndices, const QList<double> &dy)
{
    const bool updateCp = state_.textAlign & 1; // TA_UPDATECP
    if (updateCp)
        reference = state_.current;
    const QTransform t = LogicalToTarget();
    // The rectangle comes before the empty-text return because a record without text can still ask
    // for it to be filled.
    if (Painting() && opaqueRect) {
        QPainterPath box;
        box.addRect(opaqueRect->normalized());
        const QPainterPath mapped = t.map(box);
        if (!ApplyClip())
            return;
        const TPrice price = FillPrice(mapped);
        if (!budget_.Afford(price.cost))
            return;
        canvas_.Fill(price.cost, price.antialiased, Tame(mapped), state_.bkColor);
    }
    if (text.isEmpty())
        return;
    // The rectangle is already painted, so the second call gets none. Text and offsets are cut to
    // the same limit, and the shortened text cannot come back here.
    if (text.size() > MaxTextChars)
        return TextOut(reference, text.left(MaxTextChars), std::nullopt, clipRect,
                       dx.mid(0, MaxTextChars), glyphIndices, dy.mid(0, MaxTextChars));

    const QPointF origin = t.map(QPointF(0, 0));
    // The length of a mapped unit vector is the scale along that axis whatever the rotation:
    // doubling and turning by 90 degrees still gives 2.
    const double sx = Length(t.map(QPointF(1, 0)) - origin);
    const double sy = Length(t.map(QPointF(0, 1)) - origin);
    // A font is made only for text that is drawn or moves the current position.
    if (sx <= 0 || (!Painting() && !updateCp))
        return;
    const QFont *font = ChooseFont(sy);
    if (!font)
        return;
    // Glyph indices must bypass the symbol translation, which would change them as if they were
    // character codes.
    const QString shown = glyphIndices
                              ? text
                              : SymbolText(
                                    text, [&] { return typesetter_.Family(*font); }, state_.font);
    std::optional<TTextRun> laid = LayOutText(font, shown, dx, sx, glyphIndices);
    if (!laid)
        return;
    TTextRun &run = *laid;
    // Vertical offsets need horizontal ones as well and must cover the text; otherwise the run
    // stays level.
    if (run.useDx && dy.size() >= text.size())
        for (qsizetype i = 0; i < text.size(); ++i)
            run.rises << dy[i] * sy;
    // Text turns with a rotating world transform, as GDI's advanced graphics mode has it.
    const QPointF xAxis = t.map(QPointF(1, 0)) - origin;
    // The direction of the mapped x axis gives the turn in degrees.
    run.angle = std::atan2(xAxis.y(), xAxis.x()) * 180 / M_PI;
    if (updateCp)
        state_.current = QPointF(reference.x() + (state_.textAlign & 2 ? -1 : 1) * run.width / sx,
                                 reference.y());
    if (!Painting())
        return;
    if (clipRect) {
        QPainterPath box;
        box.addRect(clipRect->normalized());
        // The rectangle is mapped as a path, so under a rotating transform the clip turns with it
        // instead of growing to a bounding box.
        const QPainterPath area = t.map(box);
        if (!ApplyClip(&area))
            return;
    } else if (!ApplyClip()) {
        return;
    }
    // The cell background is left out when an opaque rectangle was given, since that rectangle
    // already serves as background.
    DrawTextRun(t.map(reference), shown, *font, run, state_.bkOpaque && !opaqueRect);
}
