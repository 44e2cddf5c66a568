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

// Angle in degrees of a point on an ellipse, in Qt's convention (counterclockwise with y down).
inline double EllipseAngle(const QRectF &box, QPointF point)
{
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    return std::atan2(-(point.y() - c.y()) / ry, (point.x() - c.x()) / rx) * 180.0 / M_PI;
}

} // namespace DeviceDetail
