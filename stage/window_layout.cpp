/*
 * Lays out the controls from the client size alone: the panel grows with the window, while the
 * groups and the button keep their size and follow the bottom edge.
 */
#include "window_layout.h"

namespace stage {

WindowLayout LayoutForClientSize(const QSize &client)
{
    const int cw = client.width();
    const int ch = client.height();
    WindowLayout layout;
    // A client of 657 x 560 gives a panel of 640 x 479.
    layout.grpPanel = QRect(8, 8, cw - 8 - 9, ch - 8 - 73);
    layout.coordGroup = QRect(8, ch - 7 - 60, 182, 60);
    layout.coordsModeGroup = QRect(196, ch - 7 - 60, 135, 60);
    layout.makerGroup = QRect(cw - 9 - 120, ch - 36 - 31, 120, 31);
    layout.addPicBtn = QRect(cw - 9 - 120, ch - 7 - 24, 120, 24);
    return layout;
}

} // namespace stage
