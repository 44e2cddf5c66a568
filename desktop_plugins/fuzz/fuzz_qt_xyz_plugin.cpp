// The Qt plugin's handler as QImageReader drives it: signature, size, read; whatever reads
// is written back through the handler and must read back to the same pixels.
#include "xyz_qt_plugin.h"

#include <QBuffer>
#include <QImage>
#include <QLoggingCategory>
#include <QVariant>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every failure logs its message; thousands of lines a second only slow the search.
    QLoggingCategory::setFilterRules(QStringLiteral("quillane.xyz.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char *>(data), qsizetype(size));
    buffer.open(QIODevice::ReadOnly);
    TXyzImageHandler handler;
    handler.setDevice(&buffer);
    if (!handler.canRead())
        return 0;
    const QSize announced = handler.option(QImageIOHandler::Size).toSize();
    QImage image;
    if (!handler.read(&image))
        return 0;
    if (image.size() != announced || image.format() != QImage::Format_Indexed8)
        std::abort();
    if (qint64(image.width()) * image.height() > (qint64(1) << 20))
        return 0;

    QBuffer written;
    written.open(QIODevice::ReadWrite);
    TXyzImageHandler writer;
    writer.setDevice(&written);
    if (!writer.write(image))
        std::abort();
    written.seek(0);
    TXyzImageHandler reader;
    reader.setDevice(&written);
    QImage again;
    if (!reader.read(&again) || again != image)
        std::abort();
    return 0;
}
