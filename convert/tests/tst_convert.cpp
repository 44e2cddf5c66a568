/*
 * Starts the converter executable as a child process and checks its exit status, its printed text
 * and the files it leaves; a few cases call batch planning, batch running and shared palettes
 * directly in this process. A slot with a `_data` twin runs once per row of the table that the
 * twin fills, taking the row's values with QFETCH. Inputs come from seeded generators, so a case
 * can rebuild the picture or palette it expects instead of storing it. They are written into one
 * temporary folder that the slots share, and cases stay apart by file name or subfolder. Outputs
 * are read back through ReadXyz, ReadPngFile or ReadIndexed and compared mostly as palette entries
 * and indices, which catches a reordered palette that would look the same on screen.
 */
#include "batch.h"
#include "colour_reduction.h"
#include "converter_process.h"
#include "exception.h"
#include "fixtures.h"
#include "formats.h"
#include "metafile_builders.h"
#include "picture.h"
#include "png_object.h"
#include "stream.h"
#include "xyz_image.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <spng.h>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

// Runs the built converter as a user would and checks what it leaves behind.
class TestConvert : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them when it fails. The slots below run
    // in the order they are declared, and a `_data` slot is called just before the one it is named
    // after.
    void initTestCase();
    void palettePngToXyz_data();
    void palettePngToXyz();
    void paletteToIndexedPngAndBack_data();
    void paletteToIndexedPngAndBack();
    void photographReduced_data();
    void photographReduced();
    void transparentPixelsTakeEntryZero_data();
    void transparentPixelsTakeEntryZero();
    void seeThroughOnEntryZero_data();
    void seeThroughOnEntryZero();
    void exactRefusesAndLeavesOutputUntouched();
    void refusals_data();
    void refusals();
    void failedWriteLeavesTheOldOutput_data();
    void failedWriteLeavesTheOldOutput();
    void hardLinkKeepsTheOldBytes();
    void messagesMatchTheWindow_data();
    void messagesMatchTheWindow();
    void batch();
    void batchOutputClash();
    void batchWhenThreadsCannotStart_data();
    void batchWhenThreadsCannotStart();
    void usage_data();
    void usage();
    void helpAndVersion();
    void info_data();
    void info();
    void outputHeldOpenByAnotherProgram();
    void infoKinds_data();
    void infoKinds();
    void metafileReadingWhatLiesBeneathOnWhite();
    void metafileTextInLetters();
    void writeFailuresSayWhatLinuxSays_data();
    void writeFailuresSayWhatLinuxSays();
    void batchNamesDifferingInCase();
    void pathsBeyond260Characters();
    void consoleShowsEveryLetter();
    void metafileSizing_data();
    void metafileSizing();
    void printerMetafilesOfTheCorpusAt96Dpi();
    void keyColours_data();
    void keyColours();
    void paletteFiles_data();
    void paletteFiles();
    void paletteRefusals_data();
    void paletteRefusals();
    void sharedPalette_data();
    void sharedPalette();
    void sharedPaletteOnAnyNumberOfWorkers();
    void folders();

private:
    using Result = ConverterProcess::TResult;
    // Waits for the child to end, so the files it wrote can be read as soon as this returns. A
    // child that does not start or finish in time aborts the whole test program with qFatal; a
    // crash comes back as status -1, which no case expects.
    static Result Run(const QStringList &arguments, const ConverterProcess::TSetup &setup = {})
    {
        return ConverterProcess::Run(arguments, setup);
    }
    // Gives the name's place in the temporary folder and creates nothing: a name with a subfolder
    // in it needs that folder made first, or WriteFile fails to open it.
    QString Path(const QString &name) const { return dir_.filePath(name); }
    void WriteFile(const QString &name, const QByteArray &bytes);

    // Deleted with its contents when the test object is destroyed, so the cases need not remove
    // what they write. The ones that count the files in a subfolder clear that subfolder first.
    QTemporaryDir dir_;
    TFormatsRegistration formats_;
};

// Creates the file or replaces what it held. The QVERIFY inside returns from this function alone:
// when the file cannot be opened the test is marked as failed, but the calling slot goes on to its
// next line.
void TestConvert::WriteFile(const QString &name, const QByteArray &bytes)
{
    QFile file(Path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The destructor of `file` flushes and closes it on return, so the bytes are on disk, and no
    // handle is open, before the caller starts a child that reads them.
    file.write(bytes);
}

void TestConvert::initTestCase()
{
    // Without the folder there would be nowhere to put a fixture; failing here stops the run at
    // once instead of letting the slots fail one after the other.
    QVERIFY(dir_.isValid());
}

namespace {

// ---- Fixtures built here ------------------------------------------------------------

QList<QRgb> RandomPalette(int entries, quint32 seed)
{
    // The same count and seed give the same table, which is how several cases get their expected
    // palette: they call this again. One number is drawn per entry, so a shorter table is the
    // beginning of a longer one with the same seed.
    QRandomGenerator random(seed);
    QList<QRgb> table;
    // The mask forces alpha to 255 and leaves the colour bits alone: 0x12345678 becomes
    // 0xff345678. Callers that want a see-through entry clear its alpha afterwards. Nothing here
    // prevents two entries from getting the same colour.
    for (int i = 0; i < entries; ++i)
        table.append(random.generate() | 0xff000000u);
    return table;
}

// An indexed picture whose indices cover the palette in no particular order.
QImage IndexedPicture(int w, int h, const QList<QRgb> &table, quint32 seed)
{
    // One byte per pixel holds the index, so the table must have from 1 to 256 entries. The
    // indices depend on the picture's size, the number of entries and the seed, not on the
    // colours, so the same indices can be combined with another table later.
    QImage image(w, h, QImage::Format_Indexed8);
    image.setColorTable(table);
    QRandomGenerator random(seed);
    // `bounded(n)` gives 0 to n - 1, so each index has an entry in the table. The draws go row by
    // row from the top, so changing the width changes the picture from its second row on, even
    // with the same seed.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.scanLine(y)[x] = uchar(random.bounded(int(table.size())));
    return image;
}

// A palette PNG of the given depth (1, 2, 4 or 8), written with libspng; alpha below
// 255 in the table becomes a transparency chunk.
QByteArray PalettePng(const QImage &indexed, int depth, bool interlaced)
{
    // Errors of the calls that set up the encoder are not looked at one by one: what counts is the
    // result of the encode call, and a failure there makes this return an empty array, which the
    // converter then cannot read as a PNG.
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // The two zeros are the compression and filter methods, for which PNG defines no other value
    // than 0. The last field is 1 for the seven-pass Adam7 interlacing and 0 for plain rows.
    spng_ihdr ihdr{uint32_t(indexed.width()),
                   uint32_t(indexed.height()),
                   uint8_t(depth),
                   SPNG_COLOR_TYPE_INDEXED,
                   0,
                   0,
                   uint8_t(interlaced ? 1 : 0)};
    spng_set_ihdr(ctx, &ihdr);
    spng_plte plte{};
    spng_trns trns{};
    const QList<QRgb> table = indexed.colorTable();
    // The palette chunk's array has 256 places, so a longer table would write past it. At lower
    // depths the table must also fit the depth: at most 2, 4 or 16 entries for 1, 2 or 4 bits.
    plte.n_entries = uint32_t(table.size());
    for (qsizetype i = 0; i < table.size(); ++i) {
        plte.entries[i] = {uint8_t(qRed(table[i])), uint8_t(qGreen(table[i])),
                           uint8_t(qBlue(table[i])), 255};
        trns.type3_alpha[i] = uint8_t(qAlpha(table[i]));
        // The transparency chunk ends at the last entry that is not opaque, because PNG takes the
        // entries after it as opaque. With entry 5 of 16 clear the count becomes 6: five alphas of
        // 255, then one of 0.
        if (qAlpha(table[i]) != 255)
            trns.n_type3_entries = uint32_t(i + 1);
    }
    spng_set_plte(ctx, &plte);
    // An opaque table leaves the count at 0 and gets no chunk, so the fixture also covers palette
    // files without one.
    if (trns.n_type3_entries)
        spng_set_trns(ctx, &trns);
    // Bytes per packed row, rounded up. The 37-pixel rows of palettePngToXyz take (37 + 7) / 8 = 5
    // bytes at 1 bit and (148 + 7) / 8 = 19 bytes at 4 bits, the last byte only partly used in
    // both.
    const int rowBytes = (indexed.width() * depth + 7) / 8;
    // It has to start as zeros: the loop adds each pixel with an OR, and the unused bits at the
    // end of a row stay 0.
    std::vector<uint8_t> packed(size_t(rowBytes) * indexed.height(), 0);
    for (int y = 0; y < indexed.height(); ++y)
        for (int x = 0; x < indexed.width(); ++x) {
            // PNG packs the leftmost pixel into the highest bits. At depth 4, pixel 2 starts at
            // bit 8, the high half of byte 1 (shift 4), and pixel 3 at bit 12, its low half (shift
            // 0).
            const int bit = x * depth;
            // The index is not masked to the depth, so one too large for it would spill into the
            // bits of the pixel before it. IndexedPicture avoids that as long as the table fits
            // the depth.
            packed[size_t(y) * rowBytes + bit / 8] |=
                uint8_t(indexed.constScanLine(y)[x] << (8 - depth - bit % 8));
        }
    // SPNG_FMT_PNG says that the pixels already have the file's own depth and packing. The rows
    // are passed from top to bottom for the interlaced files too; splitting them into passes is
    // left to the encoder.
    const int e =
        spng_encode_image(ctx, packed.data(), packed.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t length = 0;
    int error = 0;
    // The encoder allocates this buffer with malloc and hands it over, so it is copied into the
    // QByteArray and then freed here. After a failed encode the pointer stays null, for which
    // `free` does nothing.
    void *bytes = e == 0 ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
    QByteArray out =
        bytes ? QByteArray(static_cast<const char *>(bytes), qsizetype(length)) : QByteArray();
    free(bytes);
    spng_ctx_free(ctx);
    return out;
}

// Written with the program's own TXYZImage, not built by hand like Bmp8. That is what lets the
// round-trip case compare a converted file with these bytes directly. The table's alpha has no
// place in an XYZ palette.
QByteArray XyzBytes(const QImage &indexed)
{
    TXYZImage xyz;
    // paletteToIndexedPngAndBack expects the converter's default output to equal these bytes, so
    // this 8 has to go together with what the converter uses when no --level is given.
    xyz.SetImage(indexed, 8);
    TMemoryStream stream;
    xyz.SaveToStream(stream);
    return stream.Data();
}

// An 8-bit BMP (info header, bottom-up rows padded to four bytes).
QByteArray Bmp8(const QImage &indexed)
{
    // Built byte by byte, without the program's bitmap code or Qt's, so that the reader is tested
    // against an independent file. The palette is as long as the image's table, which gives files
    // with fewer than 256 entries.
    const int w = indexed.width(), h = indexed.height();
    // Rounds the width up to a multiple of four: 45 gives 48, 20 stays 20.
    const int stride = (w + 3) & ~3;
    const int entries = int(indexed.colorCount());
    QByteArray out;
    // BMP numbers are little-endian, so the low byte goes out first. The appends can be chained
    // because each returns the array.
    auto u16 = [&](int v) { out.append(char(v & 255)).append(char(v >> 8 & 255)); };
    auto u32 = [&](qint64 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char(v >> (8 * i) & 255));
    };
    // Where the pixels begin: the file header of 14 bytes, the info header of 40 and four bytes
    // per palette entry. That is 54 + 1024 = 1078 for 256 entries and 54 + 160 = 214 for 40.
    const int offset = 14 + 40 + 4 * entries;
    out.append("BM");
    u32(offset + stride * h);
    u16(0);
    u16(0);
    u32(offset);
    u32(40);
    u32(w);
    // A positive height announces rows stored from the bottom up, so the loop that writes the
    // pixels runs from the last row to the first. The two have to change together.
    u32(h);
    u16(1);
    u16(8);
    u32(0);
    u32(stride * h);
    u32(2835);
    u32(2835);
    // The count of palette entries is written out because 0 would mean the full 256 of this depth,
    // and a reader would then take the pixels of a 40-entry file for palette.
    u32(entries);
    u32(0);
    // BMP orders a palette entry blue, green, red and a reserved byte, so an entry's alpha is lost
    // here: a see-through entry becomes an ordinary colour.
    for (QRgb c : indexed.colorTable())
        out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append('\0');
    for (int y = h - 1; y >= 0; --y) {
        out.append(reinterpret_cast<const char *>(indexed.constScanLine(y)), w);
        // Adds 0 to 3 zero bytes so that the next row starts on a multiple of four. With a width
        // of 45 that is 3 bytes after each row.
        out.append(QByteArray(stride - w, '\0'));
    }
    return out;
}

// Something like a photograph: smooth light, grain, and a few hard-edged objects.
QImage Photograph(int w, int h)
{
    // The seed is fixed, so two calls with the same size give the same pixels and a case can keep
    // the picture to compare with. A different width moves the whole pattern of grain, not just
    // the added columns.
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Positions as fractions of the size, from 0 up to just below 1, so that the light and
            // the objects scale with the picture. The top left pixel comes out near red 40, green
            // 90, blue 200 + 20 = 220, each moved by at most 6.
            const double fx = double(x) / w, fy = double(y) / h;
            // Gives -6 to 6. The grain is drawn anew for each channel, which spreads the picture
            // over thousands of colours; the clamp below keeps the sum within a byte.
            auto grain = [&] { return int(random.bounded(13)) - 6; };
            image.setPixel(
                x, y,
                qRgb(std::clamp(int(40 + 180 * fx + 30 * std::sin(fy * 7)) + grain(), 0, 255),
                     std::clamp(int(90 + 120 * fy * fx) + grain(), 0, 255),
                     std::clamp(int(200 - 150 * fy + 20 * std::cos(fx * 9)) + grain(), 0, 255)));
        }
    // The objects are drawn after the grain, so their insides are flat. The smoothed edges of the
    // ellipses mix their colour with the background and add further colours there.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 30, 40));
    painter.drawEllipse(QPointF(w * 0.3, h * 0.4), w * 0.12, h * 0.15);
    painter.setBrush(QColor(250, 240, 90));
    painter.drawRect(QRectF(w * 0.6, h * 0.55, w * 0.2, h * 0.25));
    painter.setBrush(QColor(20, 120, 30));
    painter.drawEllipse(QPointF(w * 0.75, h * 0.2), w * 0.08, w * 0.08);
    return image;
}

// Heckbert's median cut: split the box with the widest channel at its median until
// there are `colours` boxes; each box's mean is a palette entry.
QList<QRgb> MedianCut(const QImage &image, int colours)
{
    using Pixel = std::array<int, 3>;
    // A flat list of the pixels, repeats included, so that a frequent colour weighs more both in
    // the medians and in the means. The splitting reorders this list in place; where a pixel stood
    // in the image no longer matters.
    std::vector<Pixel> pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            pixels.push_back({qRed(c), qGreen(c), qBlue(c)});
        }
    // A half-open range of `pixels`. The boxes cover the list without overlapping, since a split
    // cuts one range in two.
    struct Box {
        size_t begin, end;
    };
    std::vector<Box> boxes{{0, pixels.size()}};
    // Gives the largest spread of a channel within the box and stores which channel it is. `best`
    // starts at -1 so that a box of a single colour still sets the channel and returns 0. On a tie
    // the earlier channel wins, red before green before blue.
    auto widest = [&](const Box &b, int *channel) {
        int best = -1;
        for (int c = 0; c < 3; ++c) {
            int lo = 255, hi = 0;
            for (size_t i = b.begin; i < b.end; ++i) {
                lo = std::min(lo, pixels[i][c]);
                hi = std::max(hi, pixels[i][c]);
            }
            if (hi - lo > best) {
                best = hi - lo;
                *channel = c;
            }
        }
        return best;
    };
    while (int(boxes.size()) < colours) {
        int pick = -1, channel = 0, range = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            int c = 0;
            // A box of one pixel cannot be split, so it counts as spread 0 without being scanned.
            // Since `range` also starts at 0 and must be exceeded, such boxes and those of a
            // single colour are not picked.
            const int r = boxes[i].end - boxes[i].begin > 1 ? widest(boxes[i], &c) : 0;
            if (r > range) {
                range = r;
                pick = int(i);
                channel = c;
            }
        }
        // No box has two different colours left. The table then comes out shorter than `colours`,
        // and each box stands for exactly one colour.
        if (pick < 0)
            break;
        Box &b = boxes[size_t(pick)];
        // A picked box has at least two pixels, so neither half is empty and the mean below does
        // not divide by 0: three pixels are split into one and two.
        const size_t middle = b.begin + (b.end - b.begin) / 2;
        // The box is only partitioned around its median, which is all the split needs and costs
        // less than sorting it. Pixels equal to the median in this channel may end up on both
        // sides.
        std::nth_element(
            pixels.begin() + b.begin, pixels.begin() + middle, pixels.begin() + b.end,
            [channel](const Pixel &p, const Pixel &q) { return p[channel] < q[channel]; });
        // The new box is built from `b.end` before the list grows. Growing may move the boxes and
        // leave `b` dangling, which is why the next line goes through the index again instead of
        // using `b`.
        boxes.push_back({middle, b.end});
        boxes[size_t(pick)].end = middle;
    }
    QList<QRgb> table;
    for (const Box &b : boxes) {
        double sum[3] = {0, 0, 0};
        for (size_t i = b.begin; i < b.end; ++i)
            for (int c = 0; c < 3; ++c)
                sum[c] += pixels[i][c];
        const double n = double(b.end - b.begin);
        // Adding 0.5 rounds to the nearest whole value, as the means are not negative: 127.5 gives
        // 128, where plain truncation would give 127.
        table.append(qRgb(int(sum[0] / n + 0.5), int(sum[1] / n + 0.5), int(sum[2] / n + 0.5)));
    }
    return table;
}

