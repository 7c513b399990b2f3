#include "core/parser/text_rules.h"

#include <bit>
#include <cstring>

namespace tabulo::text {

std::size_t whitespaceBefore(std::string_view s, std::size_t end)
{
    if (end == 0)
        return 0;
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80)
        return detail::isAsciiSpace(last) ? 1 : 0;
    // Valid UTF-8: a whitespace character of n bytes ends here exactly when its lead byte
    // stands n bytes back and whitespaceAt recognises it from there.
    if (end >= 2 && whitespaceAt(s, end - 2) == 2)
        return 2;
    if (end >= 3 && whitespaceAt(s, end - 3) == 3)
        return 3;
    return 0;
}

std::string_view trimStart(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t n = whitespaceAt(s, i);
        if (n == 0)
            break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trimEnd(std::string_view s)
{
    std::size_t end = s.size();
    while (end > 0) {
        const std::size_t n = whitespaceBefore(s, end);
        if (n == 0)
            break;
        end -= n;
    }
    return s.substr(0, end);
}

namespace {
// Cuts a text at every run of at least `minRun` whitespace characters; shorter runs stay
// inside the pieces. Pieces are views into the text.
void splitAtRuns(std::string_view s, std::size_t minRun, std::vector<std::string_view> &out)
{
    out.clear();
    const char *const base = s.data();
    const std::size_t size = s.size();
    std::size_t pieceStart = 0;
    std::size_t i = 0;
    while (i < size) {
        // Fast path: skip printable ASCII eight bytes at a time. A byte below 0x21 or from
        // 0x80 up sets its high bit in `special`; the lowest such bit is always a real one.
        if (i + 8 <= size) {
            std::uint64_t x;
            std::memcpy(&x, base + i, 8);
            const std::uint64_t special = (((x - 0x2121212121212121ull) & ~x) | x) & 0x8080808080808080ull;
            if (special == 0) {
                i += 8;
                continue;
            }
            if constexpr (std::endian::native == std::endian::little)
                i += std::size_t(std::countr_zero(special)) / 8;
        }
        const auto c = static_cast<unsigned char>(base[i]);
        if (c > 0x20 && c < 0x80) {
            ++i;
            continue;
        }
        if (whitespaceAt(s, i) == 0) {
            ++i;
            continue;
        }
        const std::size_t runStart = i;
        std::size_t count = 0;
        for (std::size_t n; i < size && (n = whitespaceAt(s, i)) != 0; i += n)
            ++count;
        if (count >= minRun) {
            out.emplace_back(base + pieceStart, runStart - pieceStart);
            pieceStart = i;
        }
    }
    out.emplace_back(base + pieceStart, size - pieceStart);
}
} // namespace

void tokenize(std::string_view s, std::vector<std::string_view> &out)
{
    splitAtRuns(s, 1, out);
}

void splitAtWideGaps(std::string_view s, std::vector<std::string_view> &out)
{
    splitAtRuns(s, 2, out);
}

void tailFold(std::vector<std::string_view> &cells, std::size_t k, std::string &scratch)
{
    if (cells.size() < k)
        throw IndexRangeError("cannot fold " + std::to_string(cells.size()) + " fields at position " +
                              std::to_string(k));
    if (cells.size() == k) {
        cells.emplace_back();
        return;
    }
    bool contiguous = true;
    for (std::size_t i = k; i + 1 < cells.size(); ++i) {
        const char *after = cells[i].data() + cells[i].size();
        if (cells[i + 1].data() != after + 1 || *after != ' ') {
            contiguous = false;
            break;
        }
    }
    if (contiguous) {
        const char *begin = cells[k].data();
        const char *end = cells.back().data() + cells.back().size();
        cells[k] = std::string_view(begin, static_cast<std::size_t>(end - begin));
    } else {
        scratch.clear();
        for (std::size_t i = k; i < cells.size(); ++i) {
            if (i > k)
                scratch.push_back(' ');
            scratch.append(cells[i]);
        }
        cells[k] = scratch;
    }
    cells.resize(k + 1);
}

std::vector<std::string> toStrings(const std::vector<std::string_view> &views)
{
    return {views.begin(), views.end()};
}

std::vector<std::string> firstLineTokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    tokenize(firstLine(text), tokens);
    return toStrings(tokens);
}

std::string asciiLower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool startsWithDigitsThen(std::string_view s, std::string_view after, std::size_t *end)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    if (i == 0 || s.substr(i, after.size()) != after)
        return false;
    if (end)
        *end = i + after.size();
    return true;
}

} // namespace tabulo::text
