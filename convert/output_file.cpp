#include "output_file.h"

#include "convert_exceptions.h"

#include <QFile>
#include <QSaveFile>

namespace convert {

void WriteReplacing(const QString &output, const QByteArray &bytes)
{
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw ECannotWrite(output, file.errorString());
}

void WriteInPlace(const QString &output, const QByteArray &bytes)
{
    QFile file(output);
    const bool existed = file.exists();
    // Truncated, not replaced: it stays the file the caller holds.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw ECannotWrite(output, file.errorString());
    if (file.write(bytes) == bytes.size() && file.flush()) {
        file.close();
        if (file.error() == QFileDevice::NoError)
            return;
    }
    const QString reason = file.errorString();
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
