#pragma once

#include <QImage>
#include <QString>

class TGraphic;

// Turning a loaded image into plain pixels, for the command-line converter.
namespace conversion {

// What a picture control shows of the image at its own size: the image drawn into a
// transparent ARGB32 canvas with the control's request (Transparent false; icons and
// metafiles keep their own transparency). May raise as the image's Draw does, and
// EOutOfMemory when the canvas cannot be had.
QImage RenderAtOwnSize(TGraphic &graphic);

} // namespace conversion
