#pragma once

#include <QStringList>

class TGraphic;

namespace convert {

// What --info prints of a loaded picture, one "name: value" a line: kind (png, bmp,
// jpeg, icon, wmf, emf, xyz), width, height, palette entries (palette kinds only),
// colours (distinct, fully transparent pixels counting as one) and transparency: none
// when every pixel is drawn, keyed when every pixel is fully clear or fully drawn, alpha
// otherwise. The pixels are those the converter works from, so an XYZ's entry 0 counts
// as clear.
QStringList Describe(TGraphic &graphic);

} // namespace convert
