// Telling title lines, rules and aligned tables apart from data: the tests the layout reader
// and the named parsers share (declared in table_layout.h).
#include "core/parser/layout_lines.h"
#include "core/parser/table_layout.h"

#include "core/parser/aligned_columns.h"
#include "core/parser/text_rules.h"

#include <algorithm>
#include <string>

namespace tabulo::layout {

using namespace lines;

bool isNumeric(std::string_view token)
{
    if (token.empty())
        return false;
    if (isDigit(token[0]))
        return true;
    return token.size() > 1 && (token[0] == '-' || token[0] == '+' || token[0] == '.') && isDigit(token[1]);
}

bool isRuleLine(std::string_view line)
{
    // Two marks are needed, so a lone "-" standing for a missing value is no rule, nor is a blank
    // line with its zero marks; "+---+" is one.
    std::size_t marks = 0;
    for (const char c : line) {
        if (c == '-' || c == '=' || c == '+' || c == '|')
            ++marks;
        else if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return marks >= 2;
}

// Skips a leading clock time, with its AM or PM, and then lets no numeric word pass: "10:15:01 AM
// CPU %user" is a title line, "10:15:01 AM all 0.50" is data.
bool isTitleLine(std::string_view line)
{
    std::vector<std::string_view> tokens;
    words(line, tokens);
    std::size_t i = 0;
    if (i < tokens.size() && isTimeOfDay(tokens[i])) {
        ++i;
        if (i < tokens.size() && (tokens[i] == "AM" || tokens[i] == "PM"))
            ++i;
    }
    // Nothing is left of an empty line or of one that holds a time alone, and neither names a
    // column.
    if (i == tokens.size())
        return false;
    for (; i < tokens.size(); ++i)
        if (isNumeric(tokens[i]))
            return false;
    return true;
}

// Gives the share of sample words that do not lie wholly left of the first title. With that title
// starting at column 4, a word over columns 0 to 3 counts against the line and one over 2 to 6
// counts for it.
double alignedShare(std::string_view titleLine, std::span<const std::string_view> sample)
{
    std::vector<std::string_view> tokens;
    std::vector<text::ColumnSpan> w, spans;
    text::tokenSpans(titleLine, tokens, w);
    if (w.empty())
        return 0;
    // Bounds the work on very long lines: an 80-byte title line has at most 384 bytes read of each
    // sample line.
    const std::size_t reach = 4 * titleLine.size() + 64;
    std::size_t all = 0, fit = 0;
    for (const auto line : sample) {
        text::tokenSpans(line.substr(0, reach), tokens, spans);
        for (const auto &t : spans) {
            ++all;
            if (t.start >= w.back().end) {
                ++fit;
                continue;
            }
            // In a gap between two titles is fine (a centred title over left-aligned values,
            // as ntpq prints them); before the first title the line is out of step.
            fit += t.end > w.front().start;
        }
    }
    // A sample without words says nothing against the titles, so it counts as fully aligned, and
    // the division by zero is avoided.
    return all == 0 ? 1.0 : double(fit) / double(all);
}

bool isAligned(std::string_view titleLine, std::span<const std::string_view> sample)
{
    // Trimmed first, so that mere indentation is not taken for the wide gap looked for below.
    const std::string_view title = text::trim(titleLine);
    if (title.find('\t') != std::string_view::npos)
        return false;
    bool wide = title.find("  ") != std::string_view::npos;
    for (const auto line : sample) {
        const std::string_view t = text::trim(line);
        if (t.find('\t') != std::string_view::npos)
            return false;
        wide = wide || t.find("  ") != std::string_view::npos;
    }
    std::vector<std::string_view> tokens;
    words(title, tokens);
    // The untrimmed title line is passed on because its columns are compared with those of
    // untrimmed sample lines. With 19 of 20 words in step the table passes, with 17 it does not.
    return wide && tokens.size() >= 2 && alignedShare(titleLine, sample) >= 0.9;
}

// Fills gaps in the lower line with the group names above them. The groups are views of `upper`,
// so its text must outlive the result; `line` is a copy of its own.
TwoLevelTitles twoLevelTitles(std::string_view upper, std::string_view lower)
{
    TwoLevelTitles out;
    out.line = std::string(lower);
    std::vector<std::string_view> up, low;
    std::vector<text::ColumnSpan> upSpan, lowSpan;
    text::tokenSpans(upper, up, upSpan);
    text::tokenSpans(lower, low, lowSpan);
    const auto isAscii = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    const bool ascii = isAscii(upper) && isAscii(lower);
    for (std::size_t g = 0; g < up.size(); ++g) {
        std::string_view name = up[g];
        // "---memory---" becomes "memory", and a word of dashes alone becomes empty. It is still
        // added below, so that `group` and `groupSpan` keep the same indexes.
        while (!name.empty() && name.front() == '-')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == '-')
            name.remove_suffix(1);
        out.group.push_back(name);
        // The span keeps the dashes, so titles under them still belong to the group.
        out.groupSpan.emplace_back(upSpan[g].start, upSpan[g].end);
        bool covered = false;
        // Spans are half open: a group over 0 to 4 and a title over 4 to 8 do not touch.
        for (const auto &s : lowSpan)
            covered = covered || (s.start < upSpan[g].end && upSpan[g].start < s.end);
        // Only plain ASCII lines are rewritten in place; the column is the byte offset then.
        if (!covered && !name.empty() && ascii && upSpan[g].start + name.size() <= out.line.size()) {
            // One position past the name must be blank as well, unless the line ends there, or the
            // name would run into the next title.
            bool blank = true;
            for (std::size_t i = upSpan[g].start;
                 i < upSpan[g].start + name.size() + 1 && i < out.line.size(); ++i)
                blank = blank && out.line[i] == ' ';
            if (blank) {
                // Replaces as many characters as it puts in, so the titles after it keep their
                // columns.
                out.line.replace(upSpan[g].start, name.size(), name);
                out.needed = true;
            }
        }
    }
    return out;
}

// Each title must be a view into `levels.line` itself, since its position comes from the distance
// between the two pointers; views into a copy would give meaningless offsets.
Headers joinLevels(const TwoLevelTitles &levels, std::span<const std::string_view> titles)
{
    Headers out;
    for (const auto title : titles) {
        const auto start = std::size_t(title.data() - levels.line.data());
        const std::size_t end = start + title.size();
        std::string_view group;
        for (std::size_t g = 0; g < levels.group.size(); ++g)
            if (levels.groupSpan[g].first < end && start < levels.groupSpan[g].second)
                group = levels.group[g];
        // A title that was filled in from its own group stays "disk" instead of becoming "disk
        // disk"; "free" under "memory" becomes "memory free".
        if (group.empty() || group == title)
            out.emplace_back(title);
        else
            out.push_back(std::string(group) + " " + std::string(title));
    }
    return out;
}

} // namespace tabulo::layout
