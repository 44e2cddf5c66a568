#include "xyz_qt_plugin.h"

#include "exception.h"
#include "xyz_file.h"
#include "xyz_image.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QVariant>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(xyzLog, "quillane.xyz")

const QByteArray FormatName = QByteArrayLiteral("xyz");

// The whole file, read only once its header passed and never beyond the longest file
// such a picture can have.
QByteArray ReadFile(QIODevice &device)
{
    const QSize size = XyzFile::CheckHeader(device.peek(8));
    const int64_t limit = XyzFile::MaxFileBytes(size);
    // QIODevice::read sets aside what it is asked for: no more than a file holds.
    int64_t wanted = limit + 1;
    if (!device.isSequential())
        wanted = std::min(wanted, std::max<int64_t>(device.size() - device.pos(), 0) + 1);
    QByteArray bytes = device.read(wanted);
    if (bytes.size() > limit)
        throw EXYZFileSizeError();
    return bytes;
}

} // namespace

bool TXyzImageHandler::CanRead(QIODevice *device)
{
    return device && device->isReadable() && device->peek(4) == "XYZ1";
}

bool TXyzImageHandler::canRead() const
{
    if (!CanRead(device()))
        return false;
    setFormat(FormatName);
    return true;
}

bool TXyzImageHandler::read(QImage *image)
{
    if (!device())
        return false;
    try {
        *image = XyzFile::Decode(ReadFile(*device()));
        return true;
    } catch (...) {
        qCWarning(xyzLog, "%s", XyzFile::Message(std::current_exception()).constData());
        return false;
    }
}

bool TXyzImageHandler::write(const QImage &image)
{
    if (!device() || image.isNull())
        return false;
    try {
        const QByteArray bytes = XyzFile::Encode(image);
        return device()->write(bytes) == bytes.size();
    } catch (...) {
        qCWarning(xyzLog, "%s", XyzFile::Message(std::current_exception()).constData());
        return false;
    }
}

bool TXyzImageHandler::supportsOption(ImageOption option) const
{
    return option == Size || option == ImageFormat;
}

QVariant TXyzImageHandler::option(ImageOption option) const
{
    if (!device() || !supportsOption(option))
        return {};
    try {
        const QSize size = XyzFile::CheckHeader(device()->peek(8));
        if (option == Size)
            return size;
        return QImage::Format_Indexed8;
    } catch (const Exception &) {
        return {};
    }
}

QImageIOPlugin::Capabilities TXyzImagePlugin::capabilities(QIODevice *device,
                                                           const QByteArray &format) const
{
    if (format == FormatName)
        return CanRead | CanWrite;
    if (!format.isEmpty() || !device || !device->isOpen())
        return {};
    Capabilities capabilities;
    if (TXyzImageHandler::CanRead(device))
        capabilities |= CanRead;
    return capabilities;
}

QImageIOHandler *TXyzImagePlugin::create(QIODevice *device, const QByteArray &format) const
{
    auto *handler = new TXyzImageHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? FormatName : format);
    return handler;
}
