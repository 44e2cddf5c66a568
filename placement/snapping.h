#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace placement {

// How close, inclusive, a picture must come to a target to snap to it.
constexpr int SnapDistance = 10;

// Snaps an unsnapped stage position of a picture of `picture` size on a stage of
// `stage` size: the centre on both axes first; otherwise the left edge before the
// right one, and independently the top edge before the bottom one. No clamping.
QPoint SnapStagePosition(const QPoint &position, const QSize &picture, const QSize &stage);

// One drag step: the picture's new top-left corner in panel coordinates from the
// pointer in panel coordinates and the grabbed point in the picture's own
// coordinates, snapped when `snap` is on. `stage` is the background control's
// bounds in panel coordinates.
QPoint DragPosition(const QPoint &pointer, const QPoint &grabbed, const QSize &picture,
                    const QRect &stage, bool snap);

} // namespace placement
