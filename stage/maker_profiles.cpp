/*
 * Supplies the window size fixed by each profile and the arithmetic that keeps a window in place
 * when its size changes. The centre that WindowCentre takes from the old bounds goes with the new
 * outer size into PlaceWindow.
 */
#include "maker_profiles.h"

namespace stage {

QSize ClientSize(MakerProfile profile)
{
    switch (profile) {
    case MakerProfile::Maker2k: return QSize(337, 320);
    // Leaves the switch for the final return, so even a value outside the enum yields a size.
    case MakerProfile::Xp: break;
    case MakerProfile::Vx: return QSize(563, 498);
    }
    return QSize(657, 560);
}

bool ShowsOriginGroup(MakerProfile profile)
{
    return profile != MakerProfile::Maker2k;
}

QPoint WindowCentre(const QRect &outer)
{
    return QPoint(outer.left() + outer.width() / 2, outer.top() + outer.height() / 2);
}

QPoint PlaceWindow(const QPoint &centre, const QSize &outerSize, const QRect &workArea)
{
    int x = centre.x() - outerSize.width() / 2;
    int y = centre.y() - outerSize.height() / 2;
    // QRect::right() is inclusive; the edges here are left + width.
    const int workRight = workArea.left() + workArea.width();
    const int workBottom = workArea.top() + workArea.height();
    if (x < workArea.left())
        x = workArea.left();
    if (y < workArea.top())
        y = workArea.top();
    // Runs after the left and top tests and so overrules them when the window is too wide.
    if (x + outerSize.width() > workRight)
        x = workRight - outerSize.width();
    if (y + outerSize.height() > workBottom)
        y = workBottom - outerSize.height();
    return QPoint(x, y);
}

} // namespace stage