// Peak signal-to-noise ratio in decibels between the original and what `shown` gives for each
// position; higher is closer. The callback lets a converted picture and a palette looked up on the
// fly be measured in the same way. Alpha is ignored. Identical pictures divide by 0 and give
// infinity, which still compares as better than any finite value.
double Psnr(const QImage &original, const std::function<QRgb(int, int)> &shown)
{
    double squares = 0;
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x) {
            const QRgb a = original.pixel(x, y), b = shown(x, y);
            for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
                squares += double(d) * d;
        }
    // The mean squared difference over three channels per pixel. The leading 3.0 makes the whole
    // product a double. A mean of 650.25, a hundredth of 255 squared, comes out as 20 dB.
    const double mse = squares / (3.0 * original.width() * original.height());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// Looks through the whole table for the smallest squared distance in RGB; on a tie the earlier
// entry stays. The table must not be empty. The largest distance possible, 3 * 255 * 255 = 195075,
// fits easily in an int.
QRgb Nearest(const QList<QRgb> &table, QRgb c)
{
    QRgb best = table[0];
    int bestDistance = INT_MAX;
    for (QRgb p : table) {
        const int dr = qRed(p) - qRed(c), dg = qGreen(p) - qGreen(c), db = qBlue(p) - qBlue(c);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = p;
        }
    }
    return best;
}

// A sprite the converter must key: its file, and what each pixel is (alpha 0: see-through).
struct Sprite {
    // Its extension matters as well as its bytes, because the converter chooses the reader by the
    // name it is given.
    QString fileName;
    QByteArray bytes;
    QImage seen; // ARGB32
};

// "png ENTRIES CLEAR[,CLEAR...]": a palette PNG of random colours whose clear entries are
// those listed; "icon": a 32 x 32 icon of six colours with a mask; "xyz": an XYZ sprite of
// 40 entries whose entry 0 is the see-through one; "rgba": a picture of many colours
// framed by clear pixels.
Sprite MakeSprite(const QString &fixture)
{
    // The first word picks the kind, and whatever is not "png", "icon" or "xyz" falls through to
    // the RGBA picture at the end. For each kind `seen` is made from the same data as the bytes,
    // not by reading the bytes back.
    const QStringList words = fixture.split(' ');
    if (words[0] == "png") {
        QList<QRgb> table = RandomPalette(words[1].toInt(), 7);
        // Clears the alpha and keeps the colour, so that a test can still tell which entry was
        // which. The numbers listed must be below the entry count, since they index the table
        // directly.
        for (const QString &clear : words[2].split(','))
            table[clear.toInt()] &= 0x00ffffffu;
        const QImage indexed = IndexedPicture(40, 30, table, 11);
        return {"sprite.png", PalettePng(indexed, 8, false),
                indexed.convertToFormat(QImage::Format_ARGB32)};
    }
    if (words[0] == "icon") {
        QImage colours(32, 32, QImage::Format_RGB32);
        const QList<QRgb> six = RandomPalette(6, 3);
        // Blocks of 5 x 7 pixels take the six colours in turn. There are few enough colours for
        // the icon to be converted exactly, whatever the mask covers.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                colours.setPixel(x, y, six[(x / 5 + y / 7) % 6]);
        // The mask: a band on the left and one on top, plus diagonal lines through the middle. The
        // lines put see-through pixels between visible ones, where one wrong neighbour shows up at
        // once.
        const auto masked = [](int x, int y) { return x < 4 || y < 3 || (x + y) % 9 == 0; };
        QImage seen = colours.convertToFormat(QImage::Format_ARGB32);
        // The picture expected has alpha 0 wherever the mask is set, with the colour beneath
        // dropped: a test that finds alpha 0 here looks at the entry and not at the colour.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (masked(x, y))
                    seen.setPixel(x, y, 0);
        return {"sprite.ico", Fixture::ico({Fixture::icon24(colours, masked)}), seen};
    }
    if (words[0] == "xyz") {
        const QList<QRgb> table = RandomPalette(256, 21);
        // The indices are drawn from 40 entries and the full table is set afterwards, so the file
        // carries 256 entries of which the last 216 are used by no pixel.
        QImage indexed = IndexedPicture(40, 30, table.mid(0, 40), 5);
        indexed.setColorTable(table);
        QList<QRgb> keyed = table;
        // Only the picture expected is keyed. The file's own palette says nothing about
        // transparency; that entry 0 is see-through follows from its place.
        keyed[0] &= 0x00ffffffu;
        QImage seen = indexed;
        seen.setColorTable(keyed);
        return {"sprite.xyz", XyzBytes(indexed), seen.convertToFormat(QImage::Format_ARGB32)};
    }
    QImage rgba = Photograph(40, 30).convertToFormat(QImage::Format_ARGB32);
    // The frame is clear, and so are scattered pixels inside where x * y is a multiple of 23.
    // Their hidden colours vary with the position: if those were counted or averaged in, the
    // palette would change, though nobody sees them.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            if (x < 5 || y < 4 || x > 34 || (x * y) % 23 == 0)
                rgba.setPixel(x, y, qRgba(x, y, 9, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    rgba.save(&buffer, "png");
    return {"sprite.png", bytes, rgba};
}

// ---- Reading what the converter wrote ----------------------------------------------

QImage ReadXyz(const QString &path)
{
    // Reads the file through the program's own reader. A picture of another kind gives a null
    // image, so a later comparison of size or palette fails; a file that cannot be loaded raises
    // the reader's exception and leaves the slot. The image returned outlives `picture`, which is
    // destroyed here.
    TPicture picture;
    picture.LoadFromFile(path);
    auto *xyz = dynamic_cast<TXYZImage *>(picture.Graphic());
    return xyz ? xyz->Image() : QImage();
}

// A PNG file's own header, palette, transparency and 8-bit indices, through libspng.
struct PngFile {
    spng_ihdr ihdr{};
    QList<QRgb> palette; // alpha from the transparency chunk
    // Kept apart from the alphas because a chunk full of 255 and no chunk at all give the same
    // palette, and the tests want to tell them apart.
    bool hasTrns = false;
    // Null unless the file is an 8-bit palette PNG. It has no colour table of its own; the colours
    // are in `palette`.
    QImage indices;
};

// Bypasses both Qt's reader and the program's, which could expand or reorder what the file holds.
// When the file is missing or is no palette PNG the palette stays empty and the indices null, and
// nothing is reported here: it is for the caller to compare with something that is not empty.
PngFile ReadPngFile(const QString &path)
{
    QFile file(path);
    PngFile png;
    if (!file.open(QIODevice::ReadOnly))
        return png;
    const QByteArray bytes = file.readAll();
    spng_ctx *ctx = spng_ctx_new(0);
    // The decoder keeps this pointer and copies nothing, so `bytes` has to live until the context
    // has been freed at the end.
    spng_set_png_buffer(ctx, bytes.constData(), size_t(bytes.size()));
    spng_get_ihdr(ctx, &png.ihdr);
    spng_plte plte{};
    spng_trns trns{};
    // This call fails for a truecolour PNG, which has no palette to give; `palette` then stays
    // empty. The transparency chunk is read only beside a palette, because for other kinds it
    // holds something else than one alpha per entry.
    if (spng_get_plte(ctx, &plte) == 0) {
        png.hasTrns = spng_get_trns(ctx, &trns) == 0;
        for (uint32_t i = 0; i < plte.n_entries; ++i)
            png.palette.append(
                qRgba(plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue,
                      png.hasTrns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255));
    }
    if (png.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && png.ihdr.bit_depth == 8) {
        size_t size = 0;
        spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
        // At 8 bits with SPNG_FMT_PNG a pixel is one byte and the rows follow each other without
        // padding, so row y starts at y times the width.
        std::vector<uint8_t> raw(size);
        if (spng_decode_image(ctx, raw.data(), size, SPNG_FMT_PNG, 0) == 0) {
            png.indices =
                QImage(int(png.ihdr.width), int(png.ihdr.height), QImage::Format_Indexed8);
            // Copied row by row because QImage pads its rows to four bytes: a picture 45 wide has
            // rows of 48 bytes there and of 45 in `raw`.
            for (int y = 0; y < png.indices.height(); ++y)
                std::copy_n(raw.data() + size_t(y) * png.ihdr.width, png.ihdr.width,
                            png.indices.scanLine(y));
        }
    }
    spng_ctx_free(ctx);
    return png;
}

// Compares the index bytes and not the colours, so both must be 8-bit indexed images. Only `width`
// bytes of a row are looked at; the padding after them may hold anything. Two null images have the
// same size and count as equal, so callers check a palette, a size or a status as well.
bool SameIndices(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (!std::equal(a.constScanLine(y), a.constScanLine(y) + a.width(), b.constScanLine(y)))
            return false;
    return true;
}

// The palette an XYZ file has after a shorter one was written into it: the missing entries up to
// 256 are opaque black. A table that already has 256 entries is returned as it is.
QList<QRgb> Padded(QList<QRgb> table)
{
    table.resize(256, qRgb(0, 0, 0));
    return table;
}

// A bitmap reader may fill a short palette up to its depth's size with black.
QList<QRgb> ReaderPalette(QList<QRgb> table, qsizetype got)
{
    // `got` is the number of entries in the output. A 40-entry bitmap may come out with 40 or with
    // 256 entries, and the rest must then be black; for another number the table is left alone and
    // the comparison that follows fails.
    if (got == 256)
        table.resize(256, qRgb(0, 0, 0));
    return table;
}

// An EMF whose left half, `halfWidth` x `height` reference-device pixels, is a red
// rectangle without outline.
QByteArray HalfRedEmf(TEmfBuilder emf, int halfWidth, int height)
{
    using namespace MetafileScenes;
    // Records play in order, so the object that carries the red must be created and then selected,
    // and the pen switched off, before the rectangle is drawn with both. The builder is taken by
    // value because it is used up by `Finish`.
    emf.record(39, TBytes().u32(1).u32(0).u32(Red).u32(0));
    emf.record(37, TBytes().u32(1));
    emf.record(37, TBytes().u32(0x80000008)); // NULL_PEN
    emf.record(43, Rect(0, 0, halfWidth, height));
    return emf.Finish();
}

// A 10 x 5 inch frame referenced to a 1200-dpi printer's Letter page, as printer drivers
// write it: 12000 x 6000 pixels by the window's rule, past the pixel limit.
QByteArray PrinterEmf()
{
    // The frame is in hundredths of a millimetre, 2540 to the inch, so 25400 x 12700 is 10 x 5
    // inches. The device has 10205 pixels across 216 mm, about 1200 per inch: 254 mm * 10205 / 216
    // gives 12000 pixels. That makes 72 million pixels with a height of 6000, above the limit of
    // 64 * 2^20, some 67 million.
    return HalfRedEmf(TEmfBuilder(QRect(QPoint(0, 0), QPoint(25400, 12700)), QSize(10205, 13181),
                                  QSize(216, 279)),
                      6000, 6000);
}

// A 4 m x 10 cm banner at 10 pixels a millimetre: 40000 x 1000 pixels of its own, within
// the pixel limit but wider than any picture is drawn.
QByteArray BannerEmf()
{
    // 400000 hundredths of a millimetre are 4000 mm, at 10 pixels each 40000 across; the height of
    // 100 mm gives 1000. The product of 40 million is under the pixel limit, so what makes this
    // one fail is its width alone.
    return HalfRedEmf(TEmfBuilder(QRect(QPoint(0, 0), QPoint(400000, 10000)), 10), 20000, 1000);
}

// A placeable metafile of 1 x 0.5 inch in twips (96 x 48 pixels of its own), the left
// half red.
QByteArray HalfRedWmf()
{
    // 1440 units to the inch make the frame 1 x 0.5 inch, which is 96 x 48 pixels at 96 dpi. The
    // tests at other resolutions count on this physical size, which only the placeable header
    // carries.
    TWmfBuilder wmf(QRect(QPoint(0, 0), QPoint(1440, 720)), 1440);
    wmf.record(0x02FC, TBytes().u16(0).u32(MetafileScenes::Red).u16(0));
    // Objects in a metafile are numbered as they are created: the fill made here is object 0 and
    // the null pen below is object 1. The two selecting records refer to them by these numbers, so
    // the order of creation must stay.
    wmf.words(0x012D, {0});
    wmf.record(0x02FA, TBytes().u16(5).i16(0).i16(0).u32(0)); // null pen
    wmf.words(0x012D, {1});
    // WMF stores the sides in reverse: bottom, right, top, left. The right side at 720 is half of
    // the 1440 units across, the bottom at 720 the full height.
    wmf.words(0x041B, {720, 720, 0, 0});
    return wmf.Finish();
}

// The share of a picture's pixels that are (mostly) red and opaque.
double RedShare(const QImage &picture)
{
    // The conversion lets pictures of any format be read in one way. A null picture stays null, is
    // not looped over and gives 0, so the division at the end is not reached with a size of 0.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    int64_t red = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = argb.pixel(x, y);
            // Adds 1 or 0 per pixel. The thresholds at the middle let smoothed edges count as red
            // or not by which side they are nearer to, so the share is compared with a tolerance.
            red += qAlpha(c) > 128 && qRed(c) > 128 && qGreen(c) < 128 && qBlue(c) < 128;
        }
    return argb.isNull() ? 0 : double(red) / (int64_t(argb.width()) * argb.height());
}

} // namespace

// ---- Palette fidelity ---------------------------------------------------------------

void TestConvert::palettePngToXyz_data()
{
    // The number of entries stays within what the depth can hold. The row with 11 entries at 4
    // bits leaves five index values without a colour, and the one with 200 does the same at 8
    // bits.
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("interlaced");
    QTest::addColumn<bool>("keyed");
    QTest::newRow("1 bit") << 1 << 2 << false << false;
    QTest::newRow("2 bits") << 2 << 4 << false << false;
    QTest::newRow("4 bits, short palette") << 4 << 11 << false << false;
    QTest::newRow("8 bits") << 8 << 256 << false << false;
    QTest::newRow("8 bits, 200 entries") << 8 << 200 << false << false;
    QTest::newRow("1 bit interlaced") << 1 << 2 << true << false;
    QTest::newRow("4 bits interlaced") << 4 << 16 << true << false;
    QTest::newRow("8 bits interlaced") << 8 << 256 << true << false;
    // The file's own entry 0 stays entry 0 even where it is the transparent one.
    QTest::newRow("4 bits, entry 0 transparent") << 4 << 16 << false << true;
}

// A palette PNG must reach the XYZ with its entries in their places, unused and repeated ones
// included. Comparing colours alone would miss a palette that was sorted or had its doubles
// merged, so the table and the indices are checked separately.
void TestConvert::palettePngToXyz()
{
    QFETCH(int, depth);
    QFETCH(int, entries);
    QFETCH(bool, interlaced);
    QFETCH(bool, keyed);
    // The seed depends on depth and entry count only, so an interlaced row with the same numbers
    // as a plain one, such as 8 bits with 256 entries, uses the same picture: a difference in its
    // result can come only from the interlacing.
    QList<QRgb> table = RandomPalette(entries, quint32(depth * 10 + entries));
    // Palettes of 2 or 4 entries are left as they are. With more, the last entry gets the colour
    // of entry 1, so two indices show the same colour.
    if (entries > 4)
        table[entries - 1] = table[1]; // a repeated colour must keep its own index
    if (keyed)
        table[0] &= 0x00ffffffu;
    // Odd sizes leave partial bytes at each row's end.
    const QImage source = IndexedPicture(37, 19, table, quint32(entries));
    // All four columns go into the name, so that no row reads the files of another.
    const QString name =
        QStringLiteral("pal%1-%2-%3-%4").arg(depth).arg(entries).arg(interlaced).arg(keyed);
    WriteFile(name + ".png", PalettePng(source, depth, interlaced));

    const Result r = Run({Path(name + ".png"), Path(name + ".xyz")});
    QCOMPARE(r.status, 0);
    // Nothing may be printed: a line about reduced colours would mean that the palette was not
    // carried over.
    QCOMPARE(r.err, QString());
    const QImage xyz = ReadXyz(Path(name + ".xyz"));
    // An XYZ palette has no alpha. The expected table is made opaque, and a see-through entry
    // keeps its colour and its place.
    QList<QRgb> opaque = table;
    for (QRgb &c : opaque)
        c |= 0xff000000u;
    QCOMPARE(xyz.colorTable(), Padded(opaque));
    QVERIFY(SameIndices(xyz, source));
}

// The 40-entry bitmap checks that a short palette survives the way there and back; the XYZ row
// also checks the transparency of entry 0.
void TestConvert::paletteToIndexedPngAndBack_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("entries");
    QTest::newRow("XYZ") << "xyz" << 256;
    QTest::newRow("8-bit BMP") << "bmp" << 256;
    QTest::newRow("8-bit BMP, 40 entries") << "bmp" << 40;
}

// Goes from a palette file to a PNG and back to an XYZ and compares after each step, so a mistake
// in one direction cannot be hidden by the same mistake in the other.
void TestConvert::paletteToIndexedPngAndBack()
{
    QFETCH(QString, kind);
    QFETCH(int, entries);
    QList<QRgb> table = RandomPalette(entries, 99);
    // Merging equal colours would send the pixels of entry 17 to entry 3, which SameIndices would
    // then find. The table needs at least 18 entries for this; the smallest row has 40.
    table[17] = table[3]; // the same colour at two indices
    const QImage source = IndexedPicture(45, 31, table, 5);
    const QString name = QStringLiteral("start-%1-%2").arg(kind).arg(entries);
    WriteFile(name + '.' + kind, kind == "xyz" ? XyzBytes(source) : Bmp8(source));

    QCOMPARE(Run({Path(name + '.' + kind), Path(name + ".png")}).status, 0);
    const PngFile png = ReadPngFile(Path(name + ".png"));
    QCOMPARE(int(png.ihdr.color_type), int(SPNG_COLOR_TYPE_INDEXED));
    QCOMPARE(int(png.ihdr.bit_depth), 8);
    // An XYZ's entry 0 is the Maker's see-through colour, in the PNG too.
    QList<QRgb> expected = ReaderPalette(table, png.palette.size());
    if (kind == "xyz")
        expected[0] &= 0x00ffffffu;
    // A bitmap has no see-through entry, so its PNG must not have a transparency chunk at all, not
    // even one that is opaque throughout.
    QCOMPARE(png.hasTrns, kind == "xyz");
    QCOMPARE(png.palette, expected);
    QVERIFY(SameIndices(png.indices, source));

    // And back: the same palette and pixels, byte for byte for an XYZ at the same level.
    QCOMPARE(Run({Path(name + ".png"), Path(name + "-back.xyz")}).status, 0);
    const QImage back = ReadXyz(Path(name + "-back.xyz"));
    QCOMPARE(back.colorTable(), Padded(ReaderPalette(table, png.palette.size())));
    QVERIFY(SameIndices(back, source));
    // Only this row started from an XYZ, so only here is there an original file to compare with.
    // Equality of the bytes also covers the header and the compressed data.
    if (kind == "xyz") {
        QFile file(Path(name + "-back.xyz"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), XyzBytes(source));
    }
}

