// quillane-convert: reads pictures through the same registry as the window and writes
// them as PNG or as the Maker's XYZ, one file or a whole batch. The work lives in the
// convert library; this file reads the command line and prints.
//
// Exit status: 0 done, 1 a conversion failed (its text on stderr), 2 the command line
// is wrong, in every mode. An output file is replaced only when the whole file is
// written; a thumbnail is written into the file named, complete or not at all.

#include "batch.h"
#include "colour_reduction.h"
#include "convert_options.h"
#include "convert_texts.h"
#include "exception.h"
#include "file_conversion.h"
#include "formats.h"
#include "image_memory.h"
#include "output_file.h"
#include "palette_file.h"
#include "picture_info.h"
#include "picture_source.h"
#include "platform.h"
#include "thumbnail.h"

#include <QDir>
#include <QGuiApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

using convert::TConvertOptions;

enum Status { Done = 0, Failed = 1, Usage = 2 };

void Print(FILE *to, const QString &text)
{
    Platform::WriteText(to, text + QLatin1Char('\n'));
}

// One line redrawn in place: "[#####.....]  12/200".
void DrawProgress(int done, int total)
{
    constexpr int Width = 30;
    const int filled = total > 0 ? done * Width / total : Width;
    std::fprintf(stderr, "\r[%s%s] %d/%d", QByteArray(filled, '#').constData(),
                 QByteArray(Width - filled, '.').constData(), done, total);
    std::fflush(stderr);
}

// --save-palette: written once the output is, whole or not at all.
void SavePalette(const TConvertOptions &o, const QList<QRgb> &palette)
{
    if (!o.savePalette.isNull())
        convert::WriteReplacing(o.savePalette, convert::PaletteFileBytes(palette, o.savePalette));
}

int ConvertOne(TConvertOptions o)
{
    if (!o.paletteFile.isNull())
        o.settings.palette = convert::ReadPalette(o.paletteFile);
    const convert::TConvertReport report =
        convert::ConvertFile(o.files[0], o.files[1], o.kind, o.settings);
    if (report.reduced)
        Print(stderr, ConvertTexts::Reduced.arg(report.coloursBefore).arg(report.coloursAfter));
    SavePalette(o, report.palette);
    return Done;
}

int ConvertMany(TConvertOptions o)
{
    // Every refusal of the batch as a whole comes before anything is written.
    const convert::TBatchSources sources = convert::ExpandInputs(o.files);
    if (!o.paletteFile.isNull())
        o.settings.palette = convert::ReadPalette(o.paletteFile);
    if (!QDir().mkpath(o.outDir)) {
        Print(stderr, ConvertTexts::CannotCreateFolder.arg(o.outDir));
        return Failed;
    }
    const bool terminal = Platform::IsTerminal(stderr);
    auto fail = [terminal](const convert::TBatchFailure &f) {
        if (terminal)
            std::fputs("\r\033[K", stderr);
        Print(stderr, ConvertTexts::FileFailed.arg(f.input, f.message));
    };
    QList<convert::TBatchFailure> clashes;
    QList<convert::TBatchJob> jobs = convert::PlanBatch(sources.pictures, o.outDir, o.kind,
                                                        Platform::IgnoresCase(o.outDir), &clashes);
    for (const convert::TBatchFailure &f : clashes)
        fail(f);

    convert::TBatchObserver observer;
    observer.failure = fail;
    int failed = 0;
    if (o.sharedPalette && !o.settings.palette) {
        QList<int> unread;
        o.settings.palette = convert::SharedPalette(jobs, o.kind, o.settings, 0, observer, &unread);
        failed += int(unread.size());
        for (qsizetype k = unread.size() - 1; k >= 0; --k)
            jobs.removeAt(unread[k]);
    }
    if (terminal)
        observer.progress = DrawProgress;
    failed += convert::RunBatch(jobs, o.kind, o.settings, 0, observer);
    if (terminal && !jobs.isEmpty())
        std::fputc('\n', stderr);
    if (o.settings.palette)
        SavePalette(o, *o.settings.palette);
    if (sources.skipped > 0)
        Print(stderr, sources.skipped == 1 ? ConvertTexts::SkippedOne
                                           : ConvertTexts::SkippedMany.arg(sources.skipped));
    return failed > 0 || !clashes.isEmpty() ? Failed : Done;
}

int Run(const TConvertOptions &o)
{
    try {
        switch (o.mode) {
        case TConvertOptions::Mode::Help:
            Platform::WriteText(stdout, ConvertTexts::Usage);
            return Done;
        case TConvertOptions::Mode::Version:
            std::fputs("quillane-convert " QUILLANE_VERSION "\n", stdout);
            return Done;
        case TConvertOptions::Mode::Info: {
            const TPicture picture =
                convert::LoadPicture(o.files[0], false, o.settings.metafileSizing);
            for (const QString &line : convert::Describe(*picture.Graphic()))
                Print(stdout, line);
            return Done;
        }
        case TConvertOptions::Mode::Thumbnail:
            thumbnail::Write(o.files[0], o.thumbnailSize, o.files[1]);
            return Done;
        case TConvertOptions::Mode::Batch: return ConvertMany(o);
        case TConvertOptions::Mode::Convert: return ConvertOne(o);
        }
    } catch (...) {
        Print(stderr, FailureText(std::current_exception()));
    }
    return Failed;
}

} // namespace

int main(int argc, char *argv[])
{
    // Taken before an application strips what it reads as its own options.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // Only the converter's own texts reach stderr, so scripts can match them.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
#ifdef SIGXFSZ
    // A write past the file-size limit fails (and is reported) instead of ending the
    // process with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const convert::TParsedCommandLine parsed = convert::ParseCommandLine(arguments);
    if (!parsed.options) {
        if (!parsed.error.isEmpty())
            Print(stderr, parsed.error);
        Platform::WriteText(stderr, ConvertTexts::Usage);
        return Usage;
    }
    TFormatsRegistration formats;
    // Metafiles draw text, and fonts need a GUI application, which never opens a window:
    // offscreen on Linux (fontconfig's fonts, no display needed); on Windows the system's
    // own platform, whose font list is GDI's (the offscreen one reads only Qt's font
    // folder there, and every letter came out as a box). The thumbnailer runs in
    // sandboxes, where a GUI application would leave a runtime folder in the temporary
    // one: pictures draw into images without any application, and thumbnails refuse
    // metafiles.
    std::unique_ptr<QGuiApplication> application;
    const auto mode = parsed.options->mode;
    if (mode == TConvertOptions::Mode::Convert || mode == TConvertOptions::Mode::Batch ||
        mode == TConvertOptions::Mode::Info) {
#ifdef Q_OS_WIN
        qputenv("QT_QPA_PLATFORM", "windows");
#else
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        static int qtArgc = 1;
        application = std::make_unique<QGuiApplication>(qtArgc, argv);
    }
    if (mode != TConvertOptions::Mode::Help && mode != TConvertOptions::Mode::Version &&
        !KeepImageThreads()) {
        Print(stderr, FailureText(std::make_exception_ptr(EOutOfMemory())));
        return Failed;
    }
    if (mode == TConvertOptions::Mode::Convert || mode == TConvertOptions::Mode::Batch)
        convert::KeepQuantiserThreads();
    return Run(*parsed.options);
}
