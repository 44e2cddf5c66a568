// Loads one picture file as the window does and draws it once, for tests that must watch
// a load from outside: its time, its peak memory, a crash.
//
//     picture_probe FILE
//
// Prints "baseline <KiB>" (resident memory before the load), then "loaded <W> <H>" and
// "drawn", or "failed <message>" for a failed load and "draw-failed <message>" for a
// drawing that raised, and last "peak <KiB>", the most it was ever resident. Exits 0
// when it got that far; a signal or a sanitizer report is the fault the caller looks for.

#include "exception.h"
#include "formats.h"
#include "graphic.h"
#include "picture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstring>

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

int Finish(int status)
{
    std::printf("peak %ld\n", StatusKiB("VmHWM"));
    return status;
}

void Print(const char *what, const QString &message)
{
    std::printf("%s %s\n", what, message.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: picture_probe FILE\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const TFormatsRegistration registration;
    // The screen a picture control paints into, made before the load so that it counts
    // in the baseline: the picture's own cost is what comes after.
    QImage screen(1280, 1024, QImage::Format_ARGB32_Premultiplied);
    screen.fill(Qt::black);
    std::printf("baseline %ld\n", StatusKiB("VmRSS"));
    std::fflush(stdout);

    TPicture picture;
    try {
        picture.LoadFromFile(QString::fromLocal8Bit(argv[1]));
    } catch (const Exception &e) {
        Print("failed", e.Message());
        return Finish(0);
    }
    TGraphic *graphic = picture.Graphic();
    std::printf("loaded %d %d\n", picture.Width(), picture.Height());
    std::fflush(stdout);
    // A picture control is as large as its picture and paints what the screen shows of it.
    QPainter painter(&screen);
    try {
        if (graphic)
            graphic->Draw(painter, QRect(0, 0, picture.Width(), picture.Height()));
    } catch (const Exception &e) {
        Print("draw-failed", e.Message());
        return Finish(0);
    }
    std::printf("drawn\n");
    return Finish(0);
}
