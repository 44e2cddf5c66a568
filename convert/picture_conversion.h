#pragma once

#include <QImage>
#include <QString>

class TGraphic;

// Turning a loaded image into plain pixels, for the command-line converter.
namespace conversion {

// What a picture control shows of the image at its own size: the image drawn into a
// transparent ARGB32 canvas with the control's request (Transparent false; icons and
// metafiles keep their own transparency). May raise as the image's Draw does.
QImage RenderAtOwnSize(TGraphic &graphic);

// An 8-bit indexed image of at most 256 colours. An image that already holds a palette
// keeps its palette and indices; any other takes its distinct colours, in order of first
// appearance, fully transparent pixels counting as black (the colour of the empty stage).
// Returns a null image, with the count in `colours`, when there are more than 256.
QImage ToIndexed(TGraphic &graphic, int *colours);

} // namespace conversion
