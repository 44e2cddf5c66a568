// A search for small metafiles that take loading and drawing long: random files of at
// most 64 KB built record by record from the operations the players draw (shapes of random
// points, pens of random widths and styles, world or window transforms, clips combined in
// every mode, saved and restored states, hatched and pattern brushes, run-length pattern
// brushes up to 1024 pixels a side, paths widened with every pen style, clip and fill
// regions, fonts of random faces, weights, sizes and scripts with text in them), each
// checked as loading does and played once onto a 1000 x 1000 image. The slowest so far is kept and
// written out, with its time (thread CPU) and the work it was charged. An output name ending in
// .wmf searches Windows metafiles, any other enhanced ones.
//
// Usage: bench_metafile_search SECONDS [seed] [output.emf|output.wmf]
//        bench_metafile_search FILE     (times playing one file, five times)
//        bench_metafile_search --make N seed output.emf|output.wmf
//                                       (writes the search's Nth file, without playing)

#include "emf_player.h"
#include "hostile_files.h"
#include "interleaved.h"
#include "wmf_player.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <bit>
#include <cstdio>
#include <functional>

using namespace hostile;
using bench::ThreadSeconds;

namespace {

// Records one after another up to a random length, the file within 64 KB.
QByteArray RandomRecords(QRandomGenerator &random, const std::function<QByteArray()> &record)
{
    QByteArray records;
    const int budget = 1024 + int(random.bounded(63 * 1024));
    while (records.size() < budget) {
        const QByteArray next = record();
        if (records.size() + next.size() > 64 * 1024 - 200)
            break;
        records += next;
    }
    return records;
}

// Faces installed nowhere, installed ones, and symbol faces; letters of scripts from
// Latin to those no installed face covers.
const char *const Faces[] = {"Arial",     "Times New Roman", "Courier New", "Symbol",
                             "Wingdings", "Tahoma",          "DejaVu Sans", "Noto Sans"};
const char16_t Scripts[] = {u'A',   0x0410, 0x0391, 0x05D0, 0x0627, 0x0710, 0x0780, 0x0915,
                            0x0995, 0x0B95, 0x0E01, 0x1780, 0x10D0, 0x4E00, 0xAC00, 0x1200,
                            0x1820, 0x0F40, 0x0D95, 0x0C95, 0x3041, 0x0531, 0x13A0, 0x1000};

QString FaceName(QRandomGenerator &random)
{
    if (random.bounded(3) == 0)
        return QStringLiteral("Face %1").arg(random.bounded(100000));
    return QString::fromLatin1(Faces[random.bounded(int(std::size(Faces)))]);
}

// Letters from one to three scripts.
QString ScriptText(QRandomGenerator &random, int chars)
{
    QString text;
    const int scripts = 1 + int(random.bounded(3));
    for (int i = 0; i < chars; ++i) {
        const char16_t base = Scripts[random.bounded(int(std::size(Scripts))) % (scripts * 8)];
        text += QChar(char16_t(base + random.bounded(20)));
    }
    return text;
}

// EMR_EXTCREATEFONTINDIRECTW into slot 3, selected.
QByteArray EmfFontOf(int height, int weight, bool italic, int escapement, const QString &face)
{
    TOut r;
    r.u32(3).u32(uint32_t(height)).u32(0).u32(uint32_t(escapement)).u32(0).u32(uint32_t(weight));
    r.u8(italic).u8(0).u8(0).u8(1).u32(0);
    QByteArray name(64, '\0');
    for (int i = 0; i < face.size() && i < 31; ++i) {
        name[2 * i] = char(face[i].unicode() & 0xFF);
        name[2 * i + 1] = char(face[i].unicode() >> 8);
    }
    r.bytes(name);
    return EmfRaw(82, r.d) + EmfRecord(37, {3});
}

// EMR_EXTTEXTOUTW of `text` at (x, y), with advances when `dx` is not 0.
QByteArray EmfTextOf(int x, int y, const QString &text, int dx)
{
    TOut r;
    const int chars = int(text.size());
    const uint32_t offString = 76,
                   offDx = dx ? offString + uint32_t(2 * chars + (chars % 2) * 2) : 0;
    r.u32(0).u32(0).u32(0).u32(0).u32(1).u32(0).u32(0);
    r.u32(uint32_t(x)).u32(uint32_t(y)).u32(uint32_t(chars)).u32(offString).u32(0);
    r.u32(0).u32(0).u32(0).u32(0).u32(offDx);
    for (const QChar c : text)
        r.u16(c.unicode());
    if (chars % 2)
        r.u16(0);
    for (int i = 0; dx && i < chars; ++i)
        r.u32(uint32_t(dx));
    return EmfRaw(84, r.d);
}

// A device-independent pattern brush of `side` x `side`, 8 bits a pixel in run-length
// data of two bytes, in slot `slot`, selected.
QByteArray EmfRlePatternBrush(int slot, int side)
{
    TOut r;
    r.u32(uint32_t(slot)).u32(0).u32(32).u32(48).u32(80).u32(4);
    r.u32(40).u32(uint32_t(side)).u32(uint32_t(side)).u16(1).u16(8).u32(1).u32(2).u32(0).u32(0);
    r.u32(2).u32(0).u32(0x00FF0000).u32(0x0000FF00);
    r.bytes(QByteArray("\x00\x01\x00\x00", 4));
    return EmfRaw(94, r.d) + EmfRecord(37, {slot});
}

class TMaker {
public:
    explicit TMaker(quint32 seed) : random_(seed) {}

