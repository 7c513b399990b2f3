#include "core/parser/aligned_columns.h"

#include "core/parser/text_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tabulo::text {

namespace {

bool isAscii(std::string_view s)
{
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        if (x & 0x8080808080808080ull)
            return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80)
            return false;
    return true;
}

// Code points in [from, to) of a valid UTF-8 text: every byte that is not a continuation.
std::size_t codePoints(const char *from, const char *to)
{
    std::size_t n = 0;
    for (; from < to; ++from)
        n += (static_cast<unsigned char>(*from) & 0xC0) != 0x80;
    return n;
}

// The title words, with "Address:PortProcess" cut into the titles glued together.
struct Words
{
    std::vector<std::string_view> text;
    std::vector<ColumnSpan> span;
};

Words titleWords(std::string_view titleLine, std::span<const std::string_view> gluedAfter)
{
    Words raw;
    tokenSpans(titleLine, raw.text, raw.span);
    if (gluedAfter.empty())
        return raw;
    Words words;
    for (std::size_t i = 0; i < raw.text.size(); ++i) {
        std::string_view rest = raw.text[i];
        std::size_t start = raw.span[i].start;
        for (bool cut = true; cut;) {
            cut = false;
            for (const std::string_view glued : gluedAfter) {
                const std::size_t at = glued.empty() ? std::string_view::npos : rest.find(glued);
                if (at == std::string_view::npos || at + glued.size() >= rest.size())
                    continue;
                const std::size_t length = at + glued.size();
                const std::size_t width = codePoints(rest.data(), rest.data() + length);
                words.text.push_back(rest.substr(0, length));
                words.span.push_back({start, start + width});
                rest.remove_prefix(length);
                start += width;
                cut = true;
                break;
            }
        }
        words.text.push_back(rest);
        words.span.push_back({start, raw.span[i].end});
    }
    return words;
}

// "NODE", "PID": titles of tools that print their titles in capitals, one word each.
bool allCaps(std::string_view word)
{
    std::size_t letters = 0;
    for (const char c : word) {
        if (c >= 'a' && c <= 'z')
            return false;
        letters += c >= 'A' && c <= 'Z';
    }
    return letters >= 2;
}

} // namespace

void tokenSpans(std::string_view line, std::vector<std::string_view> &tokens, std::vector<ColumnSpan> &spans)
{
    tokenize(line, tokens);
    // Leading and trailing whitespace give empty tokens; they stand nowhere.
    if (!tokens.empty() && tokens.back().empty())
        tokens.pop_back();
    if (!tokens.empty() && tokens.front().empty())
        tokens.erase(tokens.begin());
    spans.resize(tokens.size());
    if (isAscii(line)) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const auto start = std::size_t(tokens[i].data() - line.data());
            spans[i] = {start, start + tokens[i].size()};
        }
        return;
    }
    const char *at = line.data();
    std::size_t column = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        column += codePoints(at, tokens[i].data());
        const std::size_t width = codePoints(tokens[i].data(), tokens[i].data() + tokens[i].size());
        spans[i] = {column, column + width};
        column += width;
        at = tokens[i].data() + tokens[i].size();
    }
}

