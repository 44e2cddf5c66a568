#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <exception>

// What the Qt image plugin and the GdkPixbuf loader share: the program's own XYZ codec,
// reached through Qt Core and Gui alone (no QGuiApplication, no platform plugin), so a
// GTK program can load it. Failures are the codec's exceptions with its messages.
namespace XyzFile {

// The header's size after checking it as the codec does: raises EXYZHeaderError for a
// header shorter than 8 bytes or without "XYZ1", EImageTooLarge past the pixel limit.
QSize CheckHeader(const QByteArray &head);

// The longest file taken for a picture of `size`: twice its palette and pixels plus
// 1 MiB. Deflate's stored blocks, the largest output of any sound encoder, add 5 bytes
// in 65535, so every sound file fits; a longer one is refused with the codec's
// "defective file length" before the rest is read, which bounds what a host holds.
int64_t MaxFileBytes(QSize size);

// The picture in a whole file: Format_Indexed8 with its 256 opaque colours. Raises what
// TXYZImage::LoadFromStream raises, and EXYZHeaderError for a picture without pixels
// (a width or height of 0), which a host cannot show.
QImage Decode(const QByteArray &bytes);

// An XYZ file of the picture, as the converter writes it at its default level (stored).
QByteArray Encode(const QImage &image);

// The text the program shows for a failure (its error report's text).
QByteArray Message(const std::exception_ptr &failure);

} // namespace XyzFile
