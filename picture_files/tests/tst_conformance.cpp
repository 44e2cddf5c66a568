// The public corpora: PngSuite pixel for pixel against a reference decoder (PIL, run
// once per test run by reference_decode.py), the BMP suite's good files against the
// same, and every file of every set loaded and drawn without a crash or a hang, ending
// as a loaded picture or with one of the documented messages (printed for the record).
// Skips when the corpora are absent; skips only the comparisons when PIL is.

#include "bitmap.h"
#include "exception.h"
#include "formats.h"
#include "messages.h"
#include "picture.h"
#include "png_object.h"
#include "stream.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Corpora = QStringLiteral(QUILLANE_CORPORA);

QStringList filesIn(const QString &folder, const QStringList &patterns, bool recursive = false)
{
    QStringList files;
    QDirIterator it(Corpora + QLatin1Char('/') + folder, patterns, QDir::Files,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

const QStringList PngMessages = {
    Messages::PNGInvalidHeader,    Messages::PNGUnexpectedEnd,   Messages::PNGIHDRNotFirst,
    Messages::PNGInvalidIHDR,      Messages::PNGSizeExceeded,    Messages::PNGUnknownCompression,
    Messages::PNGUnknownInterlace, Messages::PNGUnknownCritical, Messages::PNGInvalidCRC,
    Messages::PNGMissingParts,     Messages::PNGInvalidPalette,  Messages::PNGNoImageData,
};

bool isPngMessage(const QString &message)
{
    return PngMessages.contains(message) ||
           message.startsWith(Messages::PNGZlibError.left(Messages::PNGZlibError.indexOf('%')));
}

// A message template's text with each "%N" standing for `argument` (a pattern).
QRegularExpression templatePattern(const QString &message, const QString &argument)
{
    QStringList pieces = message.split(QRegularExpression(QStringLiteral("%\\d")));
    for (QString &piece : pieces)
        piece = QRegularExpression::escape(piece);
    return QRegularExpression(QLatin1Char('^') + pieces.join(argument) + QLatin1Char('$'));
}

// Whether a failure's text is one the loader and the readers document: a fixed message,
// or a template filled as documented.
bool isDocumentedMessage(const QString &message)
{
    const QStringList fixed =
        PngMessages + QStringList{Messages::StreamReadError,      Messages::InvalidBitmap,
                                  Messages::InvalidIcon,          Messages::InvalidMetafile,
                                  Messages::OutOfMemory,          Messages::PNGOutOfMemory,
                                  Messages::PNGNoSuchPaletteEntry};
    if (fixed.contains(message))
        return true;
    const QString zlibDescriptions = QStringLiteral(
        "(file error \\(-1\\)|stream error \\(-2\\)|data error \\(-3\\)|"
        "insufficient memory \\(-4\\)|buffer error \\(-5\\)|incompatible version \\(-6\\))");
    const QRegularExpression templates[] = {
        templatePattern(Messages::JpegError, QStringLiteral("\\d+")),
        templatePattern(Messages::ImageTooLarge, QStringLiteral("\\d+")),
        templatePattern(Messages::UnsupportedExtension, QStringLiteral("[^./\\\\:]*")),
        templatePattern(Messages::PNGZlibError, zlibDescriptions),
    };
    for (const QRegularExpression &pattern : templates)
        if (pattern.match(message).hasMatch())
            return true;
    return false;
}

// The reference's pixels as premultiplied ARGB, or a null image.
QImage referenceImage(const QString &folder, const QString &file)
{
    QFile f(folder + QLatin1Char('/') + QFileInfo(file).fileName() + QStringLiteral(".rgba"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> size = f.readLine().trimmed().split(' ');
    const int w = size.value(0).toInt(), h = size.value(1).toInt();
    const QByteArray pixels = f.readAll();
    if (pixels.size() != qsizetype(w) * h * 4)
        return {};
    QImage rgba(reinterpret_cast<const uchar *>(pixels.constData()), w, h, w * 4,
                QImage::Format_RGBA8888);
    return rgba.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QString firstDifference(const QImage &actual, const QImage &expected, bool compareAlpha)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            QRgb p = a.pixel(x, y), q = expected.pixel(x, y);
            if (!compareAlpha) {
                p |= 0xff000000u;
                q |= 0xff000000u;
            }
            if (p != q)
                return QStringLiteral("pixel (%1, %2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(p, 8, 16, QLatin1Char('0'))
                    .arg(q, 8, 16, QLatin1Char('0'));
        }
    return {};
}

// Loads through the registry as the window does and draws twice; returns the failure's
// message, empty when it loaded. `loaded` tells whether the picture took an image.
QString loadAndDraw(const QString &path, bool &loaded)
{
    TPicture picture;
    loaded = false;
    try {
        picture.LoadFromFile(path);
    } catch (const Exception &e) {
        return e.Message();
    }
    loaded = picture.Graphic() != nullptr;
    if (!loaded)
        return QStringLiteral("no image after a load that raised nothing");
    QImage target(96, 96, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    QPainter painter(&target);
    for (int i = 0; i < 2; ++i) {
        try {
            picture.Graphic()->Draw(painter, QRect(0, 0, 96, 96));
        } catch (const Exception &e) {
            return e.Message();
        }
    }
    return {};
}

} // namespace

class TestConformance : public QObject {
    Q_OBJECT

    TFormatsRegistration registration_;
    QTemporaryDir references_;
    bool haveReferences_ = false;

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDir(Corpora).exists())
            QSKIP("The public corpora (shared/corpora) are absent.");
        const QStringList inputs = filesIn(QStringLiteral("pngsuite"), {QStringLiteral("*.png")}) +
                                   filesIn(QStringLiteral("bmpsuite/g"), {QStringLiteral("*.bmp")});
#ifdef Q_OS_WIN
        // The reference decoder is the host's Python; the Windows build's pixels are
        // compared with the Linux build's through the converter's outputs instead.
        qInfo("No reference decoder on Windows: pixels are not compared here.");
        return;
#endif
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     QStringList{QStringLiteral(QUILLANE_SOURCE_DIR
                                                "/picture_files/tests/reference_decode.py"),
                                 references_.path()} +
                         inputs);
        haveReferences_ = python.waitForFinished(600000) &&
                          python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
        if (!haveReferences_)
            qWarning("No reference decoder (python3-pil): pixels are not compared.");
    }

    void pngSuite_data()
    {
        QTest::addColumn<QString>("path");
        for (const QString &f : filesIn(QStringLiteral("pngsuite"), {QStringLiteral("*.png")}))
            QTest::newRow(qPrintable(QFileInfo(f).fileName())) << f;
    }

    // Files whose name starts with "x" are PngSuite's broken ones.
    void pngSuite()
    {
        QFETCH(QString, path);
        const bool broken = QFileInfo(path).fileName().startsWith(QLatin1Char('x'));
        TPNGObject png;
        try {
            TFileStream stream(path, TFileStream::Mode::OpenRead);
            png.LoadFromStream(stream);
        } catch (const Exception &e) {
            QVERIFY2(broken, qPrintable(e.Message()));
            QVERIFY2(isPngMessage(e.Message()), qPrintable(e.Message()));
            qInfo("refused: %s", qPrintable(e.Message().section(QLatin1Char('\n'), 0, 0)));
            return;
        }
        QVERIFY2(!broken, "a broken file loaded");
        if (!haveReferences_)
            return;
        const QImage expected = referenceImage(references_.path(), path);
        QVERIFY2(!expected.isNull(), "no reference");
        const QString difference = firstDifference(png.Image(), expected, true);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void bmpSuiteGood_data()
    {
        QTest::addColumn<QString>("path");
        for (const QString &f : filesIn(QStringLiteral("bmpsuite/g"), {QStringLiteral("*.bmp")}))
            QTest::newRow(qPrintable(QFileInfo(f).fileName())) << f;
    }

    void bmpSuiteGood()
    {
        QFETCH(QString, path);
        TBitmap bitmap;
        try {
            TFileStream stream(path, TFileStream::Mode::OpenRead);
            bitmap.LoadFromStream(stream);
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.Message()));
        }
        const QImage expected =
            haveReferences_ ? referenceImage(references_.path(), path) : QImage();
        if (expected.isNull())
            return; // the reference cannot read every good file
        const QString difference = firstDifference(bitmap.Image(), expected, false);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void everyFileLoadsOrFailsCleanly_data()
    {
        QTest::addColumn<QString>("path");
        const QStringList images = {"*.png", "*.bmp", "*.ico", "*.jpg", "*.jpeg",
                                    "*.dib", "*.cur", "*.wmf", "*.emf"};
        for (const char *set :
             {"png-crashers", "bmpsuite", "bmp-extra", "jpeg", "ico", "emf", "wmf"})
            for (const QString &f : filesIn(QLatin1String(set), images, true))
                QTest::newRow(qPrintable(QDir(Corpora).relativeFilePath(f))) << f;
    }

    void everyFileLoadsOrFailsCleanly()
    {
        QFETCH(QString, path);
        bool loaded = false;
        const QString outcome = loadAndDraw(path, loaded);
        qInfo("%s%s", loaded ? "loaded" : "refused",
              outcome.isEmpty() ? "" : qPrintable(": " + outcome.section(QLatin1Char('\n'), 0, 0)));
        // A loaded picture drawn without complaint, or a documented message (a picture may
        // load and then report its damaged data at the first drawing).
        QVERIFY2(outcome.isEmpty() ? loaded : isDocumentedMessage(outcome),
                 qPrintable(QStringLiteral("undocumented outcome: ") + outcome));
    }
};

QTEST_MAIN(TestConformance)
#include "tst_conformance.moc"
