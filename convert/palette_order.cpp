/*
 * Reorders the colour table of an 8-bit palette picture so that see-through entries end up as
 * entry 0, with the pixels renumbered to match. An alpha of 0 in the table marks an entry as
 * see-through. KeyEntries sets that mark for a key colour and has to run before SeeThroughFirst,
 * which merges the marked entries and makes the table opaque. Both return a changed copy.
 */
#include "palette_order.h"

#include <algorithm>
#include <array>

namespace convert {

namespace {

// The colour an entry shows over the black stage, opaque.
QRgb OverBlack(QRgb c)
{
    // Premultiplying is the same as compositing over black: red 255 at alpha 128 becomes 128.
    return qPremultiply(c) | 0xff000000u;
}

} // namespace

std::optional<QRgb> SeeThroughEntry(const QImage &indexed)
{
    for (QRgb c : indexed.colorTable())
        if (qAlpha(c) == 0)
            return c | 0xff000000u;
    return std::nullopt;
}

QImage SeeThroughFirst(const QImage &indexed)
{
    const QList<QRgb> old = indexed.colorTable();
    // With entries A, B, clear, D the new table is clear, A, B, D, and moved holds 1, 2, 0, 3. The
    // key goes in opaque, so afterwards only its position tells that entry 0 is see-through; a
    // caller who needs to know must ask SeeThroughEntry beforehand.
    const std::optional<QRgb> key = SeeThroughEntry(indexed);
    QList<QRgb> table;
    std::array<uchar, 256> moved{};
    if (key)
        table.append(*key);
    for (qsizetype i = 0; i < old.size() && i < 256; ++i) {
        if (qAlpha(old[i]) == 0) {
            moved[size_t(i)] = 0;
            continue;
        }
        moved[size_t(i)] = uchar(table.size());
        table.append(OverBlack(old[i]));
    }

    QImage result = indexed;
    result.setColorTable(table);
    bool same = true;
    for (qsizetype i = 0; i < old.size() && same; ++i)
        same = moved[size_t(i)] == i;
    // Nothing moved, as when entry 0 is the only clear entry, so the pixels need no rewriting.
    if (same)
        return result;
    for (int y = 0; y < result.height(); ++y) {
        uchar *line = result.scanLine(y);
        for (int x = 0; x < result.width(); ++x)
            line[x] = moved[line[x]];
    }
    return result;
}

QImage KeyEntries(const QImage &indexed, const TKey &key)
{
    QList<QRgb> table = indexed.colorTable();
    std::optional<QRgb> colour;
    // An empty picture, or a top-left pixel that is not opaque, gives no corner colour, and then
    // no entry is keyed.
    if (!key.corner)
        colour = key.colour & 0xffffffu;
    else if (indexed.width() > 0 && indexed.height() > 0 &&
             indexed.constScanLine(0)[0] < table.size() &&
             qAlpha(table[indexed.constScanLine(0)[0]]) == 255)
        colour = table[indexed.constScanLine(0)[0]] & 0xffffffu;
    bool clear = false;
    for (QRgb &c : table) {
        if (colour && qAlpha(c) == 255 && (c & 0xffffffu) == *colour)
            c &= 0x00ffffffu;
        clear |= qAlpha(c) == 0;
    }
    // The extra entry goes last so that no index changes here; SeeThroughFirst later brings it to
    // the front and turns pixel 5 into 6.
    if (!clear) {
        if (table.size() >= 256)
            return QImage();
        table.append(SeeThroughColour(table, 0, colour) & 0x00ffffffu);
    }
    QImage result = indexed;
    result.setColorTable(table);
    return result;
}

int UsedEntries(const QImage &indexed, bool keepEntryZero)
{
    // Counts indices, not colours: two entries of the same colour count twice.
    std::array<bool, 256> used{};
    used[0] = keepEntryZero;
    for (int y = 0; y < indexed.height(); ++y) {
        const uchar *line = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width(); ++x)
            used[line[x]] = true;
    }
    return int(std::count(used.begin(), used.end(), true));
}

} // namespace convert
