#pragma once

#include "exception.h"
#include "graphic.h"
#include "stream.h"

#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>
#include <memory>

// Loads the bytes into a new image of the kind and draws it twice, as a paint would,
// swallowing the system's own failures: anything else (a crash, a sanitizer report, a
// foreign exception) is a finding.
inline void LoadAndDraw(TGraphic &graphic, const uint8_t *data, size_t size)
{
    TMemoryStream stream(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    try {
        graphic.LoadFromStream(stream);
    } catch (const Exception &) {
        return;
    }
    // Huge but valid images only cost time here; their size checks ran above.
    if (int64_t(graphic.Width()) * graphic.Height() > (int64_t(4) << 20))
        return;
    QImage target(64, 48, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::gray);
    QPainter painter(&target);
    for (const QRect rect : {QRect(3, 2, 40, 30), QRect(0, 0, 7, 5)}) {
        try {
            graphic.Draw(painter, rect);
        } catch (const Exception &) {
        }
    }
}