// ---- Reduction ----------------------------------------------------------------------

void TestConvert::photographReduced_data()
{
    // The dithered row is there to hold dithering to its own, looser limit of quality. 32 colours
    // make the choice of the palette matter more than 256 do.
    QTest::addColumn<int>("colours");
    QTest::addColumn<bool>("dither");
    QTest::newRow("256 colours") << 256 << false;
    QTest::newRow("32 colours") << 32 << false;
    QTest::newRow("256 colours dithered") << 256 << true;
}

// Measures the quality of the reduction against a plain median cut computed here, instead of
// against stored pictures, so that the reduction may change as long as it does not get worse than
// that.
void TestConvert::photographReduced()
{
    QFETCH(int, colours);
    QFETCH(bool, dither);
    const QImage photo = Photograph(240, 180);
    QVERIFY(photo.save(Path("photo.png")));
    QStringList arguments{"--colors", QString::number(colours), Path("photo.png"),
                          Path("photo.xyz")};
    if (dither)
        arguments.prepend("--dither");
    const Result r = Run(arguments);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains(QRegularExpression("^\\d+ colores reducidos a \\d+\\n$")),
             qPrintable(r.err));
    // The message reads like "9000 colores reducidos a 256": the first word is the number found
    // and the last the number left. The last still carries the line end, which `trimmed` takes
    // off.
    const int before = r.err.section(' ', 0, 0).toInt();
    const int after = r.err.section(' ', -1).trimmed().toInt();
    // Guards the test itself: with a picture of few colours there would be nothing to reduce and
    // the comparison below would prove little.
    QVERIFY(before > 5000);
    QVERIFY(after <= colours);

    const QImage xyz = ReadXyz(Path("photo.xyz"));
    QCOMPARE(xyz.size(), photo.size());
    std::set<int> used;
    for (int y = 0; y < xyz.height(); ++y)
        used.insert(xyz.constScanLine(y), xyz.constScanLine(y) + xyz.width());
    // The pixels may use fewer entries than were announced, but not more.
    QVERIFY(int(used.size()) <= after);
    // The set is sorted, so its last element is the highest index used. It must lie below the
    // limit too: the colours have to sit in the first entries, not just be few.
    QVERIFY(*used.rbegin() < colours);

    const double ours = Psnr(photo, [&](int x, int y) { return xyz.pixel(x, y); });
    const QList<QRgb> cut = MedianCut(photo, colours);
    // Gives the median cut its best case: each pixel takes the palette colour nearest to it,
    // without dithering. The converter has to match that, or come within 1.5 dB when it dithers.
    const double median =
        Psnr(photo, [&](int x, int y) { return Nearest(cut, photo.pixel(x, y)); });
    qInfo("PSNR %.2f dB, median cut %.2f dB", ours, median);
    // Dithering trades PSNR for smooth gradients; it must not lose much of it.
    QVERIFY2(ours >= median - (dither ? 1.5 : 0.0), qPrintable(QString::number(ours - median)));
}

// Magenta is what entry 0 is expected to get when no visible pixel has it. The row with visible
// magenta checks that another colour is then found for it.
void TestConvert::transparentPixelsTakeEntryZero_data()
{
    QTest::addColumn<bool>("manyColours");
    QTest::addColumn<bool>("dither");
    QTest::addColumn<bool>("magentaUsed");
    QTest::newRow("few colours") << false << false << false;
    QTest::newRow("few colours, magenta visible") << false << false << true;
    QTest::newRow("many colours") << true << false << false;
    QTest::newRow("many colours, dithered") << true << true << false;
}

// Checks each pixel both ways: a see-through one must be on entry 0, and a visible one must not
// be, not even a visible black one.
void TestConvert::transparentPixelsTakeEntryZero()
{
    QFETCH(bool, manyColours);
    QFETCH(bool, dither);
    QFETCH(bool, magentaUsed);
    // A sprite: a transparent frame around a body that holds visible black.
    QImage sprite = manyColours ? Photograph(48, 64).convertToFormat(QImage::Format_ARGB32)
                                : QImage(48, 64, QImage::Format_ARGB32);
    // Four reds and five greens give 20 colours. With `magentaUsed` the diagonal has red and blue
    // forced to 255, and its green goes through 0, 50, 100, 150 and 200: (10, 10) is pure magenta,
    // (11, 11) is not.
    if (!manyColours)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 48; ++x)
                sprite.setPixel(x, y,
                                qRgb(x % 4 * 60, y % 5 * 50, magentaUsed && x == y ? 255 : 0) |
                                    (magentaUsed && x == y ? 0xffff00ffu : 0));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 48; ++x) {
            // The see-through pixels hide reds from 0 to 47 * 5 = 235. Those hidden colours must
            // neither take a palette entry nor keep the pixels off entry 0. Column 20 becomes
            // visible black, the colour most easily confused with an empty pixel.
            if (x < 6 || y < 6 || (x + y) % 17 == 0)
                sprite.setPixel(x, y, qRgba(x * 5, 0, 0, 0));
            else if (x == 20)
                sprite.setPixel(x, y, qRgb(0, 0, 0));
        }
    QVERIFY(sprite.save(Path("sprite.png")));
    QStringList arguments{Path("sprite.png"), Path("sprite.xyz")};
    if (dither)
        arguments.prepend("--dither");
    QCOMPARE(Run(arguments).status, 0);

    const QImage xyz = ReadXyz(Path("sprite.xyz"));
    std::set<int> visibleEntries;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 48; ++x) {
            const bool clear = qAlpha(sprite.pixel(x, y)) == 0;
            const int index = xyz.constScanLine(y)[x];
            // Fails on a wrong pixel in either direction, and the message gives its position, as
            // the comparison alone would say only that something differed.
            QVERIFY2(clear == (index == 0),
                     qPrintable(QStringLiteral("pixel %1, %2").arg(x).arg(y)));
            if (!clear)
                visibleEntries.insert(index);
            if (!manyColours && !clear) // every colour kept exactly, black too
                QCOMPARE(xyz.pixel(x, y), sprite.pixel(x, y));
        }
    // Entry 0 belongs to the see-through pixels, which leaves 255 of the 256 for visible ones.
    QVERIFY(visibleEntries.size() <= 255);
    // The two colours must differ as well as the two indices, because a program that makes a
    // colour see-through by its value would otherwise erase visible pixels. Alpha is masked off,
    // since it is not part of the palette.
    for (int index : visibleEntries)
        QVERIFY2((xyz.color(index) & 0xffffffu) != (xyz.color(0) & 0xffffffu),
                 qPrintable(QString::number(index)));
    if (!magentaUsed)
        QCOMPARE(xyz.color(0), qRgb(255, 0, 255));
}

// Covers the ways a picture can mark see-through pixels (a clear palette entry, an icon's mask, an
// XYZ's entry 0, an alpha channel), with colours kept and reduced, for single files and batches.
void TestConvert::seeThroughOnEntryZero_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("options");
    // Colours kept exactly, and the palette order expected of them: the output's entries
    // are the input's entries listed here, in this order.
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QList<int>>("order");
    // Lists of input entries in the order expected in the output. `from255` starts with 255 and
    // goes on with 0 to 254: the last entry moves to the front and the rest shift up by one.
    QList<int> upTo16, upTo40, from255 = {255};
    for (int i = 0; i < 16; ++i)
        upTo16 << i;
    for (int i = 0; i < 40; ++i)
        upTo40 << i;
    for (int i = 0; i < 255; ++i)
        from255 << i;
    // The option for the folder has to stay last, also in rows that put other options before this
    // list, because the test adds the folder right behind it.
    const QStringList batch{"--to", "xyz", "--out-dir"};

    QTest::newRow("PNG clear on 0") << "png 16 0" << QStringList() << true << upTo16;
    // The clear entry 5 moves to place 0. Entries 0 to 4 move up by one, and those from 6 on keep
    // their numbers.
    QTest::newRow("PNG clear on 5")
        << "png 16 5" << QStringList() << true
        << QList<int>{5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    QTest::newRow("PNG clear on 255") << "png 256 255" << QStringList() << true << from255;
    // Two clear entries become one: 3 goes to place 0, and 9 disappears because its pixels go to
    // entry 0 as well. Sixteen entries leave fifteen.
    QTest::newRow("PNG clear on 3 and 9")
        << "png 16 3,9" << QStringList() << true
        << QList<int>{3, 0, 1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    QTest::newRow("PNG clear on 5, batch")
        << "png 16 5" << batch << true
        << QList<int>{5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    QTest::newRow("PNG clear on 5, 8 colours")
        << "png 16 5" << QStringList{"--colors", "8"} << false << QList<int>();
    QTest::newRow("PNG clear on 3 and 9, 8 colours dithered")
        << "png 16 3,9" << QStringList{"--colors", "8", "--dither"} << false << QList<int>();
    QTest::newRow("PNG clear on 255, 16 colours")
        << "png 256 255" << QStringList{"--colors", "16"} << false << QList<int>();
    // With two colours, entry 0 takes one and all the visible pixels have to share the other.
    QTest::newRow("PNG clear on 5, 2 colours")
        << "png 16 5" << QStringList{"--colors", "2"} << false << QList<int>();
    // An icon has no palette to keep in order, so the list is empty and only the pixels are
    // checked.
    QTest::newRow("icon with a mask") << "icon" << QStringList() << true << QList<int>();
    QTest::newRow("icon with a mask, 4 colours")
        << "icon" << QStringList{"--colors", "4"} << false << QList<int>();
    QTest::newRow("XYZ sprite") << "xyz" << QStringList() << true << upTo40;
    QTest::newRow("XYZ sprite reduced")
        << "xyz" << QStringList{"--colors", "16"} << false << QList<int>();
    QTest::newRow("XYZ sprite reduced and dithered")
        << "xyz" << QStringList{"--colors", "16", "--dither"} << false << QList<int>();
    QTest::newRow("XYZ sprite, 2 colours")
        << "xyz" << QStringList{"--colors", "2"} << false << QList<int>();
    // Room for one visible colour: every visible pixel on entry 1, every clear one on 0.
    QTest::newRow("RGBA sprite, 2 colours")
        << "rgba" << QStringList{"--colors", "2"} << false << QList<int>();
    QTest::newRow("RGBA sprite, batch, 8 colours dithered")
        << "rgba" << QStringList{"--colors", "8", "--dither"} + batch << false << QList<int>();
}

// Whatever the input and the path through the converter, see-through pixels are on entry
// 0 and visible ones are not, and entry 0's colour is no visible entry's.
void TestConvert::seeThroughOnEntryZero()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, options);
    QFETCH(bool, exact);
    QFETCH(QList<int>, order);
    // Counts the rows across calls, so that each gets files of its own and cannot pass on the
    // output of the row before.
    static int run = 0;
    const QString stem = QStringLiteral("see%1").arg(++run);
    const Sprite sprite = MakeSprite(fixture);
    const QString input = Path(stem + '-' + sprite.fileName);
    WriteFile(stem + '-' + sprite.fileName, sprite.bytes);
    QString output = Path(stem + ".xyz");
    QStringList arguments = options;
    if (options.contains("--out-dir")) {
        arguments << Path(stem) << input;
        // A batch names its output after the input's base name, inside the folder given: for run 5
        // that is see5/see5-sprite.xyz.
        output = Path(stem + '/' + stem + "-sprite.xyz");
    } else {
        arguments << input << output;
    }
    const Result r = Run(arguments);
    QCOMPARE(r.status, 0);
    // A reduction of a single file prints a line, so silence shows that the colours were kept.
    if (exact)
        QCOMPARE(r.err, QString());

    const QImage xyz = ReadXyz(output);
    QCOMPARE(xyz.size(), sprite.seen.size());
    std::set<int> visible;
    for (int y = 0; y < xyz.height(); ++y)
        for (int x = 0; x < xyz.width(); ++x) {
            const QRgb seen = sprite.seen.pixel(x, y);
            const int index = xyz.constScanLine(y)[x];
            // Compared for each pixel, so that one visible pixel on entry 0, or one clear pixel
            // elsewhere, fails the row and is named.
            QVERIFY2(
                (qAlpha(seen) == 0) == (index == 0),
                qPrintable(QStringLiteral("pixel %1, %2 on entry %3").arg(x).arg(y).arg(index)));
            if (index == 0)
                continue;
            visible.insert(index);
            if (exact)
                QCOMPARE(xyz.pixel(x, y), seen);
        }
    const qsizetype limit = options.indexOf("--colors");
    // The highest entry that a visible pixel uses must lie below the limit, entry 0 included in
    // the count: with --colors 16 the visible ones may use 1 to 15. The fixtures all have visible
    // pixels, so the set is not empty.
    if (limit >= 0)
        QVERIFY(*visible.rbegin() < options[limit + 1].toInt());
    if (!exact)
        for (int index : visible)
            QVERIFY2((xyz.color(index) & 0xffffffu) != (xyz.color(0) & 0xffffffu),
                     qPrintable(QString::number(index)));
    // An XYZ sprite's see-through colour is the Maker's: reduced or not, entry 0 keeps it
    // (no visible colour of the random palette comes near it).
    if (fixture == QLatin1String("xyz"))
        QCOMPARE(xyz.color(0) & 0xffffffu, ReadXyz(input).color(0) & 0xffffffu);

    // The palette: see-through entries first, the others in their own order, every
    // colour as it was.
    if (!order.isEmpty()) {
        // The expected colours come from the input file as written, read without the converter.
        // Rows with an order are palette PNGs or the XYZ sprite, so there are two ways to read
        // them.
        const PngFile source = fixture.startsWith("png") ? ReadPngFile(input) : PngFile();
        const QList<QRgb> table =
            fixture.startsWith("png") ? source.palette : ReadXyz(input).colorTable();
        // The clear entry has alpha 0 in the PNG's palette and is opaque in the XYZ, so it is made
        // opaque before comparing: its colour must be kept even though nobody sees it.
        for (qsizetype k = 0; k < order.size(); ++k)
            QCOMPARE(xyz.color(int(k)), table[order[k]] | 0xff000000u);
    }
}

