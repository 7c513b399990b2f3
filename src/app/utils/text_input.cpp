/*
 * Cleans up typed text and turns it into numbers; parseWholeNumber trims its input through
 * trimmedInput first.
 */
#include "app/utils/text_input.h"

#include <limits>

namespace tabulo {

namespace {
bool isTrimmed(QChar c)
{
    // U+FEFF is a format character in Unicode, not a space, so isSpace() does not cover it.
    return c.isSpace() || c.unicode() == 0xFEFF;
}
} // namespace

QString trimmedInput(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<qint64> parseWholeNumber(const QString &input)
{
    const QString text = trimmedInput(input);
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (text.mid(i, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0) {
        base = 16;
        i += 2;
    }
    // Catches empty input as well as a lone sign or a bare "0x".
    if (i >= text.size())
        return std::nullopt;
    // Accumulate towards the negative end, which holds one more value than the positive.
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        // Checked before multiplying, since signed overflow is undefined. In decimal, with value
        // at -922337203685477580, a digit 8 passes and gives exactly the minimum, while a 9 is
        // refused.
        if (value < (min + digit) / base)
            return std::nullopt;
        value = value * base - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so negating it would overflow.
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace tabulo
