#include "thumbnail.h"

#include "convert_exceptions.h"
#include "exception.h"
#include "image_memory.h"
#include "picture.h"
#include "picture_conversion.h"
#include "stream.h"
#include "xyz_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

namespace thumbnail {

namespace {

namespace Texts {
const QString Usage = QStringLiteral("uso: quillane-convert --thumbnail TAMAÑO ENTRADA SALIDA.png");
const QString BadSize =
    QStringLiteral("tamaño de miniatura no válido: %1 (un número de 1 en adelante)");
} // namespace Texts

void Print(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

// The picture at its own size, as a picture control shows it.
QImage Render(const QString &input)
{
    const auto render = [&](TGraphic &graphic) {
        if (graphic.Width() <= 0 || graphic.Height() <= 0)
            throw EEmptyPicture(input);
        return conversion::RenderAtOwnSize(graphic);
    };
    // File managers recognise XYZ files by their signature too, and hand over whatever
    // name the file has; the registry alone would choose by extension.
    QFile probe(input);
    if (probe.open(QIODevice::ReadOnly) && probe.read(4) == "XYZ1") {
        probe.close();
        TXYZImage xyz;
        TFileStream stream(input, TFileStream::Mode::OpenRead);
        xyz.LoadFromStream(stream);
        return render(xyz);
    }
    TPicture picture;
    picture.LoadFromFile(input);
    return render(*picture.Graphic());
}

} // namespace

QSize FittedSize(int width, int height, int size)
{
    const bool landscape = width >= height;
    const qint64 longer = landscape ? width : height;
    const qint64 shorter = landscape ? height : width;
    if (longer <= size)
        return QSize(width, height);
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
    const QImage image = Scaled(Render(input), size);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw ECannotWrite(output, writer.errorString());
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw ECannotWrite(output, file.errorString());
}

int Run(const QStringList &arguments)
{
    if (arguments.size() != 3) {
        Print(Texts::Usage);
        return 2;
    }
    bool ok = false;
    const int size = arguments[0].toInt(&ok);
    if (!ok || size < 1) {
        Print(Texts::BadSize.arg(arguments[0]));
        return 2;
    }
    try {
        Write(arguments[1], size, arguments[2]);
    } catch (...) {
        Print(FailureText(std::current_exception()));
        return 1;
    }
    return 0;
}

} // namespace thumbnail