// With --exact too many colours are an error and not a reason to reduce. The output exists
// beforehand, so the case can tell a refusal from a file that was emptied or replaced first.
void TestConvert::exactRefusesAndLeavesOutputUntouched()
{
    WriteFile(QStringLiteral("kept.xyz"), "earlier contents");
    QImage image(300, 1, QImage::Format_RGB32);
    // 300 different colours: red counts from 0 to 255 and starts again, while green goes from 0 to
    // 1 at x = 256, so that pixel 256 is (0, 1, 1) and not (0, 0, 1) again.
    for (int x = 0; x < 300; ++x)
        image.setPixel(x, 0, qRgb(x % 256, x / 256, 1));
    QVERIFY(image.save(Path("many.png")));
    const Result refused = Run({"--exact", Path("many.png"), Path("kept.xyz")});
    QCOMPARE(refused.status, 1);
    // Entry 0 stays free in an opaque picture: 255 visible colours at most.
    QCOMPARE(refused.err,
             QStringLiteral("La imagen tiene 300 colores; se admiten como máximo 255.\n"));
    // The limit in the message follows --colors, again with one entry kept free: 16 gives 15.
    const Result fewer = Run({"--exact", "--colors", "16", Path("many.png"), Path("kept.xyz")});
    QCOMPARE(fewer.status, 1);
    QVERIFY2(fewer.err.contains(QStringLiteral("como máximo 15")), qPrintable(fewer.err));
    WriteFile(QStringLiteral("broken.xyz"), "XYZ1\x02\x00\x01\x00garbage");
    QCOMPARE(Run({Path("broken.xyz"), Path("kept.xyz")}).status, 1);

    QFile kept(Path("kept.xyz"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("earlier contents"));
    kept.close(); // Windows renames nothing over a file held open
    // No temporary file is left beside it either.
    QCOMPARE(QDir(dir_.path()).entryList({"kept.xyz*"}, QDir::Files).size(), 1);

    // Without --exact the same picture is reduced, and says so.
    const Result reduced = Run({Path("many.png"), Path("kept.xyz")});
    QCOMPARE(reduced.status, 0);
    const QRegularExpressionMatch said =
        QRegularExpression("^300 colores reducidos a (\\d+)\n$").match(reduced.err);
    QVERIFY2(said.hasMatch(), qPrintable(reduced.err));
    QVERIFY(said.captured(1).toInt() <= 256);
}

// Each row pairs a picture that the output cannot hold, or that cannot be sized, with the exact
// message. Rows that pass the input through a batch expect the same message with the input's path
// in front.
void TestConvert::refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("arguments"); // IN and OUT stand for the files
    QTest::addColumn<QString>("message");       // IN stands for the input
    const QString tooLarge = QStringLiteral(
        "La imagen mide %1 x %2 píxeles; un archivo XYZ admite como máximo 65535 x 65535.\n");
    // The sides are chosen to go past 65535 with few pixels: 70000 x 2 here, and below 1 x 65536,
    // just one more than is allowed.
    QImage wide(70000, 2, QImage::Format_RGB32);
    wide.fill(qRgb(10, 200, 30));
    QTest::newRow("wider than XYZ allows")
        << "wide.bmp" << Fixture::bmp24(wide) << QStringList{"IN", "OUT.xyz"}
        << tooLarge.arg(70000).arg(2);
    QImage tall(1, 65536, QImage::Format_RGB32);
    tall.fill(qRgb(10, 200, 30));
    QTest::newRow("taller than XYZ allows, in a batch")
        << "tall.bmp" << Fixture::bmp24(tall)
        << QStringList{"--to", "xyz", "--out-dir", "OUT", "IN"}
        << "IN: " + tooLarge.arg(1).arg(65536);
    // A file of no bytes is reported as an empty picture, and with the same words for both kinds
    // of output.
    QTest::newRow("no pixels, to XYZ")
        << "empty.bmp" << QByteArray() << QStringList{"IN", "OUT.xyz"}
        << QStringLiteral("La imagen IN está vacía.\n");
    QTest::newRow("no pixels, to PNG")
        << "empty.bmp" << QByteArray() << QStringList{"IN", "OUT.png"}
        << QStringLiteral("La imagen IN está vacía.\n");

    // The window's rule stands without --dpi or --fit: a printer's frame is too large.
    const QString tooLargeToLoad =
        QStringLiteral("La imagen es demasiado grande para cargarla (%1 x %2 píxeles).\n");
    QTest::newRow("printer EMF at its own size")
        << "printer.emf" << PrinterEmf() << QStringList{"IN", "OUT.png"}
        << tooLargeToLoad.arg(12000).arg(6000);
    // 10 x 5 inches at 2000 dpi are 20000 x 10000 pixels. The message gives the size asked for,
    // not the 12000 x 6000 of the file itself.
    QTest::newRow("printer EMF at a resolution past the pixel limit")
        << "printer.emf" << PrinterEmf() << QStringList{"--dpi", "2000", "IN", "OUT.png"}
        << tooLargeToLoad.arg(20000).arg(10000);
    // The frame of 96 x 48 grows until it touches the box: 40000 wide and, at half of that, 20000
    // high.
    QTest::newRow("placeable WMF fitted past the largest side")
        << "half.wmf" << HalfRedWmf() << QStringList{"--fit", "40000x40000", "IN", "OUT.png"}
        << tooLargeToLoad.arg(40000).arg(20000);
    QTest::newRow("EMF too wide at its own size")
        << "banner.emf" << BannerEmf() << QStringList{"IN", "OUT.png"}
        << QStringLiteral("Metadatei ist ungültig.\n");
    // 4000 mm / 25.4 * 300 are 47244 pixels and 100 mm gives 1181. The product, about 55.8
    // million, is under the pixel limit, so it is the width that is refused.
    QTest::newRow("EMF at 300 dpi wider than 32767 pixels")
        << "banner.emf" << BannerEmf() << QStringList{"--dpi", "300", "IN", "OUT.png"}
        << tooLargeToLoad.arg(47244).arg(1181);
    // No size to scale from: the records' window has no physical size.
    QTest::newRow("WMF without the placeable header, with --dpi")
        << "bare.wmf" << HalfRedWmf().mid(22) << QStringList{"--dpi", "96", "IN", "OUT.png"}
        << QStringLiteral("Metadatei ist ungültig.\n");
}

// A picture the output cannot hold is refused with its cause, and nothing is written.
void TestConvert::refusals()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The rows share this folder. What an earlier one left has to go, since the test counts the
    // files in it.
    QDir(Path("refused")).removeRecursively();
    QVERIFY(QDir().mkpath(Path("refused")));
    WriteFile("refused/" + name, bytes);
    const QString input = Path("refused/" + name);
    for (QString &a : arguments)
        a.replace("IN", input).replace("OUT", Path("refused/out"));
    const Result r = Run(arguments);
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err, QString(message).replace("IN", input));
    // Only the input may be there: neither an output nor a temporary file.
    QCOMPARE(QDir(Path("refused")).entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList{name});
    // Holds both when the batch made the folder and left it empty and when it made none, as a
    // folder that does not exist lists no files either.
    QVERIFY(QDir(Path("refused/out")).isEmpty());
}

// Both writers are tried, because XYZ and PNG files are encoded in different ways before they are
// saved.
void TestConvert::failedWriteLeavesTheOldOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("XYZ") << "old.xyz";
    QTest::newRow("PNG") << "old.png";
}

// A write that fails part-way (here a file-size limit smaller than the output) leaves the
// old output as it was and nothing partial beside it.
void TestConvert::failedWriteLeavesTheOldOutput()
{
#ifndef Q_OS_UNIX
    QSKIP("a file-size limit on a child process is a POSIX limit");
#endif
    QFETCH(QString, output);
    QVERIFY(Photograph(96, 96).save(Path("limit-photo.png")));
    QDir(Path("limited")).removeRecursively();
    QVERIFY(QDir().mkpath(Path("limited")));
    const QByteArray old("the old output, complete");
    // Put in place before the run, so that there is something to lose: a converter that opens the
    // output and then writes would have cut it short when the limit is reached.
    WriteFile("limited/" + output, old);

    ConverterProcess::TSetup setup;
    setup.fileSizeLimit = 4096;
    const Result r = Run({Path("limit-photo.png"), Path("limited/" + output)}, setup);
    // The status is 1, not -1: the child has to report the failed write itself. Going past the
    // file-size limit also raises a signal that ends a process unless it is ignored or handled,
    // and that would count as a crash.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.startsWith("No se puede escribir " + Path("limited/" + output) + ": "),
             qPrintable(r.err));
    // Hidden files are listed as well, so that a temporary file whose name starts with a dot would
    // be found too.
    QCOMPARE(QDir(Path("limited")).entryList(QDir::Files | QDir::Hidden), QStringList{output});
    QFile file(Path("limited/" + output));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
}

// The output is replaced, not rewritten: another name for the old file keeps the old bytes.
void TestConvert::hardLinkKeepsTheOldBytes()
{
    // A second name is linked to the old output before the converter runs. Had it written into the
    // existing file, both names would show the new bytes; since a new file is renamed into place,
    // only the name given changes.
    const QImage picture = IndexedPicture(30, 20, RandomPalette(12, 4), 4);
    WriteFile("linked-in.xyz", XyzBytes(picture));
    const QByteArray old("the old output");
    WriteFile("linked.png", old);
    // Making a link fails when its name is taken, so a leftover is removed first. Nothing happens
    // when there is none.
    QFile::remove(Path("linked-old.png"));
#ifdef Q_OS_WIN
    QVERIFY(::CreateHardLinkW(reinterpret_cast<LPCWSTR>(Path("linked-old.png").utf16()),
                              reinterpret_cast<LPCWSTR>(Path("linked.png").utf16()), nullptr));
#else
    QCOMPARE(::link(QFile::encodeName(Path("linked.png")).constData(),
                    QFile::encodeName(Path("linked-old.png")).constData()),
             0);
#endif
    QCOMPARE(Run({Path("linked-in.xyz"), Path("linked.png")}).status, 0);
    QVERIFY(SameIndices(ReadPngFile(Path("linked.png")).indices, picture));
    QFile kept(Path("linked-old.png"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), old);
}

// An empty name stands for a file that does not exist; the test then uses a path it does not
// create. The other rows have contents that do not match their extension, or stop too early.
void TestConvert::messagesMatchTheWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("unregistered extension") << "notes.txt" << QByteArray("text");
    QTest::newRow("no extension") << "README" << QByteArray("text");
    QTest::newRow("missing file") << "" << QByteArray();
    QTest::newRow("not a bitmap") << "fake.bmp" << QByteArray("\x89PNG\r\n\x1a\n....");
    QTest::newRow("not a PNG") << "fake.png" << QByteArray("XYZ1\x01\x00\x01\x00");
    QTest::newRow("short XYZ header") << "short.xyz" << QByteArray("XYZ1\x01");
    // The length is passed because the header holds zero bytes, at which a bare literal would end.
    QTest::newRow("XYZ without palette") << "nopal.xyz" << QByteArray("XYZ1\x01\x00\x01\x00", 8);
}

// The expected text is not written out but taken from the picture loader, run on the same file in
// this process. The converter has to say the same, so a message changed in one place only is
// noticed.
void TestConvert::messagesMatchTheWindow()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path = name.isEmpty() ? Path(QStringLiteral("absent.png")) : Path(name);
    if (!name.isEmpty())
        WriteFile(name, bytes);

    QString expected;
    try {
        TPicture picture;
        picture.LoadFromFile(path);
        // Reached only when the file loads after all; without it the expected text would stay
        // empty and the comparison would point at the wrong thing.
        QFAIL("the file should not load");
    } catch (...) {
        expected = FailureText(std::current_exception());
    }
    const Result r = Run({path, Path(QStringLiteral("out.png"))});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err.trimmed(), expected.trimmed());
}

// ---- Many files ---------------------------------------------------------------------

void TestConvert::batch()
{
    // Twelve palette pictures, one broken file and one photograph go through a single run, so the
    // case covers a batch in which one job fails and the others must still finish.
    QDir(dir_.path()).mkdir("in");
    QStringList inputs;
    // Odd numbers are XYZ files and even ones bitmaps. The width grows from 20 to 31, so the
    // bitmaps have rows with and without padding.
    for (int i = 0; i < 12; ++i) {
        const QImage picture =
            IndexedPicture(20 + i, 10, RandomPalette(50 + i, quint32(i)), quint32(i));
        const QString name = QStringLiteral("in/pic%1.%2").arg(i).arg(i % 2 ? "xyz" : "bmp");
        WriteFile(name, i % 2 ? XyzBytes(picture) : Bmp8(picture));
        inputs << Path(name);
    }
    WriteFile("in/broken.png", "not a picture");
    // Put in the middle, at place 5, so that jobs follow it. The second run removes it by the same
    // number, so the two must agree.
    inputs.insert(5, Path("in/broken.png"));
    // The name has two dots on purpose: only the last extension is to be replaced, which gives
    // photo.v2.png and later photo.v2.xyz.
    Photograph(64, 48).save(Path("in/photo.v2.png"));
    inputs << Path("in/photo.v2.png");

    const Result r = Run(QStringList{"--to", "png", "--out-dir", Path("out")} + inputs);
    QCOMPARE(r.status, 1);
    // One line, for the broken file alone: no progress bar when stderr is no terminal.
    QString expected;
    try {
        TPicture picture;
        picture.LoadFromFile(Path("in/broken.png"));
    } catch (...) {
        expected = Path("in/broken.png") + ": " + FailureText(std::current_exception()) + '\n';
    }
    QCOMPARE(r.err, expected);

    QStringList made = QDir(Path("out")).entryList(QDir::Files, QDir::Name);
    QStringList wanted;
    for (int i = 0; i < 12; ++i)
        wanted << QStringLiteral("pic%1.png").arg(i);
    wanted << "photo.v2.png";
    // Sorted as text, like the list read from the folder, where pic10.png comes before pic2.png.
    wanted.sort();
    QCOMPARE(made, wanted);
    for (int i = 0; i < 12; ++i) {
        const PngFile png = ReadPngFile(Path(QStringLiteral("out/pic%1.png").arg(i)));
        // The palette and the picture are made again from the same seeds, so a result that was
        // written under the name of another job is found: each has its own size and colours.
        QList<QRgb> palette = ReaderPalette(RandomPalette(50 + i, quint32(i)), png.palette.size());
        if (i % 2) // an XYZ's entry 0 is see-through
            palette[0] &= 0x00ffffffu;
        QCOMPARE(png.palette, palette);
        QVERIFY(
            SameIndices(png.indices,
                        IndexedPicture(20 + i, 10, RandomPalette(50 + i, quint32(i)), quint32(i))));
    }
    QCOMPARE(ReadPngFile(Path("out/photo.v2.png")).ihdr.color_type,
             uint8_t(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA));

    // All good: status 0, nothing said.
    inputs.removeAt(5);
    // The palettes have 50 to 61 entries, so they fit in 64 and stay whole. The photograph has to
    // be reduced, yet nothing is printed: a batch leaves out the line that a single conversion
    // writes.
    const Result good =
        Run(QStringList{"--colors", "64", "--to", "xyz", "--out-dir", Path("out-xyz")} + inputs);
    QCOMPARE(good.status, 0);
    QCOMPARE(good.err, QString());
    QCOMPARE(QDir(Path("out-xyz")).entryList(QDir::Files).size(), 13);
    QVERIFY(ReadXyz(Path("out-xyz/photo.v2.xyz")).size() == QSize(64, 48));
}

// Two inputs with the same base name would write one output. The first in the command line keeps
// it and the second is refused, which makes the status 1 although a picture was written.
void TestConvert::batchOutputClash()
{
    const QImage picture = IndexedPicture(4, 4, RandomPalette(4, 1), 1);
    QDir(dir_.path()).mkpath("clash/a");
    QDir(dir_.path()).mkpath("clash/b");
    WriteFile("clash/a/same.xyz", XyzBytes(picture));
    WriteFile("clash/b/same.bmp", Bmp8(picture));
    const Result r = Run({"--to", "png", "--out-dir", Path("clash/out"), Path("clash/a/same.xyz"),
                          Path("clash/b/same.bmp")});
    QCOMPARE(r.status, 1);
    // The line names the input left out and the one that writes the output.
    QCOMPARE(r.err, Path("clash/b/same.bmp") + ": " + Path("clash/out/same.png") +
                        " ya se escribe desde " + Path("clash/a/same.xyz") + "\n");
    QVERIFY(SameIndices(ReadPngFile(Path("clash/out/same.png")).indices, picture));
}

// Worker threads the system refuses stop neither the batch nor the process: the jobs go
// to the workers that did start and to the calling thread.
void TestConvert::batchWhenThreadsCannotStart_data()
{
    QTest::addColumn<int>("given"); // threads made before the system refuses one
    QTest::newRow("none") << 0;
    QTest::newRow("one of three") << 1;
}

// Calls PlanBatch and RunBatch in this process, because a child could not be made to run out of
// threads at a chosen moment. Thread creation is replaced by a function that gives the first
// `given` threads and then refuses.
void TestConvert::batchWhenThreadsCannotStart()
{
    QFETCH(int, given);
    const QString folder = QStringLiteral("threads-%1").arg(given);
    QVERIFY(QDir(dir_.path()).mkpath(folder + "/out"));
    QStringList inputs;
    QList<QImage> pictures;
    for (int i = 0; i < 8; ++i) {
        pictures << IndexedPicture(10 + i, 6, RandomPalette(20 + i, quint32(i)), quint32(i));
        const QString name = QStringLiteral("%1/pic%2.bmp").arg(folder).arg(i);
        WriteFile(name, Bmp8(pictures.last()));
        inputs << Path(name);
    }
    const QList<convert::TBatchJob> jobs = convert::PlanBatch(
        inputs, Path(folder + "/out"), convert::TOutputKind::Png, false, nullptr);

    int asked = 0;
    const convert::TThreadStart start = [&](std::function<void()> work) {
        // Counts each request before deciding. With `given` 1 the first request sees 0 and gets
        // its thread; the second sees 1 and is refused. The exception is the one that std::thread
        // itself throws when the system has no thread left.
        if (asked++ >= given)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(work));
    };
    std::mutex lock;
    std::set<std::thread::id> workers;
    int reported = 0;
    convert::TBatchObserver observer;
    // May be called from several workers at once, so the set and the counter are changed under the
    // lock. They are read below without it, once RunBatch has returned.
    observer.progress = [&](int, int) {
        const std::lock_guard hold(lock);
        workers.insert(std::this_thread::get_id());
        ++reported;
    };
    // Four workers are the calling thread and three more, which is why a row is named "one of
    // three".
    const int failed = convert::RunBatch(jobs, convert::TOutputKind::Png, {}, 4, observer, start);
    QCOMPARE(failed, 0);
    // Each job must be reported once, whether a thread of its own or the calling one did it; a job
    // lost with the refused thread would be missing here.
    QCOMPARE(reported, int(jobs.size()));
    // No second request after a refusal, and no worker but those made and the caller.
    QCOMPARE(asked, given + 1);
    QVERIFY(int(workers.size()) <= given + 1);
    for (int i = 0; i < 8; ++i)
        QVERIFY(SameIndices(
            ReadPngFile(Path(QStringLiteral("%1/out/pic%2.png").arg(folder).arg(i))).indices,
            pictures[i]));
}

// ---- Command line -------------------------------------------------------------------

