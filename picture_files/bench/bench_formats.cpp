// Loading and first drawing of large pictures, as a ratio to the bare library decode
// of the same file in the same run (interleaved, medians of several rounds; the
// machines are shared, so absolute times mean little). Both sides read the file and
// decode into freshly allocated memory, as a real load does.
//
// Usage: bench_formats [rounds]

#include "formats.h"
#include "picture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <spng.h>

namespace {

constexpr int Width = 3000;
constexpr int Height = 2000;

// One read of the whole file into a new buffer, as the readers do.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QByteArray bytes(f.size(), Qt::Uninitialized);
    f.read(bytes.data(), bytes.size());
    return bytes;
}

// A photo-like picture: smooth gradients with a little noise, so that the codecs work
// as they would on a real background.
QImage picture(bool alpha)
{
    QImage image(Width, Height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < Height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            const int n = int(random() % 8);
            line[x] = qRgba((x / 12 + n) & 255, (y / 8 + n) & 255, ((x + y) / 20) & 255,
                            alpha ? (x * 255 / Width) : 255);
        }
    }
    return image;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void spngDecode(const QByteArray &file)
{
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.constData(), size_t(file.size()));
    size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    if (spng_decode_image(ctx, out.get(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        std::puts("spng failed");
    spng_ctx_free(ctx);
}

void libpngDecode(const QByteArray &file)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.constData(), size_t(file.size()));
    image.format = PNG_FORMAT_RGBA;
    std::unique_ptr<uint8_t[]> out(new uint8_t[PNG_IMAGE_SIZE(image)]);
    if (!png_image_finish_read(&image, nullptr, out.get(), 0, nullptr))
        std::puts("libpng failed");
}

void jpegDecode(const QByteArray &file)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(file.constData()), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * 4;
    std::unique_ptr<uint8_t[]> out(new uint8_t[stride * cinfo.output_height]);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.get() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

double timed(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Painting needs a GUI application, never a display: offscreen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 9;
    TFormatsRegistration registration;
    QTemporaryDir dir;

    const QImage rgb = picture(false), rgba = picture(true);
    struct Case {
        const char *name, *file;
        QImage image;
        const char *format;
        std::function<void(const QByteArray &)> reference;
        const char *referenceName;
    };
    std::vector<Case> cases = {
        {"PNG RGB", "rgb.png", rgb, "PNG", spngDecode, "libspng"},
        {"PNG RGBA", "rgba.png", rgba, "PNG", spngDecode, "libspng"},
        {"PNG palette", "palette.png",
         rgb.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither), "PNG", spngDecode,
         "libspng"},
        {"PNG RGB", "rgb.png", rgb, "PNG", libpngDecode, "libpng"},
        {"PNG RGBA", "rgba.png", rgba, "PNG", libpngDecode, "libpng"},
        {"JPEG", "photo.jpg", rgb, "JPG", jpegDecode, "libjpeg-turbo"},
        {"BMP 24-bit", "picture.bmp", rgb, "BMP", nullptr, "file read"},
    };
    QImage target(Width, Height, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);

    std::printf("%d x %d, %d rounds, medians in ms\n", Width, Height, rounds);
    std::printf("%-12s %-14s %10s %10s %8s\n", "picture", "reference", "reference", "Quillane",
                "ratio");
    for (Case &c : cases) {
        const QString path = dir.filePath(QLatin1String(c.file));
        if (!QFile::exists(path))
            c.image.save(path, c.format, c.format == QByteArray("JPG") ? 90 : -1);
        std::vector<double> ours, reference;
        for (int i = 0; i < rounds; ++i) {
            reference.push_back(timed([&] {
                const QByteArray file = readFile(path);
                if (c.reference)
                    c.reference(file);
            }));
            ours.push_back(timed([&] {
                TPicture picture;
                picture.LoadFromFile(path);
                QPainter painter(&target);
                picture.Graphic()->Draw(painter, QRect(0, 0, Width, Height));
            }));
        }
        const double r = median(reference), o = median(ours);
        std::printf("%-12s %-14s %10.1f %10.1f %8.2f\n", c.name, c.referenceName, r, o, o / r);
        std::fflush(stdout);
    }

    // Which PNG library decodes faster here: the two, interleaved on the same files.
    std::printf("\n%-12s %10s %10s %14s\n", "picture", "libpng", "libspng", "spng / libpng");
    for (const char *file : {"rgb.png", "rgba.png", "palette.png"}) {
        const QByteArray bytes = readFile(dir.filePath(QLatin1String(file)));
        std::vector<double> png, spng;
        for (int i = 0; i < rounds; ++i) {
            png.push_back(timed([&] { libpngDecode(bytes); }));
            spng.push_back(timed([&] { spngDecode(bytes); }));
        }
        std::printf("%-12s %10.1f %10.1f %14.2f\n", file, median(png), median(spng),
                    median(spng) / median(png));
    }
    return 0;
}
