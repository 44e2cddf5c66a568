#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The Maker editions the stage imitates, by the index of the "Tipo de Maker" group:
// each fixes the window's client size, and "2k" forces the centred convention.
namespace stage {

enum class MakerProfile { Maker2k = 0, Xp = 1, Vx = 2 };

// The window's client size for a profile: 337 x 320, 657 x 560 or 563 x 498.
QSize ClientSize(MakerProfile profile);

// Whether the profile shows the origin group; "2k" hides it and forces the centre.
bool ShowsOriginGroup(MakerProfile profile);

// The centre of a window's outer bounds (screen pixels), halves truncated.
QPoint WindowCentre(const QRect &outer);

// The top-left corner of a window of `outerSize` re-centred on `centre` and kept on
// the work area by four tests in order: left, top, then right and bottom, so a window
// larger than the work area ends with its right and bottom edges on the work area's.
QPoint PlaceWindow(const QPoint &centre, const QSize &outerSize, const QRect &workArea);

} // namespace stage
