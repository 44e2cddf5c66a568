// The converter's two costs that authors feel, each against a reference measured
// in the same run, interleaved over several rounds; each prints the median of the
// rounds' ratios with its interquartile range (the machine is shared, so only the ratios
// mean something):
//   1. reducing a 640 x 480 photograph to 256 colours, against libimagequant called
//      bare on the same pixels;
//   2. a batch of 100 Maker-sized pictures in one call, against one process per file,
//      one after another;
//   3. mapping the photograph onto a palette given (--palette), against libimagequant's
//      own remapping onto the same palette held fixed;
//   4. a batch of 100 sprites of many colours given one palette (--shared-palette),
//      against the same batch, each picture reduced to a palette of its own.
//
// Usage: bench_convert [rounds of the reduction] [rounds of the batches]

#include "batch.h"
#include "colour_reduction.h"
#include "file_conversion.h"
#include "formats.h"
#include "interleaved.h"

#include <libimagequant.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int Pictures = 100;

// Smooth light, grain and a few hard-edged objects: the colours of a photograph.
QImage Photograph(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    const double phase = random.bounded(6.0);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double fx = double(x) / w, fy = double(y) / h;
            auto grain = [&] { return int(random.bounded(13)) - 6; };
            line[x] = qRgb(
                std::clamp(int(40 + 180 * fx + 30 * std::sin(fy * 7 + phase)) + grain(), 0, 255),
                std::clamp(int(90 + 120 * fy * fx) + grain(), 0, 255),
                std::clamp(int(200 - 150 * fy + 20 * std::cos(fx * 9)) + grain(), 0, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        painter.setBrush(QColor::fromRgb(random.generate()));
        painter.drawEllipse(QPointF(random.bounded(w), random.bounded(h)), w * 0.1, h * 0.12);
    }
    return image;
}

void BenchReduction(int rounds)
{
    const QImage photo = Photograph(640, 480, 1);
    const QImage rgba = photo.convertToFormat(QImage::Format_RGBA8888);
    std::vector<unsigned char> indices(size_t(640) * 480);
    const convert::TReduction reduction{256, false, false};

    auto bare = [&] {
        liq_attr *attr = liq_attr_create();
        liq_set_max_colors(attr, 256);
        liq_image *image = liq_image_create_rgba(attr, rgba.constBits(), 640, 480, 0);
        liq_result *result = nullptr;
        if (liq_image_quantize(image, attr, &result) == LIQ_OK) {
            liq_set_dithering_level(result, 0.0f);
            liq_write_remapped_image(result, image, indices.data(), indices.size());
            liq_result_destroy(result);
        }
        liq_image_destroy(image);
        liq_attr_destroy(attr);
    };
    auto ours = [&] { convert::ToPalette(photo, reduction); };

    const bench::TComparison r = bench::Interleave(rounds, bare, ours);
    std::printf("reduce 640 x 480 to 256 colours: %.1f ms, bare libimagequant %.1f ms, ratio %s "
                "(aim <= 1.1)\n",
                bench::Median(r.subject), bench::Median(r.reference), r.RatioText().c_str());
    std::fflush(stdout);
}

void BenchGivenPalette(int rounds)
{
    const QImage photo = Photograph(640, 480, 1);
    const QImage rgba = photo.convertToFormat(QImage::Format_RGBA8888);
    // The palette an author would give: the photograph's own, reduced, behind entry 0.
    QList<QRgb> palette =
        convert::ToPalette(Photograph(640, 480, 2), {256, false, false}).indexed.colorTable();
    std::vector<unsigned char> indices(size_t(640) * 480);

    auto bare = [&] {
        liq_attr *attr = liq_attr_create();
        liq_set_max_colors(attr, int(palette.size()) - 1);
        liq_histogram *histogram = liq_histogram_create(attr);
        std::vector<liq_histogram_entry> colours;
        for (qsizetype i = 1; i < palette.size(); ++i) {
            const liq_color c{uint8_t(qRed(palette[i])), uint8_t(qGreen(palette[i])),
                              uint8_t(qBlue(palette[i])), 255};
            liq_histogram_add_fixed_color(histogram, c, 0);
            colours.push_back({c, 1});
        }
        liq_histogram_add_colors(histogram, attr, colours.data(), int(colours.size()), 0);
        liq_result *result = nullptr;
        if (liq_histogram_quantize(histogram, attr, &result) == LIQ_OK) {
            liq_set_dithering_level(result, 0.0f);
            liq_image *image = liq_image_create_rgba(attr, rgba.constBits(), 640, 480, 0);
            liq_write_remapped_image(result, image, indices.data(), indices.size());
            liq_image_destroy(image);
            liq_result_destroy(result);
        }
        liq_histogram_destroy(histogram);
        liq_attr_destroy(attr);
    };
    auto ours = [&] { convert::ToGivenPalette(photo, palette, false, false); };

    const bench::TComparison r = bench::Interleave(rounds, bare, ours);
    std::printf("map 640 x 480 onto a palette of 256: %.1f ms, bare libimagequant %.1f ms, "
                "ratio %s (aim <= 1.1)\n",
                bench::Median(r.subject), bench::Median(r.reference), r.RatioText().c_str());
    std::fflush(stdout);
}

void BenchSharedPalette(int rounds)
{
    QTemporaryDir dir;
    QStringList inputs;
    // Sprites of a charset's size, each a photograph's worth of colours inside a
    // see-through frame: the most work a set's palette asks of the histogram.
    for (int i = 0; i < Pictures; ++i) {
        QImage sprite =
            Photograph(96, 128, quint32(i + 500)).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 96; ++x)
                if (x < 8 || x >= 88 || y < 4)
                    sprite.setPixel(x, y, 0);
        const QString path = dir.filePath(QStringLiteral("sprite%1.png").arg(i));
        sprite.save(path);
        inputs << path;
    }
    const QList<convert::TBatchJob> jobs =
        convert::PlanBatch(inputs, dir.filePath("out"), convert::TOutputKind::Xyz, false, nullptr);
    QDir().mkpath(dir.filePath("out"));
    int failed = 0;
    auto each = [&] { failed += convert::RunBatch(jobs, convert::TOutputKind::Xyz, {}, 0, {}); };
    auto shared = [&] {
        convert::TConvertSettings settings;
        QList<int> unread;
        settings.palette =
            convert::SharedPalette(jobs, convert::TOutputKind::Xyz, settings, 0, {}, &unread);
        failed += int(unread.size()) +
                  convert::RunBatch(jobs, convert::TOutputKind::Xyz, settings, 0, {});
    };
    const bench::TComparison r = bench::Interleave(rounds, each, shared);
    if (failed)
        std::printf("failures: %d\n", failed);
    std::printf("batch of %d sprites to XYZ: %.0f ms with one palette for all, %.0f ms each "
                "with its own, ratio %s (aim <= 1.2)\n",
                Pictures, bench::Median(r.subject), bench::Median(r.reference),
                r.RatioText().c_str());
    std::fflush(stdout);
}

