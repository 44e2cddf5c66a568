#pragma once

#include <QByteArray>
#include <QImage>

namespace convert {

// An 8-bit palette PNG of a Format_Indexed8 image: its colour table is the palette, in
// order and whole (a transparency chunk only when an entry is not opaque), and every
// index is written as it stands. The table must cover every index used. Raises
// Exception ConvertTexts::CannotWrite (with `name`) when the image cannot be encoded,
// for instance when it has no pixel.
QByteArray EncodeIndexedPng(const QImage &indexed, const QString &name);

// An 8-bit RGBA PNG. Encoded with libspng, so no image plugin is looked for (the
// thumbnailer runs without a Qt application).
QByteArray EncodeRgbaPng(const QImage &image, const QString &name);

} // namespace convert
