// quillane-convert: reads a picture through the same registry as the window and writes
// it as PNG (what a picture control shows) or as XYZ.
//
//   quillane-convert [--level none|fastest|default|maximum] INPUT OUTPUT
//   quillane-convert --info INPUT
//   quillane-convert --thumbnail SIZE INPUT OUTPUT.png
//   quillane-convert --version
//
// Exit status: 0 done, 1 the conversion failed (the window's error text on stderr),
// 2 the command line is wrong. OUTPUT is replaced only when the whole file is written.

#include "exception.h"
#include "formats.h"
#include "messages.h"
#include "picture.h"
#include "picture_conversion.h"
#include "stream.h"
#include "thumbnail.h"
#include "xyz_image.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

namespace Texts {
const QString Usage = QStringLiteral(
    "uso: quillane-convert [--level none|fastest|default|maximum] ENTRADA SALIDA\n"
    "     quillane-convert --info ENTRADA\n"
    "     quillane-convert --thumbnail TAMAÑO ENTRADA SALIDA.png\n"
    "     quillane-convert --version\n");
const QString UnknownLevel =
    QStringLiteral("nivel de compresión desconocido: %1 (none, fastest, default, maximum)");
const QString UnknownOutput =
    QStringLiteral("la salida debe terminar en .png o .xyz: %1");
const QString TooManyColours = QStringLiteral(
    "La imagen tiene %1 colores; el formato XYZ admite como máximo 256");
// %1 is the output's name and %2 the reason given by the writer or file that failed.
const QString CannotWrite = QStringLiteral("No se puede escribir %1: %2");
} // namespace Texts

// Unscoped, so a value converts straight to the exit code. Usage here is status 2; the help text
// of the same name is reached only as Texts::Usage.
enum Status { Done = 0, Failed = 1, Usage = 2 };

// Adds the newline itself; Texts::Usage already ends in one and is therefore written with fputs
// directly.
void Print(FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
}

// Matches the exact lower-case names. An empty result means an unknown name, which keeps it apart
// from the valid level "none".
std::optional<TXYZImage::CompressionLevel> ParseLevel(const QString &name)
{
    if (name == QLatin1String("none"))
        return TXYZImage::CompressionLevel::None;
    if (name == QLatin1String("fastest"))
        return TXYZImage::CompressionLevel::Fastest;
    if (name == QLatin1String("default"))
        return TXYZImage::CompressionLevel::Default;
    if (name == QLatin1String("maximum"))
        return TXYZImage::CompressionLevel::Max;
    return std::nullopt;
}

// The bytes go to QSaveFile's temporary file, and commit() then renames it over the output. A
// short write skips the commit, and when the exception destroys the file object the temporary is
// dropped, so an earlier output survives.
void Commit(QSaveFile &file, const QByteArray &bytes, const QString &name)
{
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(Texts::CannotWrite.arg(name, file.errorString()));
}

// The PNG is encoded wholly in memory before the output is opened, so an encoding failure never
// reaches the disk.
void WritePng(TGraphic &graphic, const QString &output)
{
    const QImage image = conversion::RenderAtOwnSize(graphic);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw Exception(Texts::CannotWrite.arg(output, writer.errorString()));
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(Texts::CannotWrite.arg(output, file.errorString()));
    Commit(file, bytes, output);
}

void WriteXyz(TGraphic &graphic, const QString &output, TXYZImage::CompressionLevel level)
{
    int colours = 0;
    // The colour count comes back through the second argument: a picture of 300 colours gives a
    // null image and 300, which goes into the message.
    QImage indexed = conversion::ToIndexed(graphic, &colours);
    if (indexed.isNull() && colours > 256)
        throw Exception(Texts::TooManyColours.arg(colours));
    // Fills the palette up to 256 entries. Black is appended at the end, so existing indices keep
    // their colours: a table of 3 gains 253 entries and indices 0 to 2 still mean the same.
    QList<QRgb> table = indexed.colorTable();
    while (table.size() < 256)
        table.append(qRgb(0, 0, 0));
    indexed.setColorTable(table);

    TXYZImage xyz;
    xyz.SetCompressionLevel(level);
    xyz.SetImage(indexed, 8);
    // As with PNG, the file is opened only once the codec has produced every byte.
    TMemoryStream stream;
    xyz.SaveToStream(stream);
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(Texts::CannotWrite.arg(output, file.errorString()));
    Commit(file, stream.Data(), output);
}