void BenchBatch(const QString &converter, int rounds)
{
    QTemporaryDir dir;
    QStringList inputs;
    // Maker-sized: pictures of the 2k stage and charsets, one in four a photograph to
    // reduce, the others palette pictures that keep their palette.
    for (int i = 0; i < Pictures; ++i) {
        const int w = i % 2 ? 320 : 288, h = i % 2 ? 240 : 256;
        QImage picture = Photograph(w, h, quint32(i + 10));
        if (i % 4)
            picture = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        const QString path = dir.filePath(QStringLiteral("pic%1.png").arg(i));
        picture.save(path);
        inputs << path;
    }

    auto oneCall = [&] {
        QDir(dir.filePath("batch")).removeRecursively();
        convert::TConvertSettings settings;
        const QList<convert::TBatchJob> jobs = convert::PlanBatch(
            inputs, dir.filePath("batch"), convert::TOutputKind::Xyz, false, nullptr);
        QDir().mkpath(dir.filePath("batch"));
        return convert::RunBatch(jobs, convert::TOutputKind::Xyz, settings, 0, {});
    };
    auto processes = [&] {
        QDir().mkpath(dir.filePath("single"));
        int failed = 0;
        for (int i = 0; i < inputs.size(); ++i) {
            QProcess process;
            process.start(converter,
                          {inputs[i], dir.filePath(QStringLiteral("single/pic%1.xyz").arg(i))});
            process.waitForFinished(-1);
            failed += process.exitCode() != 0;
        }
        return failed;
    };

    int failedProcesses = 0, failedBatch = 0;
    const bench::TComparison r = bench::Interleave(
        rounds, [&] { failedProcesses += processes(); }, [&] { failedBatch += oneCall(); });
    if (failedProcesses || failedBatch)
        std::printf("failures: %d one by one, %d in the batch\n", failedProcesses, failedBatch);
    std::printf("batch of %d pictures to XYZ: %.0f ms in one call, %.0f ms one process after "
                "another, ratio %s (aim <= 0.6)\n",
                Pictures, bench::Median(r.subject), bench::Median(r.reference),
                r.RatioText().c_str());
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TFormatsRegistration formats;
    QGuiApplication application(argc, argv);
    const int reductionRounds = bench::Rounds(argc, argv, 15);
    const int batchRounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 3;
    std::printf("interleaved rounds: %d of the reduction, %d of the batch; times are medians; "
                "ratio = median of the rounds' ratios (interquartile range)\n",
                reductionRounds, batchRounds);
    BenchReduction(reductionRounds);
    BenchGivenPalette(reductionRounds);
    BenchSharedPalette(batchRounds);
    BenchBatch(QStringLiteral(QUILLANE_CONVERT), batchRounds);
    return 0;
}