    QByteArray File()
    {
        const QByteArray records = RandomRecords(random_, [this] { return Record(); });
        return EmfFrame(records).head;
    }

private:
    int Int(int low, int high) { return low + int(random_.bounded(high - low + 1)); }
    QList<QPoint> Points()
    {
        const int count = Int(2, random_.bounded(4) ? 64 : 1500);
        const int spread = random_.bounded(3) ? 1000 : 30000;
        QList<QPoint> points;
        if (random_.bounded(2))
            return ZigZag(count, Int(0, 500), Int(500, 1000), Int(0, 500), Int(500, 1000));
        for (int i = 0; i < count; ++i)
            points << QPoint(Int(-spread / 4, spread), Int(-spread / 4, spread));
        return points;
    }
    // RGNDATA of random rectangles, some far out, some crossing.
    QByteArray Region(uint32_t type, uint32_t mode)
    {
        const int rects = Int(1, random_.bounded(4) ? 32 : 300);
        TOut r;
        const uint32_t size = uint32_t(32 + 16 * rects);
        if (type == 75)
            r.u32(size).u32(mode);
        else // EMR_FILLRGN: bounds, size, brush slot 2
            r.u32(0).u32(0).u32(1000).u32(1000).u32(size).u32(2);
        r.u32(32).u32(1).u32(uint32_t(rects)).u32(uint32_t(16 * rects));
        r.u32(0).u32(0).u32(1000).u32(1000);
        for (int i = 0; i < rects; ++i) {
            const int x = Int(-100, 1000), y = Int(-100, 1000);
            if (random_.bounded(2))
                r.u32(uint32_t(x)).u32(0).u32(uint32_t(x + Int(1, 5))).u32(1000);
            else
                r.u32(0).u32(uint32_t(y)).u32(1000).u32(uint32_t(y + Int(1, 5)));
        }
        return EmfRaw(type, r.d);
    }
    QByteArray Record()
    {
        switch (random_.bounded(21)) {
        case 16: {
            // A path widened with a pen of any style and width, filled or stroked.
            const QByteArray shape = random_.bounded(2)
                                         ? EmfRecord(42, {-Int(0, 4000000), -Int(0, 4000000),
                                                          Int(0, 4000000), Int(0, 4000000)})
                                         : EmfPoly16(random_.bounded(2) ? 86 : 85, Points());
            return EmfPen(Int(0, 8), Int(0, random_.bounded(2) ? 4 : 20000), 0x345678) +
                   EmfPath(shape) + EmfRecord(66, {0, 0, 0, 0}) +
                   EmfRecord(random_.bounded(2) ? 62 : 64, {0, 0, 0, 0});
        }
        case 17:
            return EmfFontOf(-Int(1, 1100), Int(0, 1000), random_.bounded(2),
                             random_.bounded(4) ? 0 : Int(0, 3600), FaceName(random_)) +
                   EmfTextOf(Int(0, 900), Int(0, 900), ScriptText(random_, Int(1, 40)),
                             random_.bounded(2) ? Int(0, 50) : 0);
        case 18: return Region(75, uint32_t(Int(1, 5)));
        case 19: return EmfBrush(0x00AA5500) + Region(71, 0);
        case 20: return EmfRlePatternBrush(Int(5, 200), random_.bounded(2) ? 1024 : Int(1, 64));
        case 0: return EmfPen(Int(0, 5), Int(0, random_.bounded(2) ? 4 : 200), 0x123456);
        case 1: return EmfRecord(39, {2, Int(0, 2), 0x00FF00, Int(0, 5)}) + EmfRecord(37, {2});
        case 2: return EmfMonoBrush(random_.bounded(2) ? 8 : Int(8, 512));
        case 3: return EmfWorldScale(float(random_.bounded(4.0)) + 0.05f);
        case 4: return EmfPoly16(86, Points());
        case 5: return EmfPoly16(87, Points());
        case 6: return EmfPoly16(85, Points());
        case 7: return EmfPath(EmfPoly16(86, Points())) + EmfRecord(67, {Int(1, 5)});
        case 8: return EmfRecord(29, {Int(0, 900), Int(0, 900), Int(0, 1000), Int(0, 1000)});
        case 9: return EmfRecord(30, {Int(0, 900), Int(0, 900), Int(0, 1000), Int(0, 1000)});
        case 10: return EmfRecord(33, {}) + EmfRecord(29, {Int(0, 900), Int(0, 900), 950, 950});
        case 11: return EmfRecord(34, {-1});
        case 12: return EmfFont(-Int(5, 1100));
        case 13:
            return random_.bounded(2) ? EmfText(Int(0, 900), Int(0, 900), Int(1, 200))
                                      : EmfPiledText(Int(0, 900), Int(0, 900), Int(1, 400),
                                                     char16_t(Int(33, 126)));
        case 14: return EmfRecord(43, {Int(-100, 900), Int(-100, 900), Int(0, 1100), Int(0, 1100)});
        default:
            return EmfPath(EmfPoly16(87, Points())) +
                   EmfRecord(random_.bounded(2) ? 64 : 63, {0, 0, 0, 0});
        }
    }