AlignedColumns::AlignedColumns(std::string_view titleLine, std::span<const std::string_view> sample,
                               std::span<const std::string_view> gluedAfter)
{
    const Words words = titleWords(titleLine, gluedAfter);
    const std::size_t n = words.text.size();
    if (n == 0)
        return;
    const auto &w = words.span;

    // What the data says about each word and each gap between two neighbouring words.
    std::vector<char> hasData(n, 0);
    std::vector<std::size_t> dataStart(n, SIZE_MAX), dataEnd(n, 0);
    std::vector<char> straddled(n, 0); // a value runs from word i into word i+1
    std::vector<char> separate(n, 0);  // one line has values under word i and word i+1 apart
    std::vector<std::size_t> endsAt(n, SIZE_MAX), startsAt(n, SIZE_MAX); // line stamps
    std::vector<std::string_view> tokens;
    std::vector<ColumnSpan> spans;
    // Only what stands below the titles tells how to group them. A character takes at most
    // four bytes, so nothing that could stand below a title lies further into a line than
    // this; a very long data line is not walked to its end.
    const std::size_t reach = 4 * titleLine.size() + 64;
    for (std::size_t lineIndex = 0; lineIndex < sample.size(); ++lineIndex) {
        tokenSpans(sample[lineIndex].substr(0, reach), tokens, spans);
        for (const ColumnSpan &t : spans) {
            // The first word that ends after the token starts.
            const auto first =
                std::size_t(std::partition_point(w.begin(), w.end(),
                                                 [&](const ColumnSpan &s) { return s.end <= t.start; }) -
                            w.begin());
            std::size_t last = first;
            while (last < n && w[last].start < t.end)
                ++last;
            if (last == first)
                continue; // in a gap or past the last title
            for (std::size_t i = first; i < last; ++i) {
                hasData[i] = 1;
                dataStart[i] = std::min(dataStart[i], t.start);
                dataEnd[i] = std::max(dataEnd[i], t.end);
                if (i + 1 < last)
                    straddled[i] = 1;
            }
            endsAt[last - 1] = lineIndex;
            startsAt[first] = lineIndex;
        }
        for (std::size_t i = 0; i + 1 < n; ++i)
            if (endsAt[i] == lineIndex && startsAt[i + 1] == lineIndex)
                separate[i] = 1;
    }

    // Titles with blanks are printed with one blank between their words; columns are
    // further apart or glued. A value running across such a blank, where no line shows the
    // two words as columns of their own, makes the words one title.
    std::vector<std::size_t> gap(n, 0); // blanks between word i and word i+1
    for (std::size_t i = 0; i + 1 < n; ++i)
        gap[i] = w[i + 1].start - w[i].end;
    std::vector<char> joined(n, 0); // word i and word i+1 are one title
    // A capitalised title word followed after one blank by a lower-case one is one title
    // ("PID/Program name", "Used by", "Mounted on"), even when a value with a blank
    // ("2608/sshd: /usr/sbi") stands under both words.
    const auto startsWith = [&](std::size_t i, char lo, char hi) {
        return !words.text[i].empty() && words.text[i][0] >= lo && words.text[i][0] <= hi;
    };
    for (std::size_t i = 0; i + 1 < n; ++i)
        joined[i] = gap[i] == 1 && ((straddled[i] && !separate[i]) ||
                                    (startsWith(i, 'A', 'Z') && startsWith(i + 1, 'a', 'z')));

    // A group of words that no value stands under is a part of a neighbouring title whose
    // values stand under the other words: "Peer" over right-aligned addresses, "name" after
    // "PID/Program". A lower-case word continues the title before it; otherwise the title
    // after it takes it when that title's values begin right where the word ends, unless both
    // are words in capitals, each a title of its own (lsof's NODE before NAME, when the first
    // files have no node). A column
    // that is simply empty ("Process" without -p) stays a title of its own.
    struct Group
    {
        std::size_t first, last; // word indices, inclusive
        bool data;
        std::size_t start, end; // where the group's values stand
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || !joined[i - 1])
            groups.push_back({i, i, false, SIZE_MAX, 0});
        Group &g = groups.back();
        g.last = i;
        if (hasData[i]) {
            g.data = true;
            g.start = std::min(g.start, dataStart[i]);
            g.end = std::max(g.end, dataEnd[i]);
        }
    }
    for (std::size_t k = 0; k < groups.size(); ++k) {
        const Group &g = groups[k];
        if (g.data)
            continue;
        const bool hasLeft = k > 0;
        const bool hasRight = k + 1 < groups.size();
        const bool leftNear = hasLeft && gap[g.first - 1] == 1;
        const bool rightNear = hasRight && gap[g.last] == 1;
        const char c = words.text[g.first][0];
        const bool lowerCase = c >= 'a' && c <= 'z';
        if (lowerCase && leftNear) {
            joined[g.first - 1] = 1;
        } else if (rightNear && groups[k + 1].data && groups[k + 1].start <= w[g.last].end + 1 &&
                   !(allCaps(words.text[g.last]) && allCaps(words.text[g.last + 1]))) {
            joined[g.last] = 1;
        } else if (leftNear && groups[k - 1].data && hasRight && gap[g.last] > 1) {
            // Between a title and a wide gap: the tail of that title ("Foreign Address" over
            // short values).
            joined[g.first - 1] = 1;
        }
    }

    for (std::size_t i = 0; i < n; ++i) {
        const char *begin = words.text[i].data();
        if (i > 0 && joined[i - 1]) {
            const char *start = m_titles.back().data();
            m_titles.back() = std::string_view(start, std::size_t(begin + words.text[i].size() - start));
            m_spans.back().end = w[i].end;
        } else {
            m_titles.push_back(words.text[i]);
            m_spans.push_back(w[i]);
        }
    }
    for (std::size_t c = 0; c + 1 < m_spans.size(); ++c)
        m_bounds.push_back(m_spans[c].end + m_spans[c + 1].start);
}

void AlignedColumns::cut(std::string_view line, std::vector<std::string_view> &cells) const
{
    const std::size_t n = m_spans.size();
    cells.assign(n, std::string_view());
    if (n == 0)
        return;
    // Trailing padding (netstat pads every column, the last one too) is no token; leaving it
    // out before the split saves walking it blank by blank. Columns count from the start,
    // which stays.
    line = trimEnd(line);
    tokenize(line, m_tokens);
    const bool ascii = isAscii(line);
    const char *counted = line.data();
    std::size_t column = 0; // code points before `counted`
    std::size_t c = 0;
    const char *cellStart = nullptr;
    const char *cellEnd = nullptr;
    for (const std::string_view token : m_tokens) {
        if (token.empty())
            continue;
        std::size_t start, width;
        if (ascii) {
            start = std::size_t(token.data() - line.data());
            width = token.size();
        } else {
            column += codePoints(counted, token.data());
            start = column;
            width = codePoints(token.data(), token.data() + token.size());
            column += width;
            counted = token.data() + token.size();
        }
        // Past the middle of the gap after column c, the token is the next column's: that
        // is the column it overlaps most, or the nearer one when it stands in a gap. Tokens
        // come in order, so c never moves left.
        const std::size_t middle2 = 2 * start + width;
        std::size_t next = c;
        while (next + 1 < n && middle2 > m_bounds[next])
            ++next;
        if (next != c && cellStart) {
            cells[c] = std::string_view(cellStart, std::size_t(cellEnd - cellStart));
            cellStart = nullptr;
        }
        c = next;
        if (!cellStart)
            cellStart = token.data();
        cellEnd = token.data() + token.size();
    }
    if (cellStart)
        cells[c] = std::string_view(cellStart, std::size_t(cellEnd - cellStart));
}

} // namespace tabulo::text
