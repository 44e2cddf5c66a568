/*
 * Pulls a dragged picture onto the stage's centre or edges when it comes close enough. The drag
 * step works out a stage position, has it snapped if asked, and converts it back to the panel.
 */
#include "snapping.h"

#include "coordinates.h"

#include <cstdlib>

namespace placement {

namespace {
bool Near(int a, int b)
{
    return std::abs(a - b) <= SnapDistance;
}
} // namespace

QPoint SnapStagePosition(const QPoint &position, const QSize &picture, const QSize &stage)
{
    int x = position.x();
    int y = position.y();
    const int w = picture.width(), h = picture.height();
    const int bw = stage.width(), bh = stage.height();

    // Both axes must be near; a match on one alone falls through to the edge tests.
    if (Near(x + half(w), half(bw)) && Near(y + half(h), half(bh)))
        return QPoint(half(bw) - half(w), half(bh) - half(h));

    if (Near(x, 0))
        x = 0;
    else if (Near(x + w, bw))
        x = bw - w;

    if (Near(y, 0))
        y = 0;
    else if (Near(y + h, bh))
        y = bh - h;
    return QPoint(x, y);
}

QPoint DragPosition(const QPoint &pointer, const QPoint &grabbed, const QSize &picture,
                    const QRect &stage, bool snap)
{
    // Snapping measures from the stage's corner, so that corner is taken off here and added back
    // on return.
    QPoint position = pointer - grabbed - stage.topLeft();
    if (snap)
        position = SnapStagePosition(position, picture, stage.size());
    return position + stage.topLeft();
}

} // namespace placement
