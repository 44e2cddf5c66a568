#pragma once

// What the drawing device's sections share: its bounds on costly work and small
// geometry helpers. Internal to the metafile engine.

#include <QPainterPath>
#include <QRectF>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace DeviceDetail {

// Clip and region paths beyond this many elements are replaced by their bounding box:
// Qt's boolean path operations grow quadratically.
inline constexpr int MaxClipElements = 1024;
// Work charged for combining clips, per pair of elements of the two paths together.
inline constexpr int64_t ClipElementPairCost = 1400;
// Rectangles of one region that are taken into account.
inline constexpr qsizetype MaxRegionRects = 16384;
// Rectangles of one region merged into its outline; more are drawn or clipped without merging.
inline constexpr qsizetype MaxMergedRects = 256;
// Characters of one text record that are drawn.
inline constexpr qsizetype MaxTextChars = 2048;
// Text whose characters would be larger than this many pixels is not drawn.
inline constexpr double MaxFontPixels = 1024;
// Paths longer than this widen to their bounding box: the outline of each element may
// take a dozen.
inline constexpr int MaxWidenedElements = 16384;
// Pens wider than this many pixels cover any picture the tool shows anyway.
inline constexpr double MaxPenPixels = 16384;

inline bool Finite(const QTransform &t)
{
    return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) &&
           std::isfinite(t.m22()) && std::isfinite(t.dx()) && std::isfinite(t.dy());
}

inline double Scale(const QTransform &t)
{
    return std::sqrt(std::abs(t.determinant()));
}

inline double Length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

inline QPainterPath Bounded(const QPainterPath &path)
{
    if (path.elementCount() <= MaxClipElements)
        return path;
    QPainterPath box;
    box.addRect(path.boundingRect());
    return box;
}

// Angle in degrees of a point on an ellipse, in Qt's convention (counterclockwise with y down).
inline double EllipseAngle(const QRectF &box, QPointF point)
{
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    return std::atan2(-(point.y() - c.y()) / ry, (point.x() - c.x()) / rx) * 180.0 / M_PI;
}

// The pixels of `within` that a shape of these bounds may touch.
inline double Area(const QRectF &bounds, const QRectF &within)
{
    const QRectF touched = bounds.intersected(within);
    const double area = touched.width() * touched.height();
    // A shape whose bounds are not even finite may touch everything.
    return std::isfinite(area) ? std::max(area, 0.0) : within.width() * within.height();
}

} // namespace DeviceDetail
