#pragma once

// The geometry a playing asks Qt to build beyond mapping points: widening and dashing,
// boolean combinations, cuts, region merging. Each of Qt's calls here can grow far past
// the record that asks for it (a 200-byte file widened with a dotted pen asked for
// millions of dashes), so each is priced before it is made and refused, with the
// budget spent, when the budget cannot pay. The device builds such geometry only here.
// Internal to the metafile engine.

#include "metafile_canvas.h"

#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QRect>

#include <cstdint>
#include <optional>

class TGeometry {
public:
    explicit TGeometry(TWorkBudget &budget) : budget_(budget) {}

    // The outline `pen` strokes `path` with (target coordinates), winding-filled. An
    // outline that could only pass MaxClipElements, which a path kept as geometry may
    // not, is the bounding box grown by the pen, as such outlines always became; dashes
    // are counted before any is made. Nullopt when refused.
    std::optional<QPainterPath> Widen(const QPainterPath &path, const QPen &pen);
    // The outline of a solid pen around a piece of a stroke, to be filled.
    std::optional<QPainterPath> Outline(const QPainterPath &piece, const QPen &solidPen);
    // The clip `current` combined with `area` by GDI's mode: RGN_AND 1, RGN_OR 2, RGN_XOR 3,
    // RGN_DIFF 4, RGN_COPY 5, within `base` where the mode can grow it.
    std::optional<QPainterPath> Combine(const QPainterPath &current, const QPainterPath &area,
                                        int mode, const QPainterPath &base);
    // `path` cut to `rect`, its fill rule kept.
    std::optional<QPainterPath> Cut(const QPainterPath &path, const QRectF &rect);
    // The union of `rects`, as an outline of their merged region.
    std::optional<QPainterPath> Merge(const QList<QRect> &rects);

    void Tick() { budget_.Tick(); }
    // Dashes of `pattern` (in units of `unit` pixels) along at least `length` pixels.
    static double Dashes(double length, const QList<qreal> &pattern, double unit);

private:
    // Pays `work` for a call about to be made; tells the watch what it made.
    bool Pay(int64_t work);
    QPainterPath Made(QPainterPath path);

    TWorkBudget &budget_;
    int64_t paid_ = 0;
};
