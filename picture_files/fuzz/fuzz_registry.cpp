/*
 * Fuzzes the choice of a graphic class by file extension: each non-empty input is written to a
 * temporary file, loaded through TPicture and drawn if a graphic results.
 */
#include "formats.h"
#include "fuzz_common.h"
#include "picture.h"

#include <QFile>
#include <QString>

#include <unistd.h>

// The first byte picks the extension the file is named with; the rest is the file.
// Loads go through TPicture::LoadFromFile, as the window's commands do.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Static, so the formats are registered once per process and not again for each input.
    static const TFormatsRegistration registration;
    static const char *const extensions[] = {"wmf",  "emf", "ico", "bmp", "png",
                                             "jpeg", "jpg", "xyz", "txt"};
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    static const QString folder = QStringLiteral("/tmp/quillane-fuzz-registry-%1").arg(getpid());
    if (size == 0)
        return 0;
    const QString name = folder + QLatin1Char('.') + QLatin1String(extensions[data[0] % 9]);
    {
        // The inner scope closes the file, which flushes it, before the picture opens it by name.
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    }
    TPicture picture;
    try {
        picture.LoadFromFile(name);
    } catch (const Exception &) {
    }
    QFile::remove(name);
    if (TGraphic *graphic = picture.Graphic()) {
        // Drawing is limited to 4 * 1048576 pixels to keep runs short.
        if (int64_t(graphic->Width()) * graphic->Height() <= (int64_t(4) << 20)) {
            QImage target(64, 48, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&target);
            try {
                graphic->Draw(painter, QRect(1, 1, 50, 40));
            } catch (const Exception &) {
            }
        }
    }
    return 0;
}
