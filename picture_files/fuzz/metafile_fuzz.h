#pragma once

// Shared body of the metafile fuzzers: load the bytes; when they load, play them into
// small images at their own size (capped) and stretched, as the stage would.

#include "exception.h"
#include "metafile.h"
#include "stream.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

// Fontconfig keeps its pattern caches where LeakSanitizer cannot see them; those are the
// system's, not ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libfreetype.so\n";
}

inline void MetafileFuzzInit(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
}

inline void MetafileFuzzOne(const uint8_t *data, size_t size)
{
    TMemoryStream stream(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    TMetafile metafile;
    try {
        metafile.LoadFromStream(stream);
    } catch (const Exception &) {
        return;
    }
    const int width = std::clamp(metafile.Width(), 1, 96),
              height = std::clamp(metafile.Height(), 1, 96);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        metafile.Draw(painter, QRect(0, 0, width, height));
        metafile.Draw(painter, QRect(-3, 5, 40, 17));
    }
}
