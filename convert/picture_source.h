#pragma once

#include "picture.h"

#include <QImage>
#include <QString>

// What the converter reads from a picture file: the image of the kind the file is, its
// own palette where it has one, and its pixels with the see-through ones marked.
namespace convert {

// Reads `input` through the picture registry, by its extension; palette PNGs keep their
// indices. With `xyzBySignature`, a file starting with "XYZ1" is read as XYZ whatever its
// name (file managers hand thumbnailers any name). Metafiles take the size `sizing`
// gives them when it is chosen. The result holds an image; raises the reader's failure.
TPicture LoadPicture(const QString &input, bool xyzBySignature = false,
                     const TMetafileSizing &sizing = {});

// The kind in the user's words: png, bmp, jpeg, icon, wmf, emf or xyz.
QString KindName(const TGraphic &graphic);

// What a picture control shows of the image at its own size: the image drawn into a
// transparent ARGB32 canvas with the control's request (Transparent false; icons and
// metafiles keep their own transparency). A metafile that combines its drawing with what
// lies beneath (TMetafile::ReadsDestination) is drawn into opaque white instead, the fresh
// bitmap Windows plays it onto. May raise as the image's Draw does, and EOutOfMemory when
// the canvas cannot be had. `premultiplied` leaves the canvas ARGB32_Premultiplied, as
// drawn.
QImage RenderAtOwnSize(TGraphic &graphic, bool premultiplied = false);

// The palette the graphic holds of its own, as indices over a colour table that covers
// every index used (entries past a short palette are black): XYZ and palette bitmaps,
// and palette PNGs read by LoadPicture. Alpha 0 marks see-through entries: an XYZ's entry
// 0 (the Maker shows it see-through), a PNG's clear entries; a PNG's partial alpha is
// kept. Null for any other kind.
QImage OwnPalette(const TGraphic &graphic);

// The pixels the converter works from, ARGB32: those of the own palette when there is
// one (so an XYZ's entry 0 is see-through), otherwise what a control shows.
QImage ConverterPixels(TGraphic &graphic, const QImage &ownPalette);

} // namespace convert
