#pragma once

#include <QByteArray>
#include <QString>

// Putting a converted file on disk, whole or not at all.
namespace convert {

// Writes `bytes` to a temporary file beside `output` and renames it over `output` once
// complete: a failure leaves `output` as it was and nothing beside it, and another name
// for the old file (a hard link) keeps the old bytes. Raises ECannotWrite.
void WriteReplacing(const QString &output, const QByteArray &bytes);

// Writes `bytes` into `output` itself, truncated and filled, so whoever holds it open
// (a file manager waiting for a thumbnail) reads them. A failed write leaves it empty,
// and removes it when it did not exist before. Raises ECannotWrite.
void WriteInPlace(const QString &output, const QByteArray &bytes);

} // namespace convert