void TestConvert::usage_data()
{
    // Command lines that must be refused as such. A row leaves `said` empty when it is enough that
    // the usage is shown.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said"); // the line before the usage, when it matters here
    QTest::newRow("nothing") << QStringList() << QString();
    QTest::newRow("one file") << QStringList{"in.png"} << QString();
    QTest::newRow("three files") << QStringList{"a.png", "b.png", "c.png"} << QString();
    QTest::newRow("unknown level") << QStringList{"--level", "best", "a.png", "b.xyz"} << QString();
    QTest::newRow("level without value") << QStringList{"a.png", "b.xyz", "--level"} << QString();
    QTest::newRow("unknown option") << QStringList{"--fast", "a.png", "b.xyz"} << QString();
    QTest::newRow("output neither png nor xyz") << QStringList{"a.png", "b.bmp"} << QString();
    QTest::newRow("info with two files") << QStringList{"--info", "a.png", "b.png"} << QString();
    QTest::newRow("one colour") << QStringList{"--colors", "1", "a.png", "b.xyz"} << QString();
    QTest::newRow("257 colours") << QStringList{"--colors", "257", "a.png", "b.xyz"} << QString();
    QTest::newRow("colours not a number")
        << QStringList{"--colors", "many", "a.png", "b.xyz"} << QString();
    QTest::newRow("--to without --out-dir") << QStringList{"--to", "xyz", "a.png"} << QString();
    QTest::newRow("--out-dir without --to") << QStringList{"--out-dir", "d", "a.png"} << QString();
    QTest::newRow("--to bmp") << QStringList{"--to", "bmp", "--out-dir", "d", "a.png"} << QString();
    QTest::newRow("batch without inputs")
        << QStringList{"--to", "xyz", "--out-dir", "d"} << QString();
    // One mode at a time, whichever order they come in.
    QTest::newRow("--info and --to") << QStringList{"--info", "--to", "xyz", "a.png"} << QString();
    QTest::newRow("--thumbnail and --info")
        << QStringList{"a.xyz", "--thumbnail", "64", "--info", "t.png"} << QString();
    QTest::newRow("--thumbnail and --out-dir")
        << QStringList{"--thumbnail", "64", "--out-dir", "d", "a.xyz", "t.png"} << QString();
    QTest::newRow("--thumbnail without its size")
        << QStringList{"a.xyz", "t.png", "--thumbnail"} << QString();
    QTest::newRow("--thumbnail 0")
        << QStringList{"--thumbnail", "0", "a.xyz", "t.png"} << QString();
    QTest::newRow("--thumbnail with one file")
        << QStringList{"--thumbnail", "64", "a.xyz"} << QString();
    QTest::newRow("--dpi 0") << QStringList{"--dpi", "0", "a.emf", "b.png"} << QString();
    QTest::newRow("--dpi not a number")
        << QStringList{"--dpi", "high", "a.emf", "b.png"} << QString();
    QTest::newRow("--dpi without value") << QStringList{"a.emf", "b.png", "--dpi"} << QString();
    QTest::newRow("--fit one side") << QStringList{"--fit", "640", "a.emf", "b.png"} << QString();
    QTest::newRow("--fit a side 0") << QStringList{"--fit", "640x0", "a.emf", "b.png"} << QString();
    QTest::newRow("--fit three sides")
        << QStringList{"--fit", "1x2x3", "a.emf", "b.png"} << QString();
    QTest::newRow("--dpi and --fit")
        << QStringList{"--fit", "64x64", "a.emf", "--dpi", "96", "b.png"} << QString();
    QTest::newRow("--key of five digits")
        << QStringList{"--key", "FF00F", "a.png", "b.xyz"}
        << QStringLiteral("color de clave no válido: FF00F (RRGGBB, #RRGGBB o corner)");
    QTest::newRow("--key not hexadecimal")
        << QStringList{"--key", "#GG00FF", "a.png", "b.xyz"}
        << QStringLiteral("color de clave no válido: #GG00FF (RRGGBB, #RRGGBB o corner)");
    QTest::newRow("--key a name")
        << QStringList{"--key", "magenta", "a.png", "b.xyz"}
        << QStringLiteral("color de clave no válido: magenta (RRGGBB, #RRGGBB o corner)");
    QTest::newRow("--key without value")
        << QStringList{"a.png", "b.xyz", "--key"} << QStringLiteral("falta el valor de --key");
    QTest::newRow("--shared-palette of one file")
        << QStringList{"--shared-palette", "a.png", "b.xyz"}
        << QStringLiteral("--shared-palette va con --to y --out-dir");
    QTest::newRow("--shared-palette with --info")
        << QStringList{"--shared-palette", "--info", "a.png"}
        << QStringLiteral("--shared-palette va con --to y --out-dir");
    QTest::newRow("--save-palette neither pal nor gpl")
        << QStringList{"--save-palette", "p.txt", "a.png", "b.xyz"}
        << QStringLiteral("la paleta debe terminar en .pal o .gpl: p.txt");
    QTest::newRow("--save-palette in a batch of palettes of their own")
        << QStringList{"--save-palette", "p.pal", "--to", "xyz", "--out-dir", "d", "a.png"}
        << QStringLiteral("--save-palette en un lote necesita --shared-palette o --palette");
}

// A wrong command line gives status 2, unlike a conversion that fails, which gives 1. The usage
// goes to standard error and standard output stays empty, so that a script reading the output gets
// nothing by mistake.
void TestConvert::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const Result r = Run(arguments);
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains(QLatin1String("uso: quillane-convert")));
    if (!said.isEmpty())
        QCOMPARE(r.err.section('\n', 0, 0), said);
    QCOMPARE(r.out, QString());
}

// Help and version go to standard output with status 0, as they were asked for. The option list
// here has to grow when an option is added, as it checks that the help names each of them.
void TestConvert::helpAndVersion()
{
    const Result help = Run({"--help"});
    QCOMPARE(help.status, 0);
    QCOMPARE(help.err, QString());
    QVERIFY(help.out.startsWith(QLatin1String("uso: quillane-convert")));
    for (const char *option :
         {"--to", "--out-dir", "--colors", "--dither", "--exact", "--dpi", "--fit", "--info",
          "--thumbnail", "--version", "--key", "--palette", "--shared-palette", "--save-palette"})
        QVERIFY2(help.out.contains(QLatin1String(option)), option);
    // Wins over whatever else the line holds.
    QCOMPARE(Run({"a.png", "--help", "--bogus"}).status, 0);

    const Result version = Run({"--version"});
    QCOMPARE(version.status, 0);
    QCOMPARE(version.out, QStringLiteral("quillane-convert " QUILLANE_VERSION "\n"));
    QCOMPARE(version.err, QString());
}

// The expected output is given line by line. "palette entries" appears only for a picture that has
// its own palette, and "colours" counts the colours in use, with all the clear pixels together as
// one.
void TestConvert::info_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QList<QRgb> table = RandomPalette(256, 3);
    table[9] = table[4];
    QImage xyz(16, 16, QImage::Format_Indexed8);
    xyz.setColorTable(table);
    // Each index appears once in the 16 x 16 pixels. Entries 4 and 9 share a colour, so 256
    // entries give 255 colours, the clear one of entry 0 included.
    for (int i = 0; i < 256; ++i)
        xyz.scanLine(i / 16)[i % 16] = uchar(i);
    // Entry 0 is the Maker's see-through colour: its pixels count as one clear colour.
    QTest::newRow("XYZ using entry 0, a colour twice")
        << "info.xyz" << XyzBytes(xyz)
        << QStringList{"kind: xyz",    "width: 16",          "height: 16", "palette entries: 256",
                       "colours: 255", "transparency: keyed"};
    QImage noZero = IndexedPicture(6, 5, table.mid(0, 40), 9);
    // Overwrites the random indices with 1 to 4, so entry 0 is in the palette but on no pixel. The
    // transparency is then "none": it depends on the pixels and not on the palette.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            noZero.scanLine(y)[x] = uchar(1 + (x + y) % 4);
    noZero.setColorTable(table);
    QTest::newRow("XYZ not using entry 0")
        << "nozero.xyz" << XyzBytes(noZero)
        << QStringList{"kind: xyz",  "width: 6",          "height: 5", "palette entries: 256",
                       "colours: 4", "transparency: none"};

    QList<QRgb> keyedTable = RandomPalette(6, 4);
    keyedTable[2] &= 0x00ffffffu;
    QTest::newRow("palette PNG, one entry clear")
        << "keyed.png" << PalettePng(IndexedPicture(9, 9, keyedTable, 8), 4, false)
        << QStringList{"kind: png",          "width: 9",   "height: 9",
                       "palette entries: 6", "colours: 6", "transparency: keyed"};

    // The two pixels with alpha 0 hide different colours but count as one; with the half
    // transparent rest that makes 2. An alpha between 0 and 255 makes the transparency "alpha".
    QImage rgba(5, 4, QImage::Format_ARGB32);
    rgba.fill(qRgba(10, 20, 30, 128));
    rgba.setPixel(0, 0, qRgba(1, 2, 3, 0));
    rgba.setPixel(1, 0, qRgba(4, 5, 6, 0));
    QByteArray rgbaBytes;
    QBuffer buffer(&rgbaBytes);
    buffer.open(QIODevice::WriteOnly);
    rgba.save(&buffer, "png");
    QTest::newRow("RGBA PNG") << "alpha.png" << rgbaBytes
                              << QStringList{"kind: png", "width: 5", "height: 4", "colours: 2",
                                             "transparency: alpha"};

    // An alpha channel holding only 0 and 255 is keyed, as the same pixels in an icon are.
    QImage binary(5, 4, QImage::Format_ARGB32);
    // Three colours: the clear pixel, the one in the corner and the rest. No pixel is partly
    // transparent.
    binary.fill(qRgba(10, 20, 30, 255));
    binary.setPixel(0, 0, qRgba(1, 2, 3, 0));
    binary.setPixel(4, 3, qRgba(40, 50, 60, 255));
    QByteArray binaryBytes;
    QBuffer binaryBuffer(&binaryBytes);
    binaryBuffer.open(QIODevice::WriteOnly);
    binary.save(&binaryBuffer, "png");
    QTest::newRow("RGBA PNG, alpha 0 or 255")
        << "binary.png" << binaryBytes
        << QStringList{"kind: png", "width: 5", "height: 4", "colours: 3", "transparency: keyed"};
    // The same picture as the binary PNG above, with the clear pixel given by a mask, so both must
    // report the same.
    QImage iconColours(5, 4, QImage::Format_RGB32);
    iconColours.fill(qRgb(10, 20, 30));
    iconColours.setPixel(4, 3, qRgb(40, 50, 60));
    QTest::newRow("icon with a mask")
        << "masked.ico"
        << Fixture::ico(
               {Fixture::icon24(iconColours, [](int x, int y) { return x == 0 && y == 0; })})
        << QStringList{"kind: icon", "width: 5", "height: 4", "colours: 3", "transparency: keyed"};

    QImage opaque = IndexedPicture(7, 3, RandomPalette(3, 5), 6);
    // The palette is filled up to 256 after the picture was made with three entries, so the count
    // of entries and the count of colours in use differ.
    opaque.setColorTable(opaque.colorTable() + RandomPalette(253, 7)); // only three used
    QTest::newRow("8-bit BMP") << "info.bmp" << Bmp8(opaque)
                               << QStringList{"kind: bmp",  "width: 7",
                                              "height: 3",  "palette entries: 256",
                                              "colours: 3", "transparency: none"};
}

// Compares the whole output and not just some lines, so the order of the lines is fixed as well,
// and an extra line fails the case.
void TestConvert::info()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    WriteFile(name, bytes);
    const Result r = Run({"--info", Path(name)});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, lines.join('\n') + '\n');
}

// A viewer still showing the previous output holds it open. Linux renames the new file
// over it; Windows cannot rename over a file held without delete sharing, so the
// conversion fails with the reason, leaves the old output whole and no temporary file,
// and succeeds once the viewer lets go. Non-ASCII names travel through the command line.
void TestConvert::outputHeldOpenByAnotherProgram()
{
    const QImage image = [] {
        QImage red(4, 4, QImage::Format_RGB32);
        red.fill(qRgb(255, 0, 0));
        return red;
    }();
    QVERIFY(image.save(Path(QStringLiteral("señal 图.png"))));
    const QString output = Path(QStringLiteral("señal 图.xyz"));
    WriteFile(QStringLiteral("señal 图.xyz"), "shown by a viewer");
    // Opened by this process and held while the child runs. The file must stay open until the
    // child has ended, or the case would show nothing.
    QFile viewer(output);
    QVERIFY(viewer.open(QIODevice::ReadOnly));

    const Result held = Run({Path(QStringLiteral("señal 图.png")), output});
#ifdef Q_OS_WIN
    QCOMPARE(held.status, 1);
    QVERIFY2(held.err.startsWith(QStringLiteral("No se puede escribir ") + output + ": "),
             qPrintable(held.err));
    QCOMPARE(viewer.readAll(), QByteArray("shown by a viewer"));
    viewer.close();
    QFile whole(output);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QCOMPARE(whole.readAll(), QByteArray("shown by a viewer"));
    whole.close();
    QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("señal 图.xyz*")}, QDir::Files).size(), 1);
    // The same command again, now that nobody holds the file: the earlier failure must not have
    // left anything in its way.
    QCOMPARE(Run({Path(QStringLiteral("señal 图.png")), output}).status, 0);
#else
    QCOMPARE(held.status, 0);
    // The name now belongs to the new file, but the open handle still refers to the old one, which
    // keeps its contents until it is closed.
    QCOMPARE(viewer.readAll(), QByteArray("shown by a viewer"));
#endif
    TPicture picture;
    picture.LoadFromFile(output);
    QCOMPARE(picture.Graphic()->Width(), 4);
}

// One small picture of each kind. The PNG and JPEG come from Qt's writers and are empty when Qt
// cannot write them in this build.
void TestConvert::infoKinds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kind");
    const QImage picture = Photograph(24, 16);
    QByteArray png, jpeg;
    QBuffer pngBuffer(&png), jpegBuffer(&jpeg);
    pngBuffer.open(QIODevice::WriteOnly);
    jpegBuffer.open(QIODevice::WriteOnly);
    picture.save(&pngBuffer, "png");
    picture.save(&jpegBuffer, "jpg");
    QTest::newRow("png") << "kind.png" << png << "png";
    QTest::newRow("bmp") << "kind.bmp" << Fixture::bmp24(picture) << "bmp";
    QTest::newRow("jpeg") << "kind.jpg" << jpeg << "jpeg";
    QTest::newRow("icon") << "kind.ico" << Fixture::ico({Fixture::icon24(picture, [](int, int) {
        return false;
    })}) << "icon";
    // Both scenes hold text, which the converter draws with the desktop's fonts.
    QTest::newRow("wmf") << "kind.wmf" << MetafileScenes::WmfScene() << "wmf";
    QTest::newRow("emf") << "kind.emf" << MetafileScenes::EmfScene() << "emf";
    QTest::newRow("xyz") << "kind.xyz" << XyzBytes(IndexedPicture(5, 5, RandomPalette(4, 1), 1))
                         << "xyz";
}

void TestConvert::infoKinds()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    // The Windows build links no Qt image plugin, so Qt writes no JPEG there.
    if (bytes.isEmpty())
        QSKIP("Qt cannot write this kind in this build");
    WriteFile(name, bytes);
    const Result r = Run({"--info", Path(name)});
    QCOMPARE(r.status, 0);
    // Only the first line is compared, since the sizes and colours of these pictures are not what
    // this case is about.
    QCOMPARE(r.out.section('\n', 0, 0), "kind: " + kind);
}

void TestConvert::metafileReadingWhatLiesBeneathOnWhite()
{
    // A masked sprite combines with the bitmap beneath: drawn onto white, as Windows draws
    // it onto a fresh bitmap, its background is white and opaque. A metafile that only
    // paints keeps what it leaves unpainted transparent.
    WriteFile("sprite.emf", MetafileScenes::EmfMaskedSprite());
    WriteFile("scene.emf", MetafileScenes::EmfScene());
    QCOMPARE(Run({Path("sprite.emf"), Path("sprite.png")}).status, 0);
    QCOMPARE(Run({Path("scene.emf"), Path("scene.png")}).status, 0);
    const QImage sprite = QImage(Path("sprite.png")).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(sprite.size(), QSize(100, 80));
    // qRgb gives a colour with alpha 255, so these comparisons check that the pixels are opaque as
    // well as what colour they have.
    QCOMPARE(sprite.pixel(30, 40), qRgb(255, 0, 0));
    QCOMPARE(sprite.pixel(70, 40), qRgb(255, 255, 255));
    QCOMPARE(sprite.pixel(5, 5), qRgb(255, 255, 255));
    const QImage scene = QImage(Path("scene.png")).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(scene.pixel(40, 30)), 0);
}

namespace {

// An enhanced metafile 200 x 60 pixels with "I" at (10, 10) and "W" at (110, 10), each
// 40 pixels high in the face given, black on nothing.
QByteArray EmfLetters(const QString &face)
{
    using MetafileScenes::Rect;
    using MetafileScenes::Wide;
    // The frame of 2000 x 600 hundredths of a millimetre is 20 x 6 mm, which is 200 x 60 pixels at
    // 10 per millimetre.
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(2000, 600)));
    TBytes font;
    // The negative height asks for letters of that size without the spacing a positive one would
    // include, as GDI defines it.
    font.u32(1).i32(-40).i32(0).i32(0).i32(0).i32(400).u8(0).u8(0).u8(0).u8(0).u32(0);
    // The face name fills a field of exactly 32 characters, the rest zeros, so the records that
    // follow are not shifted by a longer or shorter name.
    font.bytes(Wide(face, 32).data());
    emf.record(82, font);            // EXTCREATEFONTINDIRECTW
    emf.record(37, TBytes().u32(1)); // SELECTOBJECT
    // Without this the text would be drawn on a filled background, and InkIn would count the whole
    // box as ink.
    emf.record(18, TBytes().u32(1)); // SETBKMODE TRANSPARENT
    for (const auto &[letter, x] :
         {std::pair{QStringLiteral("I"), 10}, {QStringLiteral("W"), 110}}) {
        TBytes text;
        text.bytes(Rect(0, 0, 0, 0).data()).u32(1).u32(0).u32(0);
        // The 76 is where the letter begins, counted from the start of the record: 8 bytes of type
        // and size, 16 of bounds, 12 for mode and scales, 8 of position, 4 each for count, offset
        // and options, 16 of rectangle and 4 for the spacing offset.
        text.i32(x).i32(10).u32(1).u32(76).u32(0).bytes(Rect(0, 0, 0, 0).data()).u32(0);
        // One letter takes two bytes; a second, empty one fills the record up to a multiple of
        // four, as the format demands.
        text.bytes(Wide(letter, 2).data());
        emf.record(84, text); // EXTTEXTOUTW
    }
    return emf.Finish();
}

// How many pixels are drawn and the smallest rectangle around them. With the two together a letter
// can be told from a box of the same size.
struct TInk {
    int pixels = 0;
    QRect bounds;
};

// Counts the pixels that are more opaque than not, so the faint rim of smoothed letters is left
// out. The area must lie within the image; its right and bottom are the last column and row, not
// one past them.
TInk InkIn(const QImage &image, const QRect &area)
{
    TInk ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128) {
                ++ink.pixels;
                // The rectangle starts out null, and uniting a null rectangle with another gives
                // the other, so the first pixel needs no special case.
                ink.bounds |= QRect(x, y, 1, 1);
            }
    return ink;
}

} // namespace

