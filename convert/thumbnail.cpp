/*
 * Turns a picture file into a small PNG. Write loads the picture, refuses metafiles, renders the
 * rest at its own size and passes it to Scaled, which takes its dimensions from FittedSize. The
 * output is written last, from a PNG already encoded, so a refusal before that leaves an earlier
 * thumbnail intact.
 */
#include "thumbnail.h"

#include "convert_exceptions.h"
#include "file_conversion.h"
#include "image_memory.h"
#include "metafile.h"
#include "output_file.h"
#include "picture_source.h"
#include "png_writer.h"

#include <algorithm>

namespace thumbnail {

QSize FittedSize(int width, int height, int size)
{
    const bool landscape = width >= height;
    const qint64 longer = landscape ? width : height;
    const qint64 shorter = landscape ? height : width;
    if (longer <= size)
        return QSize(width, height);
    // Adding half the divisor rounds to nearest with halves up: 8 x 3 at size 4 gives (24 + 8) /
    // 16 = 2.
    const qint64 scaled = std::max<qint64>(1, (shorter * size * 2 + longer) / (longer * 2));
    return landscape ? QSize(size, int(scaled)) : QSize(int(scaled), size);
}

QImage Scaled(const QImage &picture, int size)
{
    const QSize fitted = FittedSize(picture.width(), picture.height(), size);
    if (fitted == picture.size())
        return picture;
    return CheckedImage(picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void Write(const QString &input, int size, const QString &output)
{
    const TPicture picture = convert::LoadPicture(input, true);
    TGraphic &graphic = *picture.Graphic();
    if (dynamic_cast<const TMetafile *>(&graphic))
        throw ENoMetafileThumbnail(input);
    convert::CheckFits(graphic, convert::TOutputKind::Png, input);
    // Scaled as drawn: Qt scales premultiplied pixels, and would copy straight ones first.
    const QImage image = Scaled(convert::RenderAtOwnSize(graphic, true), size);
    convert::WriteInPlace(output, convert::EncodeRgbaPng(image, output));
}

} // namespace thumbnail
