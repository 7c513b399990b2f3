#include "core/natural_compare.h"

#include "core/parser/text_rules.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

namespace tabulo {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char foldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The power of 1024 that a size letter stands for, or -1.
int unitPower(char c)
{
    switch (c) {
    case 'K':
    case 'k':
        return 1;
    case 'M':
        return 2;
    case 'G':
        return 3;
    case 'T':
        return 4;
    case 'P':
        return 5;
    case 'E':
        return 6;
    case 'Z':
        return 7;
    default:
        return -1;
    }
}

// Compares the digit runs a[ia, ea) and b[ib, eb) by value without converting them, so
// that runs longer than any integer type still order correctly.
int compareDigitRuns(std::string_view a, std::size_t ia, std::size_t ea, std::string_view b, std::size_t ib,
                     std::size_t eb)
{
    while (ia < ea && a[ia] == '0')
        ++ia;
    while (ib < eb && b[ib] == '0')
        ++ib;
    if (ea - ia != eb - ib)
        return ea - ia < eb - ib ? -1 : 1;
    for (; ia < ea; ++ia, ++ib)
        if (a[ia] != b[ib])
            return a[ia] < b[ib] ? -1 : 1;
    return 0;
}

// 1 to 12 when the text starts with a month name that no letter follows, else 0.
int monthOf(std::string_view s)
{
    static constexpr std::string_view kMonths[] = {"january",   "february", "march",    "april",
                                                   "may",       "june",     "july",     "august",
                                                   "september", "october",  "november", "december"};
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t letters = 0;
    while (letters < s.size() && isLetter(s[letters]))
        ++letters;
    if (letters < 3)
        return 0;
    for (int m = 0; m < 12; ++m) {
        const std::string_view name = kMonths[m];
        if (letters != 3 && letters != name.size())
            continue;
        std::size_t i = 0;
        while (i < letters && foldCase(s[i]) == name[i])
            ++i;
        if (i == letters)
            return m + 1;
    }
    return 0;
}

// The moment an `ls -l` date stands for, as a number that grows with time: "Mar 14  2023"
// (older than half a year, or in the future) and "Dec  1 10:00" (within the last half
// year, so of this year or the last: whichever puts it at most a day ahead of today).
std::optional<double> listingDate(std::string_view s, int month)
{
    std::size_t i = 3;
    while (i < s.size() && (s[i] >= 'a' && s[i] <= 'z'))
        ++i; // a full month name
    const auto skipBlanks = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] == ' ')
            ++i;
        return i > from;
    };
    const auto number = [&](std::size_t maxDigits, int &out) {
        const std::size_t from = i;
        out = 0;
        while (i < s.size() && isDigit(s[i]) && i - from < maxDigits)
            out = out * 10 + (s[i++] - '0');
        return i > from;
    };
    int day = 0, a = 0, b = 0;
    if (!skipBlanks() || !number(2, day) || day < 1 || day > 31 || !skipBlanks() || !number(4, a))
        return std::nullopt;
    double moment;
    if (i < s.size() && s[i] == ':') {
        ++i;
        const std::size_t from = i;
        if (!number(2, b) || i - from != 2 || a > 23 || b > 59)
            return std::nullopt;
        const std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        int year = today.tm_year + 1900;
        if (month * 100 + day > (today.tm_mon + 1) * 100 + today.tm_mday + 1)
            --year;
        moment = year * 10000.0 + month * 100 + day + (a * 60 + b) / 1440.0;
    } else {
        if (a < 1000)
            return std::nullopt;
        moment = a * 10000.0 + month * 100 + day;
    }
    return i == s.size() ? std::optional<double>(moment) : std::nullopt;
}

} // namespace

std::optional<double> cellNumber(std::string_view text)
{
    const std::string_view s = text::trim(text);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    const std::size_t numberEnd = i;

    double scale = 1;
    if (i < s.size()) {
        if (s[i] == '%') {
            ++i;
        } else if (s[i] == 'B') {
            ++i;
        } else if (const int power = unitPower(s[i]); power > 0) {
            ++i;
            if (i < s.size() && s[i] == 'i')
                ++i;
            if (i < s.size() && (s[i] == 'B' || s[i] == 'b'))
                ++i;
            scale = std::ldexp(1.0, 10 * power);
        }
    }
    if (i != s.size())
        return std::nullopt;

    // from_chars reads "1.5" the same under every locale (strtod follows LC_NUMERIC and
    // stops at the point under a comma locale); it takes no leading plus sign.
    const std::size_t start = s[0] == '+' ? 1 : 0;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data() + start, s.data() + numberEnd, value);
    if (error == std::errc::result_out_of_range) {
        // Too many digits for a double: past its range when the integer part has a digit
        // other than zero, else too small to tell from zero.
        const auto integer = s.substr(start, numberEnd - start);
        const bool large =
            integer.substr(0, integer.find('.')).find_first_not_of("-0") != std::string_view::npos;
        value = large ? HUGE_VAL : 0.0;
        if (s[start] == '-')
            value = -value;
    } else if (error != std::errc() || end != s.data() + numberEnd)
        return std::nullopt;
    return value * scale;
}

int naturalCompare(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            if (const int c = compareDigitRuns(a, i, ei, b, j, ej))
                return c;
            i = ei;
            j = ej;
            continue;
        }
        // A digit run sorts as its first digit would against any other character, which
        // keeps the order a strict weak one.
        const auto ca = static_cast<unsigned char>(foldCase(a[i]));
        const auto cb = static_cast<unsigned char>(foldCase(b[j]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

CellSortKey cellSortKey(std::string_view text)
{
    if (text::isBlank(text))
        return {CellKind::Empty, 0};
    if (const auto n = cellNumber(text); n && !std::isnan(*n))
        return {CellKind::Number, *n};
    if (const int month = monthOf(text::trimStart(text))) {
        if (const auto moment = listingDate(text::trim(text), month))
            return {CellKind::Month, *moment};
        return {CellKind::Month, double(month)};
    }
    return {CellKind::Text, 0};
}

int compareCells(std::string_view a, const CellSortKey &ka, std::string_view b, const CellSortKey &kb)
{
    if (ka.kind != kb.kind)
        return ka.kind < kb.kind ? -1 : 1;
    switch (ka.kind) {
    case CellKind::Number:
        return ka.number < kb.number ? -1 : (kb.number < ka.number ? 1 : 0);
    case CellKind::Month:
        if (ka.number != kb.number)
            return ka.number < kb.number ? -1 : 1;
        return naturalCompare(text::trimStart(a), text::trimStart(b));
    case CellKind::Text:
        return naturalCompare(a, b);
    case CellKind::Empty:
        break;
    }
    return 0;
}

int compareCells(std::string_view a, std::string_view b)
{
    return compareCells(a, cellSortKey(a), b, cellSortKey(b));
}

} // namespace tabulo
