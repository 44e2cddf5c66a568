#pragma once

#include <QRect>
#include <QSize>

// The rectangle, in stage coordinates, into which the background image is drawn.
namespace stage {

struct BackgroundSettings {
    bool stretch = true; // scaled, proportions kept (stretch and proportional go together)
    bool centre = true;
};

// `image` is the image's own size, `stage` the background control's size. With
// stretch the image takes the largest size that fits with its aspect ratio
// A = w0 / h0 (a double), the products and quotients in extended precision and
// truncated toward zero; with centre the rectangle is moved by half the difference,
// truncated toward zero (negative when the image is larger than the stage).
QRect DestinationRect(const QSize &image, const QSize &stage, const BackgroundSettings &settings);

} // namespace stage
