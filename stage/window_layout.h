#pragma once

#include <QRect>
#include <QSize>

// Where the window's anchored controls lie for a client size. Every control keeps the
// distances its anchors name in the 657 x 560 design layout: the stage panel stretches
// with the window, the coordinate and origin groups keep their left and bottom margins,
// the Maker group and the add button their right and bottom margins.
namespace stage {

inline constexpr QSize DesignClientSize(657, 560);

struct WindowLayout {
    QRect grpPanel;
    QRect coordGroup;
    QRect coordsModeGroup;
    QRect makerGroup;
    QRect addPicBtn;
};

WindowLayout LayoutForClientSize(const QSize &client);

} // namespace stage
