#pragma once

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QString>

// Palettes in files, as Maker artists pass them around: Paint Shop Pro's JASC-PAL (.pal),
// GIMP's (.gpl), or the palette of a picture.
namespace convert {

// Whether `file` names a palette file the converter writes (.pal or .gpl, any case).
bool IsPaletteFileName(const QString &file);

// The palette `file` holds, entries in order, opaque: a .pal file as JASC-PAL, a .gpl
// one as a GIMP palette, anything else through the picture registry as a picture that
// must have a palette (PNG, BMP, XYZ; an XYZ's 256 entries). Raises EBadPalette for a
// malformed palette file (a count that its entries disagree with, more than 256 entries
// or fewer than 2, a line that is not three numbers from 0 to 255), ENoPalette for a
// picture without one, and the stream's or reader's failures.
QList<QRgb> ReadPalette(const QString &file);

// The bytes of `file` holding `palette`: JASC-PAL (CR LF line ends, as Paint Shop Pro
// writes them) for .pal, a GIMP palette for .gpl.
QByteArray PaletteFileBytes(const QList<QRgb> &palette, const QString &file);

} // namespace convert
