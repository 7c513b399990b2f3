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
        while (i < size) {
            // Column padding is runs of plain blanks: take them eight at a time.
            if (i + 8 <= size) {
                std::uint64_t x;
                std::memcpy(&x, base + i, 8);
                if (x == 0x2020202020202020ull) {
                    i += 8;
                    count += 8;
                    continue;
                }
            }
            const std::size_t n = base[i] == ' ' ? 1 : whitespaceAt(s, i);
            if (n == 0)
                break;
            i += n;
            ++count;
        }
        if (count >= minRun) {
            // The last piece allowed: the rest of the line, unless only blanks follow (the
            // usual empty last token, nothing joined).
            if (out.size() + 1 == kMaxPieces && i < size) {
                out.push_back(trimEnd(std::string_view(base + pieceStart, size - pieceStart)));
                PieceLimitWatch::noteReached();
                return;
            }
            out.emplace_back(base + pieceStart, runStart - pieceStart);
            pieceStart = i;
        }
    }
    out.emplace_back(base + pieceStart, size - pieceStart);
}

thread_local PieceLimitWatch *activeWatch = nullptr;
} // namespace

PieceLimitWatch::PieceLimitWatch() : m_outer(activeWatch)
{
    activeWatch = this;
}

PieceLimitWatch::~PieceLimitWatch()
{
    activeWatch = m_outer;
    if (m_outer && m_reached)
        m_outer->m_reached = true;
}

void PieceLimitWatch::noteReached()
{
    if (activeWatch)
        activeWatch->m_reached = true;
}

void splitAt(std::string_view s, char separator, bool trimPieces, std::vector<std::string_view> &out)
{
    out.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(separator, start);
        if (at == std::string_view::npos || out.size() + 1 == kMaxPieces) {
            const std::string_view rest = s.substr(start);
            out.push_back(trimPieces ? trim(rest) : rest);
            if (at != std::string_view::npos)
                PieceLimitWatch::noteReached();
            return;
        }
        const std::string_view piece = s.substr(start, at - start);
        out.push_back(trimPieces ? trim(piece) : piece);
        start = at + 1;
    }
}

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

void foldRest(std::vector<std::string_view> &tokens, std::size_t k, std::string_view line)
{
    if (tokens.size() <= k + 1)
        return;
    const std::string_view rest = line.substr(std::size_t(tokens[k].data() - line.data()));
    tokens[k] = trimEnd(rest);
    tokens.resize(k + 1);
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

namespace {
constexpr char kEsc = '\x1B';

// Length of the escape sequence that starts at s[i] (an ESC), at least 1.
std::size_t escapeLength(std::string_view s, std::size_t i)
{
    std::size_t j = i + 1;
    if (j >= s.size())
        return 1;
    const char kind = s[j++];
    if (kind == '[') {
        // CSI: parameter bytes, intermediate bytes, one final byte. A sequence broken off
        // by anything else ends before it.
        while (j < s.size() && s[j] >= 0x30 && s[j] <= 0x3F)
            ++j;
        while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F)
            ++j;
        if (j < s.size() && s[j] >= 0x40 && s[j] <= 0x7E)
            ++j;
        return j - i;
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        // String sequences end at ST (ESC \); OSC also at BEL.
        for (; j < s.size() && s[j] != '\n'; ++j) {
            if (kind == ']' && s[j] == '\x07')
                return j + 1 - i;
            if (s[j] == kEsc && j + 1 < s.size() && s[j + 1] == '\\')
                return j + 2 - i;
        }
        return j - i;
    }
    // nF sequences (ESC, intermediates, final byte), such as the character-set choice
    // "ESC ( B"; otherwise ESC and one byte ("ESC =", "ESC 7").
    --j;
    while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F)
        ++j;
    if (j < s.size() && s[j] >= 0x30 && s[j] <= 0x7E)
        ++j;
    return j - i;
}
} // namespace

bool stripTerminalEscapes(std::string_view text, std::string &out)
{
    std::size_t at = text.find(kEsc);
    if (at == std::string_view::npos)
        return false;
    out.clear();
    out.reserve(text.size());
    std::size_t from = 0;
    while (at != std::string_view::npos) {
        out.append(text.substr(from, at - from));
        from = at + escapeLength(text, at);
        at = text.find(kEsc, from);
    }
    out.append(text.substr(from));
    return true;
}

std::string_view cleanOutput(std::string_view text, std::string &scratch)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::string_view cleaned = text;
    std::string stripped;
    if (stripTerminalEscapes(text, stripped))
        cleaned = stripped;
    const std::size_t cr = cleaned.find("\r\n");
    if (cr == std::string_view::npos) {
        if (cleaned.data() == text.data())
            return text;
        scratch = std::move(stripped);
        return scratch;
    }
    std::string joined;
    joined.reserve(cleaned.size());
    std::size_t from = 0;
    for (std::size_t at = cr; at != std::string_view::npos; at = cleaned.find("\r\n", from)) {
        joined.append(cleaned.substr(from, at - from));
        from = at + 1; // keeps the line feed
    }
    joined.append(cleaned.substr(from));
    scratch = std::move(joined);
    return scratch;
}

} // namespace tabulo::text
