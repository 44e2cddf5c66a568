#pragma once

// Shared body of the metafile fuzzers: load the bytes; when they load, play them at their
// own size up to the largest stage (640 x 480), where the rasteriser's cost shows, and
// stretched small, as the stage would. Campaigns run with -timeout=2, so a file that
// draws slowly there is a finding like a crash.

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

// The largest stage a picture is placed on.
constexpr int MaxStageWidth = 640;
constexpr int MaxStageHeight = 480;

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
    const int width = std::clamp(metafile.Width(), 1, MaxStageWidth),
              height = std::clamp(metafile.Height(), 1, MaxStageHeight);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        metafile.Draw(painter, QRect(0, 0, width, height));
        metafile.Draw(painter, QRect(-3, 5, 40, 17));
    }
}
