#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Stage coordinates are whole pixels from the top-left corner of the background
// control, x to the right and y downward. Picture bounds (Left, Top, Width, Height)
// live in the stage panel's client coordinates; `background` is the background
// control's top-left corner in that same frame.
namespace placement {

// n divided by 2, truncated toward zero: the one halving used for every centre.
constexpr int half(int n)
{
    return n / 2;
}

enum class Origin { TopLeft, Centre };

// The numbers the coordinate edits show for a picture.
QPoint DisplayedCoordinates(const QRect &picture, const QPoint &background, Origin origin);

// The inverse: the picture's Left and Top for typed coordinates. Exact against
// DisplayedCoordinates for every size, odd ones included.
QPoint PositionFromCoordinates(const QPoint &coordinates, const QSize &picture,
                               const QPoint &background, Origin origin);

// The picture's centre in stage coordinates.
QPoint PictureCentre(const QRect &picture, const QPoint &background);

// Left and Top that put a picture of `size` with its centre on a stage point.
QPoint CentredOn(const QPoint &stagePoint, const QSize &size, const QPoint &background);

} // namespace placement