    QRandomGenerator random_;
};

// The same search over Windows metafiles: 16-bit records, objects in a table of slots.
class TWmfMaker {
public:
    explicit TWmfMaker(quint32 seed) : random_(seed) {}

    QByteArray File()
    {
        const QByteArray records = RandomRecords(random_, [this] { return Record(); });
        return Wmf(1000, 1000, 8, records).head;
    }

private:
    int Int(int low, int high) { return low + int(random_.bounded(high - low + 1)); }
    QByteArray Points(uint16_t function)
    {
        const int count = Int(2, random_.bounded(4) ? 64 : 1500);
        const int spread = random_.bounded(3) ? 1000 : 30000;
        QList<QPoint> points;
        if (random_.bounded(2))
            points = ZigZag(count, Int(0, 500), Int(500, 1000), Int(0, 500), Int(500, 1000));
        else
            for (int i = 0; i < count; ++i)
                points << QPoint(Int(-spread / 4, spread), Int(-spread / 4, spread));
        TOut r;
        r.u32(uint32_t(4 + 2 * points.size())).u16(function).u16(uint16_t(points.size()));
        r.bytes(Points16(points));
        return r.d;
    }
    // A new object takes the lowest free slot, 0 here: selected, then its slot freed.
    static QByteArray Selected(const QByteArray &create)
    {
        return create + WmfRecord(0x012D, {0}) + WmfRecord(0x01F0, {0});
    }
    QByteArray Font()
    {
        // Charsets whose code pages reach other scripts: Shift-JIS, Hangul, GBK, Greek,
        // Hebrew, Arabic, Cyrillic, Thai.
        static const int charsets[] = {0, 2, 128, 129, 134, 161, 177, 178, 204, 222};
        TOut r;
        r.u32(3 + 9 + 16).u16(0x02FB);
        const int charset = charsets[random_.bounded(int(std::size(charsets)))];
        for (int w : {-Int(1, 1100), 0, random_.bounded(4) ? 0 : Int(0, 3600), 0})
            r.u16(uint16_t(w));
        r.u16(uint16_t(Int(0, 1000))).u8(random_.bounded(2)).u8(0).u8(0).u8(uint32_t(charset));
        r.u32(0);
        r.bytes(FaceName(random_).toLatin1().left(31).leftJustified(32, '\0'));
        return Selected(r.d);
    }
    QByteArray Text()
    {
        const int chars = Int(1, 200);
        TOut r;
        r.u32(uint32_t(3 + 1 + (chars + 1) / 2 + 2)).u16(0x0521).u16(uint16_t(chars));
        const char c = char(Int(33, 126));
        QByteArray bytes(chars + (chars & 1), random_.bounded(2) ? c : 'W');
        if (random_.bounded(2))
            for (char &b : bytes)
                b = char(Int(0xA1, 0xFE)); // lead and trail bytes of the wide code pages
        r.bytes(bytes);
        r.u16(uint16_t(Int(0, 900))).u16(uint16_t(Int(0, 900)));
        return r.d;
    }
    QByteArray Record()
    {
        switch (random_.bounded(18)) {
        case 16:
        case 17: {
            // META_DIBCREATEPATTERNBRUSH of a run-length bitmap of up to 1024 a side.
            const int side = random_.bounded(2) ? 1024 : Int(1, 64);
            TOut r;
            r.u32(3 + 2 + 24 + 2).u16(0x0142).u16(5).u16(0);
            r.u32(40).u32(uint32_t(side)).u32(uint32_t(side)).u16(1).u16(8).u32(1).u32(2);
            r.u32(0).u32(0).u32(2).u32(0).u32(0x00FF0000).u32(0x0000FF00);
            r.bytes(QByteArray("\x00\x01\x00\x00", 4));
            return Selected(r.d) + WmfRecord(0x041B, {Int(0, 1100), Int(0, 1100), 0, 0});
        }
        case 0:
            return Selected(
                WmfRecord(0x02FA, {Int(0, 5), Int(0, random_.bounded(2) ? 4 : 200), 0, 0x56, 0}));
        case 1: return Selected(WmfRecord(0x02FC, {Int(0, 2), 0xFF00, 0, Int(0, 5)}));
        case 2: {
            const int scale = Int(1, 4000);
            return WmfRecord(0x0103, {8}) + WmfRecord(0x020C, {1000, 1000}) +
                   WmfRecord(0x020E, {scale, scale}); // MM_ANISOTROPIC, window, viewport
        }
        case 3: return WmfRecord(0x0102, {Int(1, 2)}) + WmfRecord(0x0104, {Int(1, 16)});
        case 4: return Points(0x0324);
        case 5: return Points(0x0325);
        case 6: return WmfRecord(0x0106, {Int(1, 2)});
        case 7:
            return WmfRecord(0x0418, {Int(0, 1000), Int(0, 1000), Int(-100, 900), Int(-100, 900)});
        case 8: return WmfRecord(0x0415, {Int(0, 1000), Int(0, 1000), Int(0, 900), Int(0, 900)});
        case 9: return WmfRecord(0x0416, {Int(0, 1000), Int(0, 1000), Int(0, 900), Int(0, 900)});
        case 10:
            return WmfRecord(0x001E, {}) + WmfRecord(0x0415, {950, 950, Int(0, 900), Int(0, 900)});
        case 11: return WmfRecord(0x0127, {-1});
        case 12: return Font();
        case 13: return Text();
        case 14:
            return WmfRecord(0x041B, {Int(0, 1100), Int(0, 1100), Int(-100, 900), Int(-100, 900)});
        default:
            return WmfRecord(0x0817 + 3 * Int(0, 1),
                             {Int(0, 1000), Int(0, 1000), Int(0, 1000), Int(0, 1000), Int(0, 1000),
                              Int(0, 1000), Int(0, 1000), Int(0, 1000)});
        }
    }