// Metafile text comes out in letters of the system's fonts. A platform without fonts
// draws every character as the same box: an "I" as wide and as inked as a "W".
void TestConvert::metafileTextInLetters()
{
    for (const QString &face : {QStringLiteral("Arial"), QStringLiteral("Times New Roman")}) {
        WriteFile("letters.emf", EmfLetters(face));
        const Result r = Run({Path("letters.emf"), Path("letters.png")});
        QCOMPARE(r.status, 0);
        const QImage out = QImage(Path("letters.png")).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(out.size(), QSize(200, 60));
        // The letters start at x = 10 and x = 110, so cutting the picture at 100 separates them.
        const TInk i = InkIn(out, QRect(0, 0, 100, 60));
        const TInk w = InkIn(out, QRect(100, 0, 100, 60));
        const QString said = QStringLiteral("%1: I %2 pixels in %3 x %4, W %5 pixels in %6 x %7")
                                 .arg(face)
                                 .arg(i.pixels)
                                 .arg(i.bounds.width())
                                 .arg(i.bounds.height())
                                 .arg(w.pixels)
                                 .arg(w.bounds.width())
                                 .arg(w.bounds.height());
        QVERIFY2(i.pixels > 0 && w.pixels > 0, qPrintable(said));
        QVERIFY2(w.bounds.width() >= 2 * i.bounds.width(), qPrintable(said));
        // More than one and a half times the ink, written with whole numbers: 2 * W > 3 * I. Equal
        // boxes would fail this and the comparison of widths before it.
        QVERIFY2(2 * w.pixels > 3 * i.pixels, qPrintable(said));
        // Letters stand on the line the metafile's top-aligned text puts them on.
        QVERIFY2(std::abs(w.bounds.bottom() - i.bounds.bottom()) <= 1, qPrintable(said));
    }
}

// The message for an input and the one for an output differ in their first part but must end in
// the same words for the missing folder.
void TestConvert::writeFailuresSayWhatLinuxSays_data()
{
    QTest::addColumn<QStringList>("arguments"); // IN: a picture; NOWHERE: a missing folder
    QTest::addColumn<QString>("message");
    const QString missing = QStringLiteral("No such file or directory.\n");
    QTest::newRow("output in a missing folder")
        << QStringList{"IN", "NOWHERE/out.xyz"}
        << "No se puede escribir NOWHERE/out.xyz: " + missing;
    QTest::newRow("thumbnail in a missing folder")
        << QStringList{"--thumbnail", "16", "IN", "NOWHERE/t.png"}
        << "No se puede escribir NOWHERE/t.png: " + missing;
    QTest::newRow("input in a missing folder")
        << QStringList{"NOWHERE/in.bmp", "out.png"}
        << "Datei NOWHERE/in.bmp kann nicht geöffnet werden. " + missing;
}

// Missing files and folders are reported in the words Linux uses, on every system.
void TestConvert::writeFailuresSayWhatLinuxSays()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QVERIFY(Photograph(8, 8).save(Path("say-in.bmp")));
    const QString nowhere = Path("no-such-folder");
    for (QString &a : arguments)
        a.replace("IN", Path("say-in.bmp")).replace("NOWHERE", nowhere);
    const Result r = Run(arguments);
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err, message.replace("NOWHERE", nowhere));
    // The converter must not create the missing folder for a single output, as it does with the
    // folder of a batch.
    QVERIFY(!QFileInfo::exists(nowhere));
}

// A.png and a.bmp both make a.xyz: one file where the file system ignores case (Windows),
// so the second is reported as a clash instead of overwriting the first; two files where
// it does not.
void TestConvert::batchNamesDifferingInCase()
{
    // The two pictures differ in size, so reading the output tells which of them was written.
    const QImage first = IndexedPicture(4, 4, RandomPalette(4, 1), 1);
    const QImage second = IndexedPicture(6, 6, RandomPalette(5, 2), 2);
    QDir(Path("case")).removeRecursively();
    QVERIFY(QDir().mkpath(Path("case/out")));
    QVERIFY(first.save(Path("case/A.png")));
    WriteFile("case/a.bmp", Bmp8(second));
    // No file was written under this spelling. If it is found all the same, the file system
    // ignores case, and the expected result is chosen by that and not by the platform.
    const bool oneFile = QFileInfo::exists(Path("case/a.PNG"));
#ifdef Q_OS_WIN
    QVERIFY(oneFile);
#endif
    const Result r =
        Run({"--to", "xyz", "--out-dir", Path("case/out"), Path("case/A.png"), Path("case/a.bmp")});
    const QStringList made =
        QDir(Path("case/out")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    if (oneFile) {
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, Path("case/a.bmp") + ": " + Path("case/out/a.xyz") +
                            " ya se escribe desde " + Path("case/A.png") + "\n");
        QCOMPARE(made, QStringList{"A.xyz"});
        QCOMPARE(ReadXyz(Path("case/out/A.xyz")).size(), first.size());
    } else {
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(made, (QStringList{"A.xyz", "a.xyz"}));
    }
}

// Folders whose path is longer than Windows' old limit of 260 characters, read and
// written by the converter and by the window's reader.
void TestConvert::pathsBeyond260Characters()
{
    // Grows the path by one folder at a time until it has 320 characters. Each name stays under 40
    // characters, so it is the length of the whole path that is tested and not that of one name.
    QString folder = Path("largo");
    while (folder.size() < 320)
        folder += QStringLiteral("/carpeta_de_nombre_bastante_largo_%1").arg(folder.size());
    QVERIFY(QDir().mkpath(folder));
    const QImage picture = IndexedPicture(5, 3, RandomPalette(7, 3), 3);
    const QString input = folder + QStringLiteral("/entrada.bmp");
    {
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Bmp8(picture));
    }
    // The text is compared with nothing instead of checking the status, so that a failure shows
    // the converter's own reason in the report.
    QCOMPARE(Run({input, folder + "/salida.xyz"}).err, QString());
    QVERIFY(SameIndices(ReadXyz(folder + "/salida.xyz"), picture));
    const Result batch = Run({"--to", "png", "--out-dir", folder + "/lote", input});
    QCOMPARE(batch.err, QString());
    QVERIFY(SameIndices(ReadPngFile(folder + "/lote/entrada.png").indices, picture));
    QCOMPARE(Run({"--thumbnail", "4", input, folder + "/mini.png"}).err, QString());
    // 5 x 3 pixels fitted into a side of 4: the height is 3 * 4 / 5 = 2.4 and becomes 2.
    QCOMPARE(QImage(folder + "/mini.png").size(), QSize(4, 2));
    QVERIFY(QDir(Path("largo")).removeRecursively());
}

// Windows: a console shows the converter's messages letter for letter whatever its code
// page (here 850, a Western OEM one, which shows UTF-8 bytes as other letters). Wine makes
// a working console only on a terminal: tst_convert_console runs this under a
// pseudo-terminal, with QUILLANE_CONSOLE_REQUIRED set so that it cannot skip.
void TestConvert::consoleShowsEveryLetter()
{
#ifndef Q_OS_WIN
    QSKIP("a Windows console");
#else
    // The last field makes the handle inheritable. The child writes to this same console screen,
    // and could not use the handle otherwise.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto openScreen = [&inherit] {
        return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
    };
    HANDLE screen = openScreen();
    DWORD mode = 0;
    bool made = false;
    // GetConsoleMode fails for whatever is not a console, so it serves as the test for a working
    // one. When it fails, the process lets go of the console it may have and asks for a new one.
    if (screen == INVALID_HANDLE_VALUE || !::GetConsoleMode(screen, &mode)) {
        if (screen != INVALID_HANDLE_VALUE)
            ::CloseHandle(screen);
        ::FreeConsole();
        made = ::AllocConsole();
        screen = openScreen();
    }
    const UINT codePage = ::GetConsoleOutputCP();
    // Undoes the changes when the slot is left, also when a QVERIFY, QFAIL or QSKIP returns early.
    // The code page is put back first and the console released last, because the first two steps
    // still need it.
    struct TRestore {
        HANDLE screen;
        UINT codePage;
        bool made;
        ~TRestore()
        {
            if (codePage)
                ::SetConsoleOutputCP(codePage);
            if (screen != INVALID_HANDLE_VALUE)
                ::CloseHandle(screen);
            if (made)
                ::FreeConsole();
        }
    } restore{screen, codePage, made};
    if (screen == INVALID_HANDLE_VALUE || !::GetConsoleMode(screen, &mode) ||
        !::SetConsoleOutputCP(850)) {
        if (qEnvironmentVariableIsSet("QUILLANE_CONSOLE_REQUIRED"))
            QFAIL("no working console, though one is required");
        QSKIP("no working console here (Wine makes one only on a terminal)");
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    QVERIFY(::GetConsoleScreenBufferInfo(screen, &info));
    // The whole buffer, which may be longer than the window shows, so that text scrolled out of
    // view is still found.
    const DWORD cells = DWORD(info.dwSize.X) * DWORD(info.dwSize.Y);
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(screen, L' ', cells, {0, 0}, &done);
    ::SetConsoleCursorPosition(screen, {0, 0});

    // Help on standard output, a failure naming a file on standard error; started in the
    // test's folder, so that the failure's line fits the console's width.
    const std::wstring folder = QDir::toNativeSeparators(dir_.path()).toStdWString();
    for (const QString &arguments :
         {QStringLiteral("--help"), QStringLiteral("ñandú.bmp salida.png")}) {
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdOutput = screen;
        start.hStdError = screen;
        // Kept in a modifiable string because CreateProcessW may write into the command line it is
        // given. The program's path is quoted in case it holds spaces.
        std::wstring line =
            L"\"" + QDir::toNativeSeparators(QStringLiteral(QUILLANE_CONVERT)).toStdWString() +
            L"\" " + arguments.toStdWString();
        PROCESS_INFORMATION child{};
        QVERIFY(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 folder.c_str(), &start, &child));
        QCOMPARE(::WaitForSingleObject(child.hProcess, 120000), WAIT_OBJECT_0);
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
    }
    std::wstring shown(cells, L' ');
    // Reads the cells back as characters, whatever bytes the child sent. The rows follow each
    // other without line ends, padded with blanks.
    QVERIFY(::ReadConsoleOutputCharacterW(screen, shown.data(), cells, {0, 0}, &done));
    const QString text = QString::fromStdWString(shown);
    for (const QString &expected :
         {QStringLiteral("--thumbnail TAMAÑO ENTRADA SALIDA.png"),
          QStringLiteral("La extensión de SALIDA"), QStringLiteral("compresión del XYZ"),
          QStringLiteral("Datei ñandú.bmp kann nicht geöffnet werden. No such file or directory.")})
        QVERIFY2(text.contains(expected), qPrintable(expected + " not in:\n" + text.simplified()));
#endif
}

// The expected sizes follow from the physical size: 10 x 5 inches for the printer's file and 1 x
// 0.5 inch for the WMF. `halfRed` is false where the picture is not one of the half red ones.
void TestConvert::metafileSizing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("batch");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("halfRed"); // the left half red, the right half clear
    const QByteArray printer = PrinterEmf(), wmf = HalfRedWmf();
    QTest::newRow("printer EMF at 96 dpi") << "printer.emf" << printer << QStringList{"--dpi", "96"}
                                           << false << QSize(960, 480) << true;
    QTest::newRow("printer EMF at 96 dpi, in a batch")
        << "printer.emf" << printer << QStringList{"--dpi", "96"} << true << QSize(960, 480)
        << true;
    // The frame is twice as wide as high. In a square box the width is reached first: 200 x 100.
    QTest::newRow("printer EMF fitted by its width")
        << "printer.emf" << printer << QStringList{"--fit", "200x200"} << false << QSize(200, 100)
        << true;
    // Here the height limits the size, 50 high and 100 wide. The capital X checks that both ways
    // of writing the box are read.
    QTest::newRow("printer EMF fitted by its height")
        << "printer.emf" << printer << QStringList{"--fit", "1000X50"} << false << QSize(100, 50)
        << true;
    // 4000 x 100 mm is 40 to 1, so 400 pixels of width leave 10 of height. At its own size the
    // same file is refused, so a fitted size must be used before the limit is applied.
    QTest::newRow("EMF too wide at its own size, fitted")
        << "banner.emf" << BannerEmf() << QStringList{"--fit", "400x400"} << false << QSize(400, 10)
        << true;
    QTest::newRow("placeable WMF, its own size")
        << "half.wmf" << wmf << QStringList() << false << QSize(96, 48) << true;
    QTest::newRow("placeable WMF at 96 dpi, the same")
        << "half.wmf" << wmf << QStringList{"--dpi", "96"} << false << QSize(96, 48) << true;
    QTest::newRow("placeable WMF at 300 dpi")
        << "half.wmf" << wmf << QStringList{"--dpi", "300"} << false << QSize(300, 150) << true;
    // The box is reached by the width first, 640 / 96 against 480 / 48, and the picture is
    // enlarged: --fit does more than shrink.
    QTest::newRow("placeable WMF fitted, grown")
        << "half.wmf" << wmf << QStringList{"--fit", "640x480"} << false << QSize(640, 320) << true;
    // The window's rule without the option: the frame at the reference device's pixels.
    QTest::newRow("screen EMF, its own size") << "scene.emf" << MetafileScenes::EmfScene()
                                              << QStringList() << false << QSize(100, 80) << false;
    QImage photo = Photograph(30, 20);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "png");
    // Raster pictures keep their pixels, so a batch of mixed inputs takes one option.
    QTest::newRow("PNG ignores --dpi")
        << "photo.png" << png << QStringList{"--dpi", "300"} << false << QSize(30, 20) << false;
    QTest::newRow("PNG ignores --fit, in a batch")
        << "photo.png" << png << QStringList{"--fit", "300x300"} << true << QSize(30, 20) << false;
}

// --dpi and --fit size a metafile from its physical size and draw it scaled to that size;
// --info reports the same size.
void TestConvert::metafileSizing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, options);
    QFETCH(bool, batch);
    QFETCH(QSize, size);
    QFETCH(bool, halfRed);
    WriteFile(name, bytes);
    const QString input = Path(name);
    const QString output =
        batch ? Path("sized/" + QFileInfo(name).completeBaseName() + ".png") : Path("sized.png");
    // The rows for single files share one output name. Without this a run that wrote nothing could
    // pass on the picture of the row before.
    QFile::remove(output);
    const Result r =
        Run(batch ? options + QStringList{"--to", "png", "--out-dir", Path("sized"), input}
                  : options + QStringList{input, output});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    const QImage picture(output);
    QCOMPARE(picture.size(), size);
    if (halfRed) {
        const int w = size.width(), h = size.height();
        // Points in the middle of each half, away from the edges, so a pixel of difference in
        // where the red ends does not matter here.
        QCOMPARE(QColor(picture.pixel(w / 4, h / 2)), QColor(Qt::red));
        QCOMPARE(qAlpha(picture.pixel(3 * w / 4, h / 2)), 0);
        // The right and bottom edges are moved in by one pixel when the picture is drawn.
        const double expected = (w - 1) / 2.0 / w * (h - 1) / h;
        // For 400 x 10 the expected share is 399 / 800 * 9 / 10 = 0.449, where a plain half would
        // be off by more than the tolerance. For 960 x 480 it is 0.498.
        QVERIFY2(std::abs(RedShare(picture) - expected) < 0.02,
                 qPrintable(QString::number(RedShare(picture))));
    }
    // The same options are passed to --info, since the size it reports depends on them.
    const Result info = Run(options + QStringList{"--info", input});
    QCOMPARE(info.status, 0);
    QVERIFY2(info.out.contains(
                 QStringLiteral("width: %1\nheight: %2\n").arg(size.width()).arg(size.height())),
             qPrintable(info.out));
}

// The corpus's EMFs whose frame, at their printer's resolution, is past the pixel limit
// all convert at 96 dpi in one batch, to their frame's size, and with something drawn
// unless they hold nothing but comments (EMF+ records, which GDI does not draw either).
void TestConvert::printerMetafilesOfTheCorpusAt96Dpi()
{
    const QString corpus = QStringLiteral(QUILLANE_CORPORA "/metafile-world");
    if (!QDir(corpus).exists())
        QSKIP("the corpora (../shared/corpora/metafile-world) are not there");
    QStringList inputs;
    QList<QSize> sizes;
    QList<bool> drawing;
    QDirIterator it(corpus, {"*.emf"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // These 88 bytes reach past the frame, at byte 24, the device size in pixels, at 72, and
        // in millimetres, at 80. A shorter file cannot be judged and is left out.
        const QByteArray header = file.read(88);
        if (header.size() < 88)
            continue;
        auto i32 = [&](int at) { return qFromLittleEndian<qint32>(header.constData() + at); };
        // Taken as doubles before subtracting, so that extreme values in a file's header cannot
        // overflow an int.
        const double frameWidth = double(i32(32)) - i32(24),
                     frameHeight = double(i32(36)) - i32(28);
        // Leaves out files without a usable device size, those whose own size is within the limit
        // of 64 * 2^20 pixels, and those below 600 dpi. The resolution is pixels * 25.4 /
        // millimetres: 10205 across 216 mm gives 1200.
        if (i32(80) <= 0 || i32(84) <= 0 ||
            frameWidth * i32(72) / i32(80) / 100 * (frameHeight * i32(76) / i32(84) / 100) <=
                double(int64_t(64) << 20) ||
            i32(72) * 25.4 / i32(80) < 600)
            continue;
        inputs << file.fileName();
        // Hundredths of a millimetre, 2540 to the inch, at 96 pixels per inch: a frame of 25400
        // gives 960.
        sizes << QSize(qRound(frameWidth * 96 / 2540), qRound(frameHeight * 96 / 2540));
        const QByteArray bytes = header + file.readAll();
        bool draws = false;
        // Walks from record to record, each starting with its type and its size in bytes, and
        // stops at the first one that can draw. Eight bytes must be left to read both numbers.
        for (qsizetype at = 0; at + 8 <= bytes.size() && !draws;) {
            const quint32 type = qFromLittleEndian<quint32>(bytes.constData() + at);
            const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
            draws = type != 1 && type != 14 && type != 70; // header, end, comment
            // A size below 8 could not even hold the record's head, and with 0 the loop would stay
            // in place; jumping by the whole length ends it instead.
            at += size >= 8 ? size : bytes.size();
        }
        drawing << draws;
    }
    // A corpus folder without a matching file would make the rest pass without testing anything.
    QVERIFY(!inputs.isEmpty());
    QDir(Path("printers")).removeRecursively();
    const Result r =
        Run(QStringList{"--dpi", "96", "--to", "png", "--out-dir", Path("printers")} + inputs);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const QImage picture(Path("printers/" + QFileInfo(inputs[i]).completeBaseName() + ".png"));
        QCOMPARE(picture.size(), sizes[i]);
        const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
        bool drawn = false;
        // Looks for a pixel that is neither see-through nor white. A metafile that paints nothing
        // but white would thus count as empty.
        for (int y = 0; y < argb.height() && !drawn; ++y)
            for (int x = 0; x < argb.width() && !drawn; ++x)
                drawn = qAlpha(argb.pixel(x, y)) != 0 && (argb.pixel(x, y) & 0xffffff) != 0xffffff;
        // Checked both ways: a file with drawing records must show something, and one with
        // comments alone must stay empty.
        QVERIFY2(drawn == drawing[i], qPrintable(inputs[i]));
    }
}

