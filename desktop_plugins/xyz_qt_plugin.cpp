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
constexpr int64_t HeaderBytes = 8;

// Reads from `device` onto `bytes` until it holds `total` bytes or the file ends. A file
// of known length is read at once into a block of its size (one byte more tells a longer
// file). A sequential device (a pipe, a socket) is read in pieces as they arrive, waiting
// for each: QIODevice::read(n) sets aside n bytes before it knows how many will come,
// and returns only what is already there.
void ReadUpTo(QIODevice &device, QByteArray &bytes, int64_t total)
{
    constexpr int64_t SequentialPiece = int64_t(64) << 10;
    // A stream silent this long has stopped sending: what came is decoded, and a file
    // found short fails as such.
    constexpr int StreamWaitMs = 30000;
    const bool sequential = device.isSequential();
    while (bytes.size() < total) {
        const qsizetype held = bytes.size();
        int64_t wanted = total - held;
        if (sequential) {
            wanted = std::min(wanted, SequentialPiece);
        } else {
            wanted = std::min(wanted, std::max<int64_t>(device.size() - device.pos(), 0) + 1);
            bytes.reserve(held + qsizetype(wanted));
        }
        bytes.resize(held + qsizetype(wanted));
        const int64_t got = device.read(bytes.data() + held, wanted);
        bytes.resize(held + qsizetype(std::max<int64_t>(got, 0)));
        if (got < 0 || (got == 0 && (!sequential || !device.waitForReadyRead(StreamWaitMs))))
            return;
    }
}

// The whole file, read only once its header passed and never beyond the longest file
// such a picture can have.
QByteArray ReadFile(QIODevice &device)
{
    QByteArray bytes;
    ReadUpTo(device, bytes, HeaderBytes);
    const QSize size = XyzFile::CheckHeader(bytes);
    const int64_t limit = XyzFile::MaxFileBytes(size);
    ReadUpTo(device, bytes, limit + 1);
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
