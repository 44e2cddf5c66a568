// Loading large pictures, as a ratio to the bare library (or, for BMP, a bare read of
// the file) in the same run: interleaved rounds, the median of the rounds' ratios and
// its interquartile range (the machines are shared, so absolute times mean little).
//
// Both sides read the file and decode into fresh memory got the same way (the readers'
// own allocator), in the format the window draws without converting (RGB32 or
// premultiplied ARGB32): each load is checked to end there, so that no conversion can
// hide in the first drawing, which is the painter's work and the same on both sides.
// Fresh means fresh: left to itself, the C library hands one side pages the other just
// freed (no page faults, no clearing by the kernel) and the other new ones, depending
// on the order of earlier allocations. Every large block is mapped anew here, as for a
// picture loaded once and kept, and the page faults each side takes are printed.
//
// Usage: bench_formats [rounds [kind]]   (kind: PNG, JPEG or BMP, to run those cases only)

#include "bitmap.h"
#include "formats.h"
#include "image_memory.h"
#include "interleaved.h"
#include "jpeg_image.h"
#include "picture.h"
#include "platform.h"
#include "png_object.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>

#include <jpeglib.h>
#include <png.h>
#include <spng.h>

namespace {

constexpr int Width = 3000;
constexpr int Height = 2000;

// Fresh memory from the allocator the readers use for large images.
struct TFresh {
    explicit TFresh(size_t size)
        : length((size + Platform::HugePage - 1) / Platform::HugePage * Platform::HugePage),
          data(static_cast<uint8_t *>(Platform::AllocateHugeAligned(length)))
    {}
    ~TFresh() { Platform::FreeHugeAligned(data); }
    size_t length;
    uint8_t *data;
};

// One read of the whole file, as the readers do.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QByteArray bytes(f.size(), Qt::Uninitialized);
    f.read(bytes.data(), bytes.size());
    return bytes;
}

// The reference for a bitmap: its bytes read into fresh memory, nothing more.
void ReadInto(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    TFresh buffer(size_t(f.size()));
    f.read(reinterpret_cast<char *>(buffer.data), f.size());
}

// A photo-like picture: smooth gradients with a little noise, so that the codecs work
// as they would on a real background.
QImage Picture(bool alpha)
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

void SpngDecode(const QByteArray &file)
{
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.constData(), size_t(file.size()));
    size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    TFresh out(size);
    if (spng_decode_image(ctx, out.data, size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        std::puts("spng failed");
    spng_ctx_free(ctx);
}

void LibpngDecode(const QByteArray &file)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.constData(), size_t(file.size()));
    image.format = PNG_FORMAT_RGBA;
    TFresh out(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data, 0, nullptr))
        std::puts("libpng failed");
}

// Straight into the window's pixel format, as the reader decodes.
void JpegDecode(const QByteArray &file)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(file.constData()), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    QImage out = NewImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// A load as the window does it, up to the image the first drawing paints.
QImage LoadReady(const QString &path)
{
    TPicture picture;
    picture.LoadFromFile(path);
    TGraphic *graphic = picture.Graphic();
    if (auto *jpeg = dynamic_cast<TJPEGImage *>(graphic)) {
        jpeg->Decode();
        return jpeg->Image();
    }
    if (auto *bitmap = dynamic_cast<TBitmap *>(graphic))
        return bitmap->Image();
    if (auto *png = dynamic_cast<TPNGObject *>(graphic))
        return png->Image();
    return {};
}

// Page faults taken so far: a fresh page costs one (a huge page one per 2 MiB).
long PageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

bool DrawsWithoutConversion(const QImage &image)
{
    return image.format() == QImage::Format_RGB32 ||
           image.format() == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    const int rounds = bench::Rounds(argc, argv, 15);
    TFormatsRegistration registration;
    QTemporaryDir dir;

    const QImage rgb = Picture(false), rgba = Picture(true);
    struct Case {
        const char *name, *file;
        QImage image;
        const char *format;
        std::function<void(const QString &)> reference;
        const char *referenceName;
    };
    const auto decoded = [](void (*decode)(const QByteArray &)) {
        return [decode](const QString &path) { decode(ReadFile(path)); };
    };
    const std::vector<Case> cases = {
        {"PNG RGB", "rgb.png", rgb, "PNG", decoded(SpngDecode), "libspng"},
        {"PNG RGBA", "rgba.png", rgba, "PNG", decoded(SpngDecode), "libspng"},
        {"PNG palette", "palette.png",
         rgb.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither), "PNG",
         decoded(SpngDecode), "libspng"},
        {"JPEG", "photo.jpg", rgb, "JPG", decoded(JpegDecode), "libjpeg-turbo"},
        {"BMP 24-bit", "picture24.bmp", rgb.convertToFormat(QImage::Format_RGB888), "BMP", ReadInto,
         "file read"},
        {"BMP 32-bit", "picture32.bmp", rgba, "BMP", ReadInto, "file read"},
    };

    std::printf("%d x %d, loading up to the image the window draws\n", Width, Height);
    bench::PrintLegend(rounds);
    std::printf("%-12s %-14s %10s %10s  %-18s %s\n", "picture", "reference", "reference",
                "Quillane", "ratio", "page faults a load");
    bool ok = true;
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    for (const Case &c : cases) {
        if (!QByteArray(c.name).startsWith(only))
            continue;
        const QString path = dir.filePath(QLatin1String(c.file));
        if (!QFile::exists(path))
            c.image.save(path, c.format, c.format == QByteArray("JPG") ? 90 : -1);
        const QImage ready = LoadReady(path);
        if (ready.size() != QSize(Width, Height) || !DrawsWithoutConversion(ready)) {
            std::printf("%-12s loads as %d x %d, format %d: not what the window draws directly\n",
                        c.name, ready.width(), ready.height(), int(ready.format()));
            ok = false;
            continue;
        }
        long referenceFaults = 0, subjectFaults = 0;
        const auto counted = [](long &faults, const std::function<void()> &work) {
            const long before = PageFaults();
            work();
            faults += PageFaults() - before;
        };
        const bench::TComparison r = bench::Interleave(
            rounds, [&] { counted(referenceFaults, [&] { c.reference(path); }); },
            [&] { counted(subjectFaults, [&] { LoadReady(path); }); });
        std::printf("%-12s %-14s %10.1f %10.1f  %-18s %ld / %ld\n", c.name, c.referenceName,
                    bench::Median(r.reference), bench::Median(r.subject), r.RatioText().c_str(),
                    referenceFaults / (rounds + 1), subjectFaults / (rounds + 1));
        std::fflush(stdout);
    }

    // Which PNG library decodes faster here: the two, interleaved on the same files.
    if (!only.isEmpty())
        return ok ? 0 : 1;
    std::printf("\n%-12s %10s %10s  %s\n", "picture", "libpng", "libspng", "libspng / libpng");
    for (const char *file : {"rgb.png", "rgba.png", "palette.png"}) {
        const QByteArray bytes = ReadFile(dir.filePath(QLatin1String(file)));
        const bench::TComparison r = bench::Interleave(
            rounds, [&] { LibpngDecode(bytes); }, [&] { SpngDecode(bytes); });
        std::printf("%-12s %10.1f %10.1f  %s\n", file, bench::Median(r.reference),
                    bench::Median(r.subject), r.RatioText().c_str());
    }
    return ok ? 0 : 1;
}