// ---- Palettes: key colours, palettes given, shared, folders ------------------------

namespace {

// The colour as the converter writes and reads it, six capital digits with leading zeros and
// without alpha: (0, 51, 102) gives 003366.
QString Hex(QRgb c)
{
    return QStringLiteral("%1").arg(c & 0xffffffu, 6, 16, QLatin1Char('0')).toUpper();
}

// An output read back as its palette (alpha from a PNG's transparency chunk; an XYZ's
// 256 entries) and its indices.
struct Indexed {
    QList<QRgb> palette;
    QImage indices;
};

// The extension decides how the file is read: .xyz through the program's reader, anything else as
// a PNG. For a PNG without a palette both parts stay empty.
Indexed ReadIndexed(const QString &path)
{
    if (path.endsWith(".xyz")) {
        const QImage xyz = ReadXyz(path);
        return {xyz.colorTable(), xyz};
    }
    const PngFile png = ReadPngFile(path);
    return {png.palette, png.indices};
}

// What a PNG written beside an XYZ must be: the same indices, the same palette unpadded,
// entry 0 alone see-through.
void CheckPngMatchesXyz(const QString &png, const QString &xyz)
{
    // An XYZ has 256 entries and the PNG just those of the palette, so only the beginning is
    // compared. Checking first that the PNG has a palette keeps the access to entry 0 valid. A
    // failure here returns to the calling slot, which goes on but is marked as failed.
    const Indexed p = ReadIndexed(png), x = ReadIndexed(xyz);
    QVERIFY(!p.palette.isEmpty());
    QVERIFY(SameIndices(p.indices, x.indices));
    QList<QRgb> expected = x.palette.mid(0, p.palette.size());
    expected[0] &= 0x00ffffffu;
    QCOMPARE(p.palette, expected);
}

// "rgb RRGGBB": a 24 x 32 truecolour sprite on a background of that colour, its body of
// four colours larger than the background; "palette": the same drawn with a palette of 16
// entries, the background on entry 5; "photo RRGGBB": a photograph framed by that colour.
struct KeyedPicture {
    QString fileName;
    QByteArray bytes;
    QImage argb;         // as drawn
    // Left empty for the truecolour fixtures. Rows that name entries, through an order or "KEY5",
    // must therefore use the palette fixture.
    QList<QRgb> palette; // the palette input's own
};

// The background is a frame two pixels wide, so the corner pixel, which "--key corner" goes by,
// has the key colour in each fixture.
KeyedPicture MakeKeyed(const QString &fixture)
{
    const QStringList words = fixture.split(' ');
    if (words[0] == "palette") {
        const QList<QRgb> table = RandomPalette(16, 77);
        QImage indexed(24, 32, QImage::Format_Indexed8);
        indexed.setColorTable(table);
        QRandomGenerator random(8);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 24; ++x) {
                const bool body = x >= 2 && x < 22 && y >= 2 && y < 30;
                int entry = 5;
                // Draws again until the entry is not 5, so inside the body that entry is not used
                // and each of its pixels belongs to the background.
                while (body && entry == 5)
                    entry = int(random.bounded(16));
                indexed.scanLine(y)[x] = uchar(entry);
            }
        return {"keyed.png", PalettePng(indexed, 8, false),
                indexed.convertToFormat(QImage::Format_ARGB32), table};
    }
    const QRgb background = 0xff000000u | words[1].toUInt(nullptr, 16);
    QImage image = words[0] == "photo" ? Photograph(48, 64).convertToFormat(QImage::Format_ARGB32)
                                       : QImage(24, 32, QImage::Format_ARGB32);
    // None of the four is a key colour used in the rows, so the body must stay visible throughout.
    // In the 24 x 32 picture the body has 20 * 28 = 560 pixels and the frame 208: the key cannot
    // be guessed as the most frequent colour.
    const QList<QRgb> body = {qRgb(200, 40, 40), qRgb(30, 30, 30), qRgb(240, 220, 180),
                              qRgb(40, 90, 200)};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool inside = x >= 2 && x < image.width() - 2 && y >= 2 && y < image.height() - 2;
            if (!inside)
                image.setPixel(x, y, background);
            else if (words[0] != "photo")
                image.setPixel(x, y, body[(x / 3 + y / 5) % 4]);
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Saved without an alpha channel, so the file has no transparency of its own and what becomes
    // see-through is due to the key.
    image.convertToFormat(QImage::Format_RGB32).save(&buffer, "png");
    return {"keyed.png", bytes, image, {}};
}

// The grid of 6 x 6 x 6 colours 51 apart, after `first`; a palette of more than 217
// entries repeats the grid's first colours.
QList<QRgb> GridPalette(int entries, QRgb first = qRgb(255, 0, 255))
{
    QList<QRgb> table{first};
    for (int i = 0; table.size() < entries; ++i) {
        // Counts like a number of three digits in base 6: k = 100 is 2, 4, 4 and gives (102, 204,
        // 204). As `first` stands at entry 0, this colour is entry 101. From entry 217 on the grid
        // starts again with black.
        const int k = i % 216;
        table.append(qRgb(k / 36 * 51, k / 6 % 6 * 51, k % 6 * 51));
    }
    return table;
}

// The count is taken from the table, so it is right for each table given here; files with a wrong
// count are written by hand in paletteRefusals_data.
QByteArray JascBytes(const QList<QRgb> &table)
{
    QByteArray out = "JASC-PAL\r\n0100\r\n" + QByteArray::number(table.size()) + "\r\n";
    for (QRgb c : table)
        out += QStringLiteral("%1 %2 %3\r\n").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).toLatin1();
    return out;
}

// Holds what such files carry beside the colours: a name, a number of columns, a comment, numbers
// padded with blanks and a name after a tab. A reader has to pass over all of it.
QByteArray GimpBytes(const QList<QRgb> &table)
{
    QByteArray out = "GIMP Palette\nName: Maker\nColumns: 8\n# shared by the artists\n";
    for (QRgb c : table)
        out += QStringLiteral("%1 %2 %3\tcolour %4\n")
                   .arg(qRed(c), 3)
                   .arg(qGreen(c), 3)
                   .arg(qBlue(c), 3)
                   .arg(Hex(c))
                   .toLatin1();
    return out;
}

// The first entry from 1 on with the colour.
int FirstEntry(const QList<QRgb> &table, QRgb c)
{
    // Starts at 1 because entry 0 is for see-through pixels even if its colour is found elsewhere
    // too. In the grid magenta is also entry 186 (k = 185), and that is the one a visible magenta
    // pixel must take. Gives -1 when the colour is not there.
    for (qsizetype i = 1; i < table.size(); ++i)
        if ((table[i] & 0xffffffu) == (c & 0xffffffu))
            return int(i);
    return -1;
}

} // namespace

void TestConvert::keyColours_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("exact");        // every visible pixel keeps its colour
    QTest::addColumn<QString>("entryZero"); // entry 0's colour, when it is known
    // Palette inputs: the input's entry for each output entry (-1: one of its own).
    QTest::addColumn<QList<int>>("order");
    // `keyFirst` is 5, then 0 to 4 and 6 to 15: the key's own entry moves to the front. `shifted`
    // is for a key that no entry has: a new entry 0 is added and the 16 old ones each move up by
    // one.
    QList<int> keyFirst{5}, shifted{-1};
    for (int i = 0; i < 16; ++i) {
        if (i != 5)
            keyFirst << i;
        shifted << i;
    }
    QTest::newRow("magenta background")
        << "rgb FF00FF" << QStringList{"--key", "FF00FF"} << true << "FF00FF" << QList<int>();
    QTest::newRow("green background, #rrggbb")
        << "rgb 00FF00" << QStringList{"--key", "#00ff00"} << true << "00FF00" << QList<int>();
    QTest::newRow("corner") << "rgb 00FF00" << QStringList{"--key", "corner"} << true << "00FF00"
                            << QList<int>();
    // Nothing is see-through, nothing is refused; entry 0 stays free in its colour.
    QTest::newRow("a colour no pixel has")
        << "rgb FF00FF" << QStringList{"--key", "123456"} << true << "123456" << QList<int>();
    // Without a key, entry 0 stays free: the Maker's see-through option erases nothing.
    QTest::newRow("no key") << "rgb FF00FF" << QStringList() << true << QString() << QList<int>();
    // "KEY5" stands for the colour of entry 5, which is known only once the fixture has been made.
    QTest::newRow("palette, the key's entry to 0")
        << "palette" << QStringList{"--key", "KEY5"} << true << QString() << keyFirst;
    QTest::newRow("palette, corner")
        << "palette" << QStringList{"--key", "corner"} << true << QString() << keyFirst;
    QTest::newRow("palette, a colour no entry has")
        << "palette" << QStringList{"--key", "123456"} << true << "123456" << shifted;
    QTest::newRow("many colours, reduced")
        << "photo FF00FF" << QStringList{"--key", "FF00FF"} << false << "FF00FF" << QList<int>();
    QTest::newRow("many colours, corner, 16 colours dithered")
        << "photo 00FF00" << QStringList{"--key", "corner", "--colors", "16", "--dither"} << false
        << "00FF00" << QList<int>();
}

// Pixels of the key colour are see-through (entry 0), every other pixel visible and never
// on entry 0, in the XYZ and in the palette PNG alike.
void TestConvert::keyColours()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, options);
    QFETCH(bool, exact);
    QFETCH(QString, entryZero);
    QFETCH(QList<int>, order);
    static int run = 0;
    const QString stem = QStringLiteral("key%1").arg(++run);
    const KeyedPicture picture = MakeKeyed(fixture);
    WriteFile(stem + ".png", picture.bytes);
    // Each row works on its own copy of the options, so the replacement does not carry over to
    // another row.
    for (QString &o : options)
        if (o == "KEY5")
            o = Hex(picture.palette[5]);
    const qsizetype keyAt = options.indexOf("--key");
    const QString key = keyAt >= 0 ? options[keyAt + 1] : QString();
    // The colour the test expects to be see-through, worked out without the converter. Without a
    // key the value is not used, because `clear` below asks for a key first.
    const QRgb keyColour = key == "corner"
                               ? picture.argb.pixel(0, 0)
                               : 0xff000000u | QString(key).remove('#').toUInt(nullptr, 16);

    // The XYZ has to be made first: the PNG is written under the input's own name and replaces it,
    // so the input is gone after the second run.
    for (const QString &kind : QStringList{"xyz", "png"}) {
        const Result r = Run(options + QStringList{Path(stem + ".png"), Path(stem + "." + kind)});
        QCOMPARE(r.status, 0);
        if (exact)
            QCOMPARE(r.err, QString());
    }
    // Without any palette option a PNG is the picture as shown, RGBA.
    if (!options.isEmpty())
        CheckPngMatchesXyz(Path(stem + ".png"), Path(stem + ".xyz"));
    const QImage xyz = ReadXyz(Path(stem + ".xyz"));
    QCOMPARE(xyz.size(), picture.argb.size());
    std::set<int> visible;
    for (int y = 0; y < xyz.height(); ++y)
        for (int x = 0; x < xyz.width(); ++x) {
            const QRgb seen = picture.argb.pixel(x, y);
            // Without a key no pixel counts as clear, so the comparison below demands that entry 0
            // is used by none.
            const bool clear = !key.isEmpty() && seen == keyColour;
            const int index = xyz.constScanLine(y)[x];
            QVERIFY2(
                clear == (index == 0),
                qPrintable(QStringLiteral("pixel %1, %2 on entry %3").arg(x).arg(y).arg(index)));
            if (clear)
                continue;
            visible.insert(index);
            if (exact)
                QCOMPARE(xyz.pixel(x, y), seen);
        }
    // Two entries with the same colour would let a visible pixel vanish where the colour of entry
    // 0 is taken as see-through.
    for (int index : visible)
        QVERIFY2((xyz.color(index) & 0xffffffu) != (xyz.color(0) & 0xffffffu),
                 qPrintable(QString::number(index)));
    if (!entryZero.isEmpty())
        QCOMPARE(Hex(xyz.color(0)), entryZero);
    // Place k of the output must have the colour of the listed input entry. A -1 marks the added
    // entry, whose colour is checked by name above.
    for (qsizetype k = 0; k < order.size(); ++k)
        if (order[k] >= 0)
            QCOMPARE(xyz.color(int(k)), picture.palette[order[k]]);
}

// The palette comes in each kind of file that can carry one, with sizes from 4 to 256 entries, so
// short and repeated palettes are covered too.
void TestConvert::paletteFiles_data()
{
    QTest::addColumn<QString>("file"); // pal, gpl, png, bmp or xyz
    QTest::addColumn<int>("entries");
    // drawn: only the palette's colours (those of entries 1 and up); near: each pixel a few
    // steps from one of them; clear: drawn, with see-through pixels.
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("JASC, drawn") << "pal" << 65 << "drawn" << QStringList();
    QTest::newRow("JASC, 4 entries, near") << "pal" << 4 << "near" << QStringList();
    QTest::newRow("GIMP, near") << "gpl" << 217 << "near" << QStringList();
    // Error diffusion has no error to carry where every colour is the palette's.
    QTest::newRow("GIMP, drawn, dithered") << "gpl" << 65 << "drawn" << QStringList{"--dither"};
    QTest::newRow("palette PNG, see-through pixels") << "png" << 100 << "clear" << QStringList();
    QTest::newRow("BMP, colours repeated, drawn") << "bmp" << 256 << "drawn" << QStringList();
    QTest::newRow("XYZ, near") << "xyz" << 256 << "near" << QStringList();
    QTest::newRow("XYZ, near, dithered") << "xyz" << 256 << "near" << QStringList{"--dither"};
    QTest::newRow("JASC, drawn, --exact, in a batch")
        << "pal" << 65 << "drawn" << QStringList{"--exact", "--to", "xyz", "--out-dir"};
}

// The output takes the file's palette as it stands; each visible pixel the entry of its
// own colour, or the nearest.
void TestConvert::paletteFiles()
{
    QFETCH(QString, file);
    QFETCH(int, entries);
    QFETCH(QString, picture);
    QFETCH(QStringList, options);
    static int run = 0;
    const QString stem = QStringLiteral("given%1").arg(++run);
    // Entry 0 is magenta and the grid follows. With 256 entries the last 39 repeat colours of the
    // grid, which tests that the first entry of a colour is taken.
    const QList<QRgb> table = GridPalette(entries);
    const QString palette = Path(stem + "-palette." + file);
    // A picture of a few pixels, needed because a PNG, BMP or XYZ cannot hold a palette alone.
    // What its pixels show plays no part.
    const QImage sample = IndexedPicture(4, 4, table, 1);
    WriteFile(stem + "-palette." + file,
              file == "pal"   ? JascBytes(table)
              : file == "gpl" ? GimpBytes(table)
              : file == "png"
                  ? PalettePng(
                        [&] {
                            QImage i = sample;
                            QList<QRgb> t = table;
                            t[0] &= 0x00ffffffu; // the file's own transparency does not matter
                            i.setColorTable(t);
                            return i;
                        }(),
                        8, false)
              : file == "bmp" ? Bmp8(sample)
                              : XyzBytes(sample));

    // Each pixel from one entry (1 and up, so repeated colours too), as drawn or moved.
    QImage image(40, 30, QImage::Format_ARGB32);
    // The entry expected for each pixel, noted while the picture is made; 0 stands for
    // see-through.
    QImage from(40, 30, QImage::Format_Indexed8);
    QRandomGenerator random{quint32(run)};
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // `bounded` gives 0 to entries - 2, so with 1 added the pixels are drawn from entries
            // 1 to the last, and none from entry 0.
            const int entry = 1 + int(random.bounded(entries - 1));
            QRgb c = table[entry];
            // Each channel moves by at most 8. The squared distance to the pixel's own colour is
            // then at most 3 * 64 = 192, while another grid colour, 51 away in a channel, is at
            // least 43 * 43 = 1849 off. The nearest entry is therefore known without searching.
            if (picture == "near")
                c = qRgb(std::clamp(qRed(c) + int(random.bounded(17)) - 8, 0, 255),
                         std::clamp(qGreen(c) + int(random.bounded(17)) - 8, 0, 255),
                         std::clamp(qBlue(c) + int(random.bounded(17)) - 8, 0, 255));
            if (picture == "clear" && (x + y) % 7 == 0)
                c = qRgba(x, y, 0, 0);
            image.setPixel(x, y, c);
            // A repeated colour is expected on its first entry, not on the one it was drawn from:
            // entry 217 has the black of entry 1.
            from.scanLine(y)[x] = uchar(qAlpha(c) ? FirstEntry(table, table[entry]) : 0);
        }
    QVERIFY(image.save(Path(stem + ".png")));

    const bool batch = options.contains("--out-dir");
    // The order matters here as well: the PNG output has the name of the input and replaces it, so
    // it must be the last one made.
    QStringList kinds{"xyz"};
    if (!batch)
        kinds << "png";
    for (const QString &kind : kinds) {
        QStringList arguments = QStringList{"--palette", palette} + options;
        if (batch)
            arguments << Path(stem + "-out") << Path(stem + ".png");
        else
            arguments << Path(stem + ".png") << Path(stem + "." + kind);
        const Result r = Run(arguments);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
    }
    const QString xyzPath = batch ? Path(stem + "-out/" + stem + ".xyz") : Path(stem + ".xyz");
    const QImage xyz = ReadXyz(xyzPath);
    QList<QRgb> opaque = table;
    for (QRgb &c : opaque)
        c |= 0xff000000u;
    // The whole palette is expected, with the entries that no pixel uses, and black after its end.
    QCOMPARE(xyz.colorTable(), Padded(opaque));
    if (!batch) {
        CheckPngMatchesXyz(Path(stem + ".png"), xyzPath);
        // The PNG keeps the palette's own length, where the XYZ is filled up to 256.
        QCOMPARE(ReadPngFile(Path(stem + ".png")).palette.size(), entries);
    }
    // Dithering passes a pixel's error on to its neighbours, which may then take another entry
    // than their nearest. For that row only the see-through pixels and the palette are checked.
    const bool eachItsOwn = !(picture == "near" && options.contains("--dither"));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const int index = xyz.constScanLine(y)[x];
            QVERIFY((index == 0) == (from.constScanLine(y)[x] == 0));
            if (eachItsOwn)
                QVERIFY2(index == from.constScanLine(y)[x],
                         qPrintable(QStringLiteral("pixel %1, %2 on entry %3, not %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(index)
                                        .arg(from.constScanLine(y)[x])));
        }
}

