#pragma once

// The text rules every parser shares: what counts as whitespace, trimming, lines,
// tokens, the tail fold and padding. All texts are valid UTF-8; cells are views into
// the text they came from wherever possible so that large outputs are not copied.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabulo::text {

namespace detail {
inline constexpr bool isAsciiSpace(unsigned char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
} // namespace detail

// Byte length of the whitespace character that starts at s[i], or 0 when there is none.
// Whitespace is exactly U+0009-U+000D, U+0020, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 and U+FEFF.
inline std::size_t whitespaceAt(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return detail::isAsciiSpace(c) ? 1 : 0;
    const std::size_t left = s.size() - i;
    const auto b1 = left > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    switch (c) {
    case 0xC2:
        return b1 == 0xA0 ? 2 : 0;
    case 0xE1:
        return left > 2 && b1 == 0x9A && static_cast<unsigned char>(s[i + 2]) == 0x80 ? 3 : 0;
    case 0xE2: {
        if (left < 3)
            return 0;
        const auto b2 = static_cast<unsigned char>(s[i + 2]);
        if (b1 == 0x80)
            return (b2 <= 0x8A && b2 >= 0x80) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
        return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
    }
    case 0xE3:
        return left > 2 && b1 == 0x80 && static_cast<unsigned char>(s[i + 2]) == 0x80 ? 3 : 0;
    case 0xEF:
        return left > 2 && b1 == 0xBB && static_cast<unsigned char>(s[i + 2]) == 0xBF ? 3 : 0;
    default:
        return 0;
    }
}

// Byte length of the whitespace character that ends just before s[end], or 0.
std::size_t whitespaceBefore(std::string_view s, std::size_t end);

std::string_view trimStart(std::string_view s);
std::string_view trimEnd(std::string_view s);
inline std::string_view trim(std::string_view s)
{
    return trimEnd(trimStart(s));
}

// True when nothing is left of the text after trimming.
inline bool isBlank(std::string_view s)
{
    return trimStart(s).empty();
}

// Walks the lines of a text: the pieces between line feeds. A text ending in a line feed
// has an empty last line; the empty text is one empty line.
class Lines
{
public:
    explicit Lines(std::string_view text) : m_text(text) {}
    bool next(std::string_view &line)
    {
        if (m_done)
            return false;
        const std::size_t nl = m_text.find('\n', m_pos);
        if (nl == std::string_view::npos) {
            line = m_text.substr(m_pos);
            m_done = true;
        } else {
            line = m_text.substr(m_pos, nl - m_pos);
            m_pos = nl + 1;
        }
        ++m_number;
        return true;
    }
    // 1-based number of the line last returned by next().
    std::size_t lineNumber() const { return m_number; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_number = 0;
    bool m_done = false;
};

// The first line of a text: the whole text when it holds no line feed.
inline std::string_view firstLine(std::string_view text)
{
    return text.substr(0, text.find('\n'));
}

// The text after its first line feed, and whether there was one.
inline bool afterFirstLine(std::string_view text, std::string_view &rest)
{
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos)
        return false;
    rest = text.substr(nl + 1);
    return true;
}

// No line is split into more pieces than this: the last one holds the rest of the line as it
// stands (its trailing blanks left out). Nobody reads a table that wide, and a line of
// millions of words would otherwise cost many times its bytes in titles and cells.
inline constexpr std::size_t kMaxPieces = 1000;

// Tells whether a split on this thread stopped at kMaxPieces while it lived, so that a parse
// can say that its last column holds the rest of a line. Watches nest.
class PieceLimitWatch
{
public:
    PieceLimitWatch();
    ~PieceLimitWatch();
    PieceLimitWatch(const PieceLimitWatch &) = delete;
    PieceLimitWatch &operator=(const PieceLimitWatch &) = delete;
    bool reached() const { return m_reached; }
    // Called by the splits when they stop at the limit.
    static void noteReached();

private:
    PieceLimitWatch *m_outer;
    bool m_reached = false;
};

// Splits a text at runs of whitespace. Leading whitespace gives an empty first token and
// trailing whitespace an empty last token; the empty text gives one empty token.
// Every token is a view into the text, empty ones included, so that a later fold can tell
// whether the original bytes can be reused. At most kMaxPieces tokens.
void tokenize(std::string_view s, std::vector<std::string_view> &out);

// Splits a trimmed text at runs of two or more whitespace characters. Pieces are views; at
// most kMaxPieces of them.
void splitAtWideGaps(std::string_view s, std::vector<std::string_view> &out);

// Splits a text at every `separator` byte (an ASCII one), at most kMaxPieces pieces, each a
// view, each trimmed or not.
void splitAt(std::string_view s, char separator, bool trimPieces, std::vector<std::string_view> &out);

// Raised by the tail fold when a cell list is too short to be folded.
class IndexRangeError : public std::out_of_range
{
public:
    using std::out_of_range::out_of_range;
};

// Keeps cells [0, k) and joins cells [k, end) with single spaces into one last cell, so
// the list ends up with exactly k+1 cells. When the joined cells already stand in the
// source separated by single spaces the result is a view of the source; otherwise it is
// built in `scratch`, which must outlive the use of the cells.
// Throws IndexRangeError when there are fewer than k cells.
void tailFold(std::vector<std::string_view> &cells, std::size_t k, std::string &scratch);

// Pads a cell list with empty texts to `count` cells; longer lists stay as they are.
inline void normalize(std::vector<std::string_view> &cells, std::size_t count)
{
    if (cells.size() < count)
        cells.resize(count, std::string_view());
}

// Pads a list of at most n cells to n cells; folds a longer one at n-1 so that the free-text
// last column takes the rest of the line.
inline void padOrFold(std::vector<std::string_view> &cells, std::size_t n, std::string &scratch)
{
    if (cells.size() <= n)
        normalize(cells, n);
    else
        tailFold(cells, n - 1, scratch);
}

// Keeps cells [0, k) and makes cell k the line's own text from the start of token k to the
// end of the line, trailing whitespace left out, so that inner blanks stay exactly as they
// were. `tokens` must be views into `line`; lists of at most k+1 cells stay as they are.
void foldRest(std::vector<std::string_view> &tokens, std::size_t k, std::string_view line);

// Shorthands used where a few owning strings are wanted (headers).
std::vector<std::string> toStrings(const std::vector<std::string_view> &views);

// The tokens of the first line, not trimmed, as owning strings.
std::vector<std::string> firstLineTokens(std::string_view text);

// Lower-cases the ASCII letters of a text.
std::string asciiLower(std::string_view s);

// True when the text starts with one or more ASCII digits followed by `after`; `end`
// receives the position just after `after`.
bool startsWithDigitsThen(std::string_view s, std::string_view after, std::size_t *end = nullptr);

// Terminal escape sequences: CSI ("ESC [" … final byte, the SGR colours among them), OSC
// ("ESC ]" … BEL or string terminator), the other string sequences (DCS, SOS, PM, APC) and the short
// two- and three-byte ones. True when `text` holds any; `out` then receives the text
// without them. A string sequence left open ends at the end of its line, so that one stray
// byte cannot swallow the rest of an output.
bool stripTerminalEscapes(std::string_view text, std::string &out);

// What the parsers read of an output: without a byte-order mark at its very start, with
// CRLF line ends as plain line feeds and without terminal escape sequences. Returns a view
// of `text` when nothing but the mark had to go, else a view of `scratch`.
std::string_view cleanOutput(std::string_view text, std::string &scratch);

} // namespace tabulo::text
