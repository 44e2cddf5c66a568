#pragma once

// Small geometry helpers the drawing device's sections share, with the bounds of
// metafile_limits.h in scope. Internal to the metafile engine.

#include "metafile_limits.h"

#include <QPainterPath>
#include <QRectF>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace DeviceDetail {

using namespace MetafileLimits;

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

// Appends `piece`, which starts at `path`'s current position, to the figure `path` is
// drawing: a line to its first point where that moved, then its lines and curves, a new
// figure at each later move. QPainterPath::connectPath would make the piece's first point
// the figure's start, so that closing the figure (GDI's CLOSEFIGURE) drew a chord across
// it and a fill of several figures filled wedges.
inline void ContinueFigure(QPainterPath &path, const QPainterPath &piece)
{
    for (int i = 0; i < piece.elementCount(); ++i) {
        const QPainterPath::Element e = piece.elementAt(i);
        if (e.isMoveTo() && i == 0) {
            if (path.elementCount() == 0)
                path.moveTo(e);
            else if (path.currentPosition() != QPointF(e))
                path.lineTo(e);
        } else if (e.isMoveTo()) {
            path.moveTo(e);
        } else if (e.isLineTo()) {
            path.lineTo(e);
        } else if (e.isCurveTo() && i + 2 < piece.elementCount()) {
            path.cubicTo(e, piece.elementAt(i + 1), piece.elementAt(i + 2));
            i += 2;
        }
    }
}

// Angle in degrees of a point on an ellipse, in Qt's convention (counterclockwise with y down).
inline double EllipseAngle(const QRectF &box, QPointF point)
{
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    return std::atan2(-(point.y() - c.y()) / ry, (point.x() - c.x()) / rx) * 180.0 / M_PI;
}

} // namespace DeviceDetail
