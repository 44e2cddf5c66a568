#pragma once

#include <QSize>

// The Maker editions the stage imitates, by the index of the "Tipo de Maker" group.
namespace stage {

enum class MakerProfile { Rm2k = 0, Xp = 1, Vx = 2 };

// The window's client size for a profile.
QSize ClientSize(MakerProfile profile);

} // namespace stage
