/*
 * Translates between a picture's place in the panel and the coordinates of its chosen origin on
 * the background. One base function subtracts the background's corner, the other adds it, and the
 * two centre helpers call them with the origin fixed.
 */
#include "coordinates.h"

namespace placement {

QPoint DisplayedCoordinates(const QRect &picture, const QPoint &background, Origin origin)
{
    QPoint p(picture.left() - background.x(), picture.top() - background.y());
    if (origin == Origin::Centre)
        p += QPoint(half(picture.width()), half(picture.height()));
    return p;
}

QPoint PositionFromCoordinates(const QPoint &coordinates, const QSize &picture,
                               const QPoint &background, Origin origin)
{
    QPoint p = coordinates + background;
    // Takes off what DisplayedCoordinates added: a width of 101 gives 50 both ways, so nothing
    // drifts.
    if (origin == Origin::Centre)
        p -= QPoint(half(picture.width()), half(picture.height()));
    return p;
}

QPoint PictureCentre(const QRect &picture, const QPoint &background)
{
    return DisplayedCoordinates(picture, background, Origin::Centre);
}

QPoint CentredOn(const QPoint &stagePoint, const QSize &size, const QPoint &background)
{
    return PositionFromCoordinates(stagePoint, size, background, Origin::Centre);
}

} // namespace placement
