#pragma once

#include "colour_reduction.h"

#include <QImage>

#include <optional>

namespace convert {

// A palette picture as the Maker wants it: the see-through entries (alpha 0 in the
// colour table: a PNG's clear entries, an XYZ's entry 0) merged into entry 0, which takes
// the first of their colours, and every other entry after it in its own order, its colour
// composited over black (exact for opaque entries). The pixels follow their entries, so
// every visible pixel keeps its colour and only see-through pixels are on entry 0. A
// palette without see-through entries keeps its order and indices, entry 0 included.
//
// Moving entries up instead of swapping one with entry 0 keeps runs of a palette (ramps of
// one hue, which pixel artists lay out in order) together.
QImage SeeThroughFirst(const QImage &indexed);

// --key on a palette picture: the opaque entries of the key colour (the top-left pixel's
// entry's for a corner key) become see-through entries, for SeeThroughFirst to merge into
// entry 0. A picture left without any see-through entry gets one more, unused, so that
// entry 0 is see-through all the same; null when its palette has no room for it (256
// entries).
QImage KeyEntries(const QImage &indexed, const TKey &key);

// The colour of the first see-through entry of a palette picture, if it has one.
std::optional<QRgb> SeeThroughEntry(const QImage &indexed);

// How many entries a palette picture's pixels use, entry 0 counted as used with
// `keepEntryZero` (it is kept for see-through pixels whether any is clear or not).
int UsedEntries(const QImage &indexed, bool keepEntryZero = false);

} // namespace convert
