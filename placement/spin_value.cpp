/*
 * Turns the text of an edit into a 32-bit number in one pass from left to right: separators out,
 * then blanks, sign, hexadecimal prefix and digits. Text it cannot read gives 0, the same result
 * as a real zero.
 */
#include "spin_value.h"

namespace placement {

namespace {
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}
} // namespace

int32_t SpinValue(const QString &text, QChar thousands, QChar decimal)
{
    QString s = text;
    if (thousands != decimal)
        s.remove(thousands);

    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }

    bool hex = false;
    if (i < n && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Catches empty text, a lone sign and a bare prefix such as "0x", which leave no digit to
    // read.
    if (i == n)
        return 0;

    // Accumulated in 64 bits and checked after every digit, so long texts cannot wrap.
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        const int digit = HexDigit(s[i]);
        if (digit < 0 || (!hex && digit > 9))
            return 0;
        magnitude = magnitude * (hex ? 16 : 10) + digit;
        if (magnitude > (hex ? int64_t(0xFFFFFFFF) : int64_t(2147483648)))
            return 0;
    }

    if (hex) {
        // For "-$10" the 16 is negated and the cast keeps the low 32 bits, FFFFFFF0, which read as
        // -16.
        const auto bits = static_cast<uint32_t>(negative ? -magnitude : magnitude);
        return static_cast<int32_t>(bits);
    }
    if (negative)
        return static_cast<int32_t>(-magnitude);
    // The loop lets 2147483648 through because it is valid after a minus; without one it is too
    // large.
    if (magnitude > 2147483647)
        return 0;
    return static_cast<int32_t>(magnitude);
}

} // namespace placement
