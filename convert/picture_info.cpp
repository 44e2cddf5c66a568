/*
 * Sums up a loaded picture as lines of text, measured on the pixels ConverterPixels supplies.
 * OwnPalette runs first because its result gives the entry count and is also the source of those
 * pixels when it is not null. A single pass over them then gathers the distinct colours and both
 * transparency flags.
 */
#include "picture_info.h"

#include "convert_texts.h"
#include "picture_source.h"

#include <unordered_set>

namespace convert {

QStringList Describe(TGraphic &graphic)
{
    QStringList lines;
    lines << ConvertTexts::InfoKind.arg(KindName(graphic))
          << ConvertTexts::InfoWidth.arg(graphic.Width())
          << ConvertTexts::InfoHeight.arg(graphic.Height());
    const QImage own = OwnPalette(graphic);
    if (!own.isNull() && own.colorCount() > 0)
        lines << ConvertTexts::InfoPaletteEntries.arg(own.colorCount());

    const QImage pixels = ConverterPixels(graphic, own);
    std::unordered_set<QRgb> colours;
    bool clear = false, partial = false;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const int a = qAlpha(line[x]);
            clear |= a == 0;
            partial |= a != 0 && a != 255;
            // All clear pixels share the value 0, which no visible pixel can have, since its alpha
            // is not 0.
            colours.insert(a == 0 ? 0u : line[x]);
        }
    }
    // A single partly transparent pixel decides for alpha, even when others are fully clear.
    lines << ConvertTexts::InfoColours.arg(colours.size())
          << ConvertTexts::InfoTransparency.arg(partial ? ConvertTexts::TransparencyAlpha
                                                : clear ? ConvertTexts::TransparencyKeyed
                                                        : ConvertTexts::TransparencyNone);
    return lines;
}

} // namespace convert