// Each kind of wrong file has its own message, and the lines in it are counted from 1 over the
// whole file, the header and comments included.
void TestConvert::paletteRefusals_data()
{
    QTest::addColumn<QString>("name"); // the palette file's
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("arguments"); // IN, PALFILE and OUT stand for the files
    // PALFILE and DIR stand for the files; a message ending in ")" takes no final ".".
    QTest::addColumn<QString>("message");
    // One list converts a single file and the other a batch. A palette that is refused must give
    // the same message in both, without the name of an input in front, as it concerns the whole
    // run.
    const QStringList one{"--palette", "PALFILE", "IN", "OUT/out.xyz"};
    const QStringList batch{"--palette", "PALFILE", "--to", "png", "--out-dir", "OUT", "IN"};
    const QString bad = QStringLiteral("La paleta PALFILE no es válida: %1\n");
    QTest::newRow("JASC count above its entries")
        << "short.pal" << QByteArray("JASC-PAL\r\n0100\r\n5\r\n0 0 0\r\n1 1 1\r\n") << one
        << bad.arg("dice 5 colores y tiene 2.");
    QTest::newRow("JASC count below its entries, in a batch")
        << "long.pal" << QByteArray("JASC-PAL\n0100\n2\n0 0 0\n1 1 1\n2 2 2\n") << batch
        << bad.arg("dice 2 colores y tiene 3.");
    QTest::newRow("JASC of 257 entries")
        << "many.pal" << JascBytes(GridPalette(257)) << one
        << bad.arg("tiene 257 colores; se admiten como máximo 256.");
    QTest::newRow("JASC value past 255")
        << "value.pal" << QByteArray("JASC-PAL\n0100\n2\n0 0 0\n1 256 1\n") << one
        << bad.arg("la línea 5 no es un color (tres números de 0 a 255)");
    QTest::newRow("JASC of another version")
        << "old.pal" << QByteArray("JASC-PAL\n0200\n2\n0 0 0\n1 1 1\n") << one
        << bad.arg("no empieza por JASC-PAL y 0100.");
    // The length is given because the data has zero bytes in it: 4 + 4 + 8 = 16.
    QTest::newRow("a RIFF palette named .pal")
        << "riff.pal" << QByteArray("RIFF\x10\0\0\0PAL data", 16) << one
        << bad.arg("no empieza por JASC-PAL y 0100.");
    QTest::newRow("GIMP negative value")
        << "neg.gpl" << QByteArray("GIMP Palette\nName: x\n#\n0 0 0\tblack\n-1 0 0\tnone\n") << one
        << bad.arg("la línea 5 no es un color (tres números de 0 a 255)");
    QTest::newRow("GIMP of one colour")
        << "one.gpl" << QByteArray("GIMP Palette\n0 0 0 black\n") << batch
        << bad.arg("se necesitan al menos 2 colores (la entrada 0 y uno visible); tiene 1.");
    QTest::newRow("a picture without a palette")
        << "rgb.bmp" << Fixture::bmp24(Photograph(8, 8)) << one
        << QStringLiteral("La imagen PALFILE no tiene paleta.\n");
    // The wording for a missing file depends on the path, so the test asks the stream class for it
    // when it runs.
    QTest::newRow("no such palette file") << "" << QByteArray() << batch << QString("MISSING");
    QTest::newRow("a colour not in the palette, --exact")
        << "grid.pal" << JascBytes(GridPalette(65)) << QStringList{"--exact"} + one
        << QStringLiteral("El píxel (3, 0) tiene el color #010203, que no está en la paleta.\n");
    // The colour of entry 0 is the see-through one: visible, it is not in the palette.
    QTest::newRow("entry 0's colour, --exact")
        << "grid.pal" << JascBytes(GridPalette(65, qRgb(1, 2, 3))) << QStringList{"--exact"} + one
        << QStringLiteral("El píxel (3, 0) tiene el color #010203, que no está en la paleta.\n");
    QTest::newRow("a folder without pictures")
        << "" << QByteArray() << QStringList{"--to", "xyz", "--out-dir", "OUT", "DIR"}
        << QStringLiteral("La carpeta DIR no tiene imágenes.\n");
}

// Refused with the message, status 1, and nothing written: no output, no folder.
void TestConvert::paletteRefusals()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QDir(Path("palrefused")).removeRecursively();
    QVERIFY(QDir().mkpath(Path("palrefused/empty/sub")));
    WriteFile("palrefused/empty/notes.txt", "not a picture");
    const QString palette = Path("palrefused/" + (name.isEmpty() ? QString("absent.pal") : name));
    if (!name.isEmpty())
        WriteFile("palrefused/" + name, bytes);
    // A picture in the grid's colours but one pixel of 1, 2, 3.
    QImage image(6, 2, QImage::Format_RGB32);
    // (0, 51, 102) is colour 0, 1, 2 of the grid, k = 8, and so entry 9 of the palette with 65
    // entries. Only the pixel set below is missing from it.
    image.fill(qRgb(0, 51, 102));
    image.setPixel(3, 0, qRgb(1, 2, 3));
    QVERIFY(image.save(Path("palrefused/in.png")));
    // The words are compared whole, so "IN" is not replaced inside another argument. Only OUT may
    // be part of a longer one, as in OUT/out.xyz.
    for (QString &a : arguments) {
        if (a == "PALFILE")
            a = palette;
        else if (a == "IN")
            a = Path("palrefused/in.png");
        else if (a == "DIR")
            a = Path("palrefused/empty");
        else
            a.replace("OUT", Path("palrefused/out"));
    }
    if (message == "MISSING") {
        try {
            TFileStream stream(palette, TFileStream::Mode::OpenRead);
            QFAIL("the palette should not open");
        } catch (...) {
            message = FailureText(std::current_exception()) + '\n';
        }
    }
    const Result r = Run(arguments);
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err,
             QString(message).replace("PALFILE", palette).replace("DIR", Path("palrefused/empty")));
    QVERIFY(!QFileInfo::exists(Path("palrefused/out")) || QDir(Path("palrefused/out")).isEmpty());
    QVERIFY(!QFileInfo::exists(Path("palrefused/out/out.xyz")));
}

// The sprites test that colours are kept, the photographs that a common reduction happens; with a
// given palette neither is needed and the file's own entries count.
void TestConvert::sharedPalette_data()
{
    // sprites: three sprites of 40 colours each, some shared, framed by see-through
    // pixels, whose colours fit in one palette; photos: three photographs that do not.
    QTest::addColumn<QString>("set");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("fits");
    QTest::newRow("sprites whose colours fit together, XYZ")
        << "sprites" << QStringList{"--to", "xyz"} << true;
    QTest::newRow("sprites whose colours fit together, PNG")
        << "sprites" << QStringList{"--to", "png"} << true;
    QTest::newRow("photographs reduced together")
        << "photos" << QStringList{"--to", "xyz"} << false;
    QTest::newRow("photographs to 16 colours, dithered")
        << "photos" << QStringList{"--to", "xyz", "--colors", "16", "--dither"} << false;
    QTest::newRow("photographs to a palette given")
        << "photos" << QStringList{"--to", "xyz", "--palette", "GRID"} << false;
}

// One palette for the set, every output with it in the same order; a set whose colours fit
// keeps every colour, in order of first appearance; --save-palette writes that palette.
void TestConvert::sharedPalette()
{
    QFETCH(QString, set);
    QFETCH(QStringList, options);
    QFETCH(bool, fits);
    static int run = 0;
    const QString folder = QStringLiteral("shared%1").arg(++run);
    QVERIFY(QDir().mkpath(Path(folder + "/in")));
    QStringList inputs;
    QList<QImage> pictures;
    // Sprite i uses the 40 colours from i * 10 on: 0 to 39, 10 to 49 and 20 to 59. Together these
    // are 60, which fits beside entry 0, while three separate palettes would differ from each
    // other.
    const QList<QRgb> colours = RandomPalette(60, 5);
    for (int i = 0; i < 3; ++i) {
        QImage picture;
        if (set == "sprites") {
            picture = QImage(30 + i, 20, QImage::Format_ARGB32);
            QRandomGenerator random{quint32(i)};
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    picture.setPixel(x, y,
                                     x < 2 || y < 2 ? qRgba(0, 0, 0, 0)
                                                    : colours[i * 10 + int(random.bounded(40))]);
        } else {
            picture = Photograph(64 + 8 * i, 48).convertToFormat(QImage::Format_ARGB32);
        }
        const QString input = Path(QStringLiteral("%1/in/p%2.png").arg(folder).arg(i));
        QVERIFY(picture.save(input));
        inputs << input;
        pictures << picture;
    }
    // The palette file lies in the case's own folder, whose name is not known when the rows are
    // made.
    for (QString &o : options)
        if (o == "GRID") {
            o = Path(folder + "/grid.gpl");
            WriteFile(folder + "/grid.gpl", GimpBytes(GridPalette(217)));
        }
    const QString kind = options[options.indexOf("--to") + 1];
    const Result r =
        Run(options +
            QStringList{"--shared-palette", "--save-palette", Path(folder + "/saved.pal"),
                        "--out-dir", Path(folder + "/out")} +
            inputs);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());

    // The palette saved is the one every output has.
    QFile savedFile(Path(folder + "/saved.pal"));
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromLatin1(savedFile.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.mid(0, 2), (QStringList{"JASC-PAL", "0100"}));
    QList<QRgb> saved;
    for (const QString &line : lines.mid(3)) {
        const QStringList rgb = line.split(' ');
        saved << qRgb(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt());
    }
    // The count in the file must agree with the lines that follow; the converter itself refuses a
    // palette where it does not.
    QCOMPARE(int(saved.size()), lines[2].toInt());
    const qsizetype limit = options.indexOf("--colors");
    QVERIFY(saved.size() <= (limit >= 0 ? options[limit + 1].toInt() : 256));
    if (options.contains("--palette"))
        QCOMPARE(saved, GridPalette(217));

    // Starts with entry 0, which stands for the see-through pixels, and collects the visible
    // colours in the order in which they are met: file by file, and within a file row by row.
    QList<QRgb> firstSeen{saved[0]};
    for (int i = 0; i < 3; ++i) {
        const QString output = Path(QStringLiteral("%1/out/p%2.%3").arg(folder).arg(i).arg(kind));
        const Indexed out = ReadIndexed(output);
        QList<QRgb> expected = kind == "xyz" ? Padded(saved) : saved;
        if (kind == "png")
            expected[0] &= 0x00ffffffu;
        QCOMPARE(out.palette, expected);
        const QImage &picture = pictures[i];
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb c = picture.pixel(x, y);
                const int index = out.indices.constScanLine(y)[x];
                // Also checked for the photographs, which have no see-through pixel: none of their
                // pixels may be on entry 0, whatever the palette.
                QCOMPARE(index == 0, qAlpha(c) == 0);
                if (index == 0 || !fits)
                    continue;
                QCOMPARE(saved[index], c);
                if (!firstSeen.contains(c))
                    firstSeen << c;
            }
    }
    if (fits)
        QCOMPARE(saved, firstSeen);
}

// The palette of a set is the same whatever the number of workers that read it, whether
// its colours fit or are counted coarser past 2^18 of them.
void TestConvert::sharedPaletteOnAnyNumberOfWorkers()
{
    QVERIFY(QDir().mkpath(Path("workers")));
    QStringList sprites, photos;
    for (int i = 0; i < 6; ++i) {
        // Pictures i and i + 3 share a palette but not their indices, so the workers meet the same
        // colours in different files and in a different order.
        const QImage sprite = IndexedPicture(20, 20, RandomPalette(30, quint32(i % 3)), quint32(i));
        sprites << Path(QStringLiteral("workers/s%1.bmp").arg(i));
        WriteFile(QStringLiteral("workers/s%1.bmp").arg(i), Bmp8(sprite));
    }
    // Three photographs of grain at full size: far more than 2^18 colours together.
    for (int i = 0; i < 3; ++i) {
        // The three have 120000, 132000 and 144000 pixels of random colour, 396000 together,
        // against 2^18 = 262144. How the files are divided among the workers must not show even
        // when colours are merged.
        QImage noise(400 + 40 * i, 300, QImage::Format_RGB32);
        QRandomGenerator random(quint32(100 + i));
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, random.generate() | 0xff000000u);
        photos << Path(QStringLiteral("workers/n%1.png").arg(i));
        QVERIFY(noise.save(photos.last()));
    }
    for (const QStringList &inputs : {sprites, photos}) {
        const QList<convert::TBatchJob> jobs = convert::PlanBatch(
            inputs, Path("workers/out"), convert::TOutputKind::Xyz, false, nullptr);
        QList<QList<QRgb>> palettes;
        // One worker reads the files in order and gives the result that two and three must match.
        for (int workers : {1, 2, 3}) {
            QList<int> failed;
            palettes << convert::SharedPalette(jobs, convert::TOutputKind::Xyz, {}, workers, {},
                                               &failed);
            QVERIFY(failed.isEmpty());
        }
        QCOMPARE(palettes[1], palettes[0]);
        QCOMPARE(palettes[2], palettes[0]);
        // Equal palettes would prove nothing if they were empty or next to empty.
        QVERIFY(palettes[0].size() > 2);
    }
}

// A folder given is every picture under it, its subfolders kept; other files are skipped
// and counted; clashes are decided as for files given one by one.
void TestConvert::folders()
{
    QDir(Path("game")).removeRecursively();
    const QImage hero = IndexedPicture(12, 8, RandomPalette(9, 1), 1);
    const QImage face = IndexedPicture(6, 6, RandomPalette(5, 2), 2);
    for (const char *folder : {"game/Project/CharSet", "game/Project/FaceSet/old",
                               "game/Project/.git", "game/Project/Sound"})
        QVERIFY(QDir().mkpath(Path(folder)));
    // hero.bmp and hero.png would both become hero.xyz. The bitmap comes first in the folder's
    // order and wins, which the pixels read at the end confirm.
    WriteFile("game/Project/CharSet/hero.bmp", Bmp8(hero));
    WriteFile("game/Project/CharSet/hero.png", PalettePng(face, 8, false));
    WriteFile("game/Project/title.bmp", Bmp8(face));
    WriteFile("game/Project/CharSet/Thumbs.db", "not a picture");
    WriteFile("game/Project/FaceSet/old/face.xyz", XyzBytes(face));
    WriteFile("game/Project/Sound/step.wav", "RIFF");
    WriteFile("game/Project/RPG_RT.ini", "[RPG_RT]");
    // Lies in a hidden folder, so it is neither converted nor reported. It does not count among
    // the skipped files either: those are Thumbs.db, step.wav and RPG_RT.ini, three in all.
    WriteFile("game/Project/.git/logo.png", "hidden, never read");
    // A file beside the folder whose output the folder's picture already takes.
    WriteFile("game/title.png", PalettePng(hero, 8, false));

    // The status is 1 because of the two clashes; files that are no pictures are mentioned at the
    // end but are not failures.
    const Result r = Run({"--to", "xyz", "--out-dir", Path("game/out"), Path("game/Project"),
                          Path("game/title.png")});
    QCOMPARE(r.status, 1);
    const QString from = Path("game/Project") + '/';
    QCOMPARE(r.err, from + "CharSet/hero.png: " + Path("game/out/CharSet/hero.xyz") +
                        " ya se escribe desde " + from + "CharSet/hero.bmp\n" +
                        Path("game/title.png") + ": " + Path("game/out/title.xyz") +
                        " ya se escribe desde " + from + "title.bmp\n" +
                        "3 archivos omitidos: no son imágenes\n");
    QStringList made;
    QDirIterator it(Path("game/out"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        made << QDir(Path("game/out")).relativeFilePath(it.next());
    // The order in which the folders are walked is not fixed, so the list is sorted before it is
    // compared.
    made.sort();
    QCOMPARE(made, (QStringList{"CharSet/hero.xyz", "FaceSet/old/face.xyz", "title.xyz"}));
    QVERIFY(SameIndices(ReadXyz(Path("game/out/CharSet/hero.xyz")), hero));
    QVERIFY(SameIndices(ReadXyz(Path("game/out/FaceSet/old/face.xyz")), face));
}

// Makes a main function with a QCoreApplication and no GUI, so the test runs without a display, as
// its child does. The include after it holds the generated code for Q_OBJECT, needed here because
// the class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"