    QRandomGenerator random_;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 2 && QFile::exists(QString::fromLocal8Bit(argv[1]))) {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = file.readAll();
        const bool isWmf = TWmfPlayer::Recognise(bytes);
        QImage image(1000, 1000, QImage::Format_ARGB32_Premultiplied);
        for (int round = 0; round < 5; ++round) {
            image.fill(Qt::white);
            QPainter painter(&image);
            const double start = ThreadSeconds();
            int64_t charged = 0;
            try {
                const QRectF frame(0, 0, 999, 999);
                charged =
                    isWmf ? TWmfPlayer::Play(bytes, TWmfPlayer::ReadHeader(bytes), painter, frame)
                          : TEmfPlayer::Play(bytes, TEmfPlayer::ReadHeader(bytes), painter, frame);
            } catch (...) {
            }
            std::printf("%.3f s, %lld units\n", ThreadSeconds() - start,
                        static_cast<long long>(charged));
        }
        return 0;
    }
    if (argc == 5 && QByteArray(argv[1]) == "--make") {
        // The makers' draws do not depend on playing, so a search's file is found again
        // by making those before it.
        const int n = std::atoi(argv[2]);
        const quint32 seed = quint32(std::atoi(argv[3]));
        const QString output = QString::fromLocal8Bit(argv[4]);
        const bool wmf = output.endsWith(QLatin1String(".wmf"), Qt::CaseInsensitive);
        TMaker maker(seed);
        TWmfMaker wmfMaker(seed);
        QByteArray bytes;
        for (int i = 0; i < n; ++i)
            bytes = wmf ? wmfMaker.File() : maker.File();
        QFile file(output);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? 0 : 1;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    const quint32 seed = argc > 2 ? quint32(std::atoi(argv[2])) : 1;
    const QString output =
        argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("slowest.emf");
    const bool wmf = output.endsWith(QLatin1String(".wmf"), Qt::CaseInsensitive);
    TMaker maker(seed);
    TWmfMaker wmfMaker(seed);
    QImage image(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    const double end = ThreadSeconds() + seconds;
    double worst = 0;
    int files = 0;
    while (ThreadSeconds() < end) {
        const QByteArray bytes = wmf ? wmfMaker.File() : maker.File();
        ++files;
        image.fill(Qt::white);
        QPainter painter(&image);
        const double start = ThreadSeconds();
        const QRectF frame(0, 0, 999, 999);
        int64_t charged = 0;
        try {
            // Loading checks every record before the first drawing plays them.
            if (wmf) {
                const TWmfPlayer::THeader header = TWmfPlayer::ReadHeader(bytes);
                TWmfPlayer::Check(bytes, header);
                charged = TWmfPlayer::Play(bytes, header, painter, frame);
            } else {
                const TEmfPlayer::THeader header = TEmfPlayer::ReadHeader(bytes);
                TEmfPlayer::Check(bytes, header);
                charged = TEmfPlayer::Play(bytes, header, painter, frame);
            }
        } catch (...) {
            // A file the player refuses costs what checking it took.
        }
        const double taken = ThreadSeconds() - start;
        if (taken > worst) {
            worst = taken;
            QFile file(output);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
            std::printf("file %d: %lld bytes, %.3f s, %lld units (%.2f ns a unit)\n", files,
                        static_cast<long long>(bytes.size()), taken,
                        static_cast<long long>(charged),
                        taken * 1e9 / double(std::max<int64_t>(1, charged)));
            std::fflush(stdout);
        }
    }
    std::printf("%d files in %.0f s; the slowest took %.3f s, written to %s\n", files, seconds,
                worst, qPrintable(output));
    return 0;
}
