// Feeds arbitrary bytes to the XYZ reader. Whatever reads must also survive a write (at a
// compression level picked by the input's length) and read back to the same picture.
#include "exception.h"
#include "stream.h"
#include "xyz_image.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool SamePicture(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TMemoryStream source(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    TXYZImage image;
    try {
        image.LoadFromStream(source);
    } catch (const Exception &) {
        return 0;
    }
    // Keep the round trip cheap: huge but valid images only exercise the reader.
    if (qint64(image.Width()) * image.Height() > (qint64(1) << 20))
        return 0;

    const int level = size % 4;
    image.SetCompressionLevel(static_cast<TXYZImage::CompressionLevel>(level));
    TMemoryStream written;
    image.SaveToStream(written);
    written.SetPosition(0);
    TXYZImage again;
    again.LoadFromStream(written);
    if (!SamePicture(image.Image(), again.Image()))
        std::abort();
    return 0;
}
