#include "output_file.h"

#include "convert_exceptions.h"
#include "platform.h"

#include <QFile>
#include <QSaveFile>

namespace convert {

namespace {

// Unbuffered, so every short write shows here and not as a flush that passes for done
// (Qt's file engine reports a write cut short by a file-size limit as a success); the
// write after a short one fails with the system's reason.
bool WriteAll(QFileDevice &file, const QByteArray &bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

void WriteReplacing(const QString &output, const QByteArray &bytes)
{
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !WriteAll(file, bytes) ||
        !file.commit())
        throw ECannotWrite(output, Platform::FileErrorText(file.errorString()));
}

void WriteInPlace(const QString &output, const QByteArray &bytes)
{
    QFile file(output);
    const bool existed = file.exists();
    // Truncated, not replaced: it stays the file the caller holds.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw ECannotWrite(output, Platform::FileErrorText(file.errorString()));
    if (WriteAll(file, bytes)) {
        file.close();
        if (file.error() == QFileDevice::NoError)
            return;
    }
    const QString reason = Platform::FileErrorText(file.errorString());
    if (file.isOpen())
        file.resize(0);
    else
        QFile::resize(output, 0);
    file.close();
    if (!existed)
        QFile::remove(output);
    throw ECannotWrite(output, reason);
}

} // namespace convert
