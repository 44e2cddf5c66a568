// Reads a picture the way any Qt program does, through whatever image plugins Qt finds
// (QT_PLUGIN_PATH), and prints its format, size and the colours at three places: the
// top-left corner, the top middle and the bottom middle. Links Qt alone.
//   read_with_qt FILE   ->   "xyz 300x120 ff0000 0000ff 00a000"
#include <QCoreApplication>
#include <QImageReader>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_with_qt FILE\n");
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    const QByteArray format = reader.format(); // what the plugins recognise
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "%s\n", qPrintable(reader.errorString()));
        return 1;
    }
    const int middle = image.width() / 2;
    const auto colour = [&image](int x, int y) {
        return QString::number(image.pixel(x, y) & 0xffffff, 16).rightJustified(6, u'0');
    };
    std::printf("%s %dx%d %s %s %s\n", format.constData(), image.width(), image.height(),
                qPrintable(colour(0, 0)), qPrintable(colour(middle, 0)),
                qPrintable(colour(middle, image.height() - 1)));
    return 0;
}
