/*
 * Wraps the program's stream-based XYZ codec in calls on byte arrays and QImage. A host reading
 * piecemeal checks the first 8 bytes, turns the size into a byte limit, then decodes the gathered
 * file.
 */
#include "xyz_file.h"

#include "exception.h"
#include "image_limits.h"
#include "stream.h"
#include "xyz_image.h"

namespace XyzFile {

namespace {
constexpr int HeaderBytes = 8;
constexpr int PaletteBytes = 768;
} // namespace

QSize CheckHeader(const QByteArray &head)
{
    if (head.size() < HeaderBytes || !head.startsWith("XYZ1"))
        throw EXYZHeaderError();
    // Through uchar, so bytes from 0x80 up stay positive; low byte first, 0x40 0x01 gives 320.
    const auto byte = [&head](int i) { return int(uchar(head[i])); };
    const int width = byte(4) | byte(5) << 8;
    const int height = byte(6) | byte(7) << 8;
    ImageLimits::CheckDecodedSize(width, height);
    return {width, height};
}

int64_t MaxFileBytes(QSize size)
{
    // Widened before multiplying, as an int product can overflow; 320 x 240 gives 77568, and a
    // limit of 1203720.
    const int64_t raw = PaletteBytes + int64_t(size.width()) * size.height();
    return HeaderBytes + 2 * raw + (int64_t(1) << 20);
}

QImage Decode(const QByteArray &bytes)
{
    TMemoryStream stream(bytes);
    TXYZImage picture;
    picture.LoadFromStream(stream);
    if (picture.Empty())
        throw EXYZHeaderError();
    return picture.Image();
}

QByteArray Encode(const QImage &image)
{
    TXYZImage picture;
    picture.SetImage(image, 8);
    TMemoryStream stream;
    picture.SaveToStream(stream);
    return stream.Data();
}

QByteArray Message(const std::exception_ptr &failure)
{
    // GLib expects the text of a GError in UTF-8.
    return FailureText(failure).toUtf8();
}

} // namespace XyzFile
