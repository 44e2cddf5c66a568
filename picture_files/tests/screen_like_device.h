#pragma once

// A paint device of a given size at 96 dpi, for tests that put an engine of their own
// under a painter.

#include <QPaintDevice>
#include <QSize>

class TScreenLikeDevice : public QPaintDevice {
public:
    explicit TScreenLikeDevice(QSize size) : size_(size) {}

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

    QSize size_;
};
