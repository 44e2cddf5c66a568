// Loads one picture file as the window does and draws it once, for tests that must watch
// a load from outside: what it counted, its peak memory, a crash or a hang.
//
//     picture_probe [--headroom MIB] FILE [DRAWING.png]
//
// Prints "baseline <KiB>" (resident memory before the load), then "loaded <W> <H>" and
// "drawn", or "failed <message>" for a failed load and "draw-failed <message>" for a
// drawing that raised; then "pixels <N>", the pixels allocated for decoded images,
// "work <N>" for a metafile, the work its playing was charged, and last "peak <KiB>",
// the most it was ever resident. With DRAWING, the part of the screen the picture was
// drawn on is saved there as PNG, for tests that look at its colours. Exits 0 when it
// got that far; a signal or a sanitizer report is the fault the caller looks for. With
// --headroom, once started the probe may map only MIB more mebibytes of address space,
// so that memory runs short at the same point of a load whatever the program's own size.

#include "exception.h"
#include "formats.h"
#include "graphic.h"
#include "image_memory.h"
#include "metafile.h"
#include "picture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

namespace {

// "VmRSS" now, or "VmHWM" the peak so far; both of this program alone, whatever the
// process that started it held (which the rusage of a child includes).
long StatusKiB(const char *field)
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            kib = std::atol(line + length + 1);
    std::fclose(status);
    return kib;
}

void Print(const char *what, const QString &message)
{
    std::printf("%s %s\n", what, message.toUtf8().constData());
    std::fflush(stdout);
}

// An Exception's message as the tests' expectations hold it (no final "."); memory that
// ran out elsewhere reads as the out-of-memory failure.
QString Reason(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Exception &e) {
        return e.Message();
    } catch (const std::bad_alloc &) {
        return EOutOfMemory().Message();
    } catch (...) {
        return FailureText(failure);
    }
}

} // namespace

int main(int argc, char **argv)
{
    long headroomMiB = -1;
    if (argc > 2 && std::strcmp(argv[1], "--headroom") == 0) {
        headroomMiB = std::atol(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: picture_probe [--headroom MIB] FILE [DRAWING.png]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!KeepImageThreads()) {
        Print("failed", EOutOfMemory().Message());
        return 0;
    }
    const TFormatsRegistration registration;
    // The screen a picture control paints into, made before the load so that it counts
    // in the baseline: the picture's own cost is what comes after.
    QImage screen(1280, 1024, QImage::Format_ARGB32_Premultiplied);
    screen.fill(Qt::black);
    if (headroomMiB >= 0) {
        const rlim_t limit = rlim_t(StatusKiB("VmSize") + headroomMiB * 1024) * 1024;
        const rlimit space{limit, limit};
        setrlimit(RLIMIT_AS, &space);
    }
    std::printf("baseline %ld\n", StatusKiB("VmRSS"));
    std::fflush(stdout);

    TPicture picture;
    const auto finish = [&] {
        std::printf("pixels %lld\n", static_cast<long long>(NewImagePixels()));
        if (auto *metafile = dynamic_cast<TMetafile *>(picture.Graphic()))
            std::printf("work %lld\n", static_cast<long long>(metafile->LastWork()));
        std::printf("peak %ld\n", StatusKiB("VmHWM"));
        if (argc == 3) {
            const QRect drawn = screen.rect() & QRect(0, 0, picture.Width(), picture.Height());
            screen.copy(drawn).save(QString::fromLocal8Bit(argv[2]), "PNG");
        }
        return 0;
    };
    try {
        picture.LoadFromFile(QString::fromLocal8Bit(argv[1]));
    } catch (...) {
        Print("failed", Reason(std::current_exception()));
        return finish();
    }
    TGraphic *graphic = picture.Graphic();
    std::printf("loaded %d %d\n", picture.Width(), picture.Height());
    std::fflush(stdout);
    // A picture control is as large as its picture and paints what the screen shows of it.
    QPainter painter(&screen);
    try {
        if (graphic)
            graphic->Draw(painter, QRect(0, 0, picture.Width(), picture.Height()));
    } catch (...) {
        Print("draw-failed", Reason(std::current_exception()));
        painter.end();
        return finish();
    }
    painter.end();
    std::printf("drawn\n");
    return finish();
}
