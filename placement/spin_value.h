#pragma once

#include <QChar>
#include <QString>

#include <cstdint>

// The value of a coordinate edit's text, read the way the platform's integer
// conversion reads it: optional leading blanks, at most one sign, then decimal digits
// or a hexadecimal form introduced by "$", "x" or "0x" (any case). Hexadecimal values
// up to FFFFFFFF wrap into the signed range, as the platform's do. Before reading, every
// `thousands` separator is removed when it differs from `decimal`. Anything else (empty,
// a lone sign, another character, trailing blanks, a decimal value outside the 32-bit
// range) reads as 0.
namespace placement {

int32_t SpinValue(const QString &text, QChar thousands, QChar decimal);

} // namespace placement