// Call it only after a successful load, as the graphic is used at once. The palette line appears
// only for bitmaps with a colour table, so a true-colour picture prints three lines.
int Info(const TPicture &picture)
{
    TGraphic *graphic = picture.Graphic();
    Print(stdout, QStringLiteral("kind: %1").arg(QString::fromLatin1(graphic->ClassType().name)));
    Print(stdout, QStringLiteral("width: %1").arg(picture.Width()));
    Print(stdout, QStringLiteral("height: %1").arg(picture.Height()));
    if (auto *bitmap = dynamic_cast<TBitmap *>(graphic); bitmap && bitmap->Image().colorCount() > 0)
        Print(stdout, QStringLiteral("palette entries: %1").arg(bitmap->Image().colorCount()));
    return Done;
}

// Checks the whole command line before touching a file: every wrong use returns 2 without the
// input being read, and only loading or writing can return 1.
int Run(const QStringList &arguments)
{
    // Recognised only as the first argument; the rest is parsed by the thumbnail code. value(0)
    // gives an empty string for an empty list, so running without arguments gets past here to the
    // file count.
    if (arguments.value(0) == QLatin1String("--thumbnail"))
        return thumbnail::Run(arguments.mid(1));
    // Must be the sole argument. Beside others, it falls through to the loop and is refused as an
    // unknown option.
    if (arguments == QStringList{QStringLiteral("--version")}) {
        Print(stdout, QStringLiteral("quillane-convert " QUILLANE_VERSION));
        return Done;
    }
    bool info = false;
    auto level = TXYZImage::CompressionLevel::None;
    QStringList files;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--info")) {
            info = true;
        } else if (a == QLatin1String("--level")) {
            // The increment consumes the level's name so that it is not taken for a file. With
            // "a.png b.xyz --level", i goes from 2 to 3, the list's size, and the value is
            // missing.
            if (++i == arguments.size()) {
                std::fputs(Texts::Usage.toLocal8Bit().constData(), stderr);
                return Usage;
            }
            const auto parsed = ParseLevel(arguments[i]);
            if (!parsed) {
                Print(stderr, Texts::UnknownLevel.arg(arguments[i]));
                return Usage;
            }
            level = *parsed;
        } else if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
            std::fputs(Texts::Usage.toLocal8Bit().constData(), stderr);
            return Usage;
        } else {
            // Names with a single dash and a bare "--" also land here, since only longer words
            // starting with "--" count as options.
            files.append(a);
        }
    }
    if (files.size() != (info ? 1 : 2)) {
        std::fputs(Texts::Usage.toLocal8Bit().constData(), stderr);
        return Usage;
    }
    QString outputKind;
    if (!info) {
        // Lower-cased, so "OUT.PNG" is accepted too. The check comes before loading, so a wrong
        // ending costs no decoding.
        outputKind = TPicture::FileExtension(files[1]).toLower();
        if (outputKind != QLatin1String("png") && outputKind != QLatin1String("xyz")) {
            Print(stderr, Texts::UnknownOutput.arg(files[1]));
            return Usage;
        }
    }

    try {
        TPicture picture;
        picture.LoadFromFile(files[0]);
        if (info)
            return Info(picture);
        if (outputKind == QLatin1String("png"))
            WritePng(*picture.Graphic(), files[1]);
        else
            WriteXyz(*picture.Graphic(), files[1], level);
    } catch (const Exception &e) {
        // ReportText gives the wording the window uses; the tests compare the two.
        Print(stderr, ReportText(e.Message()));
        return Failed;
    } catch (const std::bad_alloc &) {
        Print(stderr, ReportText(Messages::OutOfMemory));
        return Failed;
    }
    return Done;
}

} // namespace

int main(int argc, char *argv[])
{
    // Taken before the application strips what it reads as its own options.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // Only the converter's own texts reach stderr, so scripts can match them.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Fonts and painting need a GUI application, never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before Run looks up a format, and lives until main returns.
    TFormatsRegistration formats;
    // Qt is shown the program's name alone, so an argument such as "-platform" cannot override the
    // offscreen choice. QGuiApplication keeps a reference to this count, so it has to be a
    // variable that outlives the application.
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    return Run(arguments);
}
