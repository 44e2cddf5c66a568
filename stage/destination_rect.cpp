#include "destination_rect.h"

namespace stage {

namespace {
// The quotient and product are taken with a 64-bit mantissa, as the reference drawing
// does, and the ratio itself is rounded to a double first.
int TruncDiv(int numerator, double ratio)
{
    return static_cast<int>(static_cast<long double>(numerator) / static_cast<long double>(ratio));
}

int TruncMul(int factor, double ratio)
{
    return static_cast<int>(static_cast<long double>(factor) * static_cast<long double>(ratio));
}
} // namespace

QRect DestinationRect(const QSize &image, const QSize &stage, const BackgroundSettings &settings)
{
    const int w0 = image.width(), h0 = image.height();
    const int cw = stage.width(), ch = stage.height();
    int w = w0, h = h0;

    if (settings.stretch && w0 > 0 && h0 > 0) {
        const double a = static_cast<double>(w0) / static_cast<double>(h0);
        if (w0 > h0) {
            w = cw;
            h = TruncDiv(cw, a);
            if (h > ch) {
                h = ch;
                w = TruncMul(ch, a);
            }
        } else {
            h = ch;
            w = TruncMul(ch, a);
            if (w > cw) {
                w = cw;
                h = TruncDiv(cw, a);
            }
        }
    }

    QRect rect(0, 0, w, h);
    if (settings.centre)
        rect.translate((cw - w) / 2, (ch - h) / 2);
    return rect;
}

} // namespace stage
