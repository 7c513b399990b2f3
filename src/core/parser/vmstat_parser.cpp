/*
 * Turns vmstat output into headers and rows, trying the counter list first and then the two title
 * lines. The headers and the rows are worked out in separate calls that share no state: each finds
 * the form of the output again through the same helpers. Both must therefore be given the same
 * text and make the same choices in the same order, or cells would land under the wrong titles.
 */
#include "core/parser/vmstat_parser.h"

#include "core/parser/aligned_columns.h"
#include "core/parser/table_layout.h"
#include "core/parser/text_rules.h"

#include <optional>

namespace tabulo {

namespace {

// Later lines are still parsed into rows, but have no say in where the columns are cut.
constexpr std::size_t kSampleLines = 256;

// "   24683496 K total memory", "        12 forks": the value first, then its name.
bool counterLine(std::string_view line, std::string_view &value, std::string_view &name)
{
    const std::string_view t = text::trim(line);
    std::size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        ++i;
    // Turns down a line without leading digits, a number with nothing after it, and digits that
    // run straight into other text.
    if (i == 0 || i + 1 >= t.size() || t[i] != ' ')
        return false;
    // The unit stays with the number: "24683496 K total memory" gives "24683496 K" and "total
    // memory". The blank after K keeps a name that merely begins with that letter whole.
    if (t.substr(i).starts_with(" K ")) // memory is counted in KiB
        i += 2;
    value = t.substr(0, i);
    name = text::trim(t.substr(i));
    return !name.empty();
}

// A data row such as "1 0 0" would pass as a counter too, so it is the title lines that tell a
// table from a list. Output without any counter is no list.
bool isCounterList(std::string_view output)
{
    std::size_t count = 0;
    std::string_view value, name;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        if (text::isBlank(line))
            continue;
        if (!counterLine(line, value, name))
            return false;
        ++count;
    }
    return count > 0;
}

// The first two non-blank lines and the rest of the output after them.
struct TitleLines
{
    std::string_view upper, lower, rest;
    std::size_t found = 0;
};

// The three parts are views into `output`. With fewer than two lines found, `found` tells the
// caller that `lower` is not set.
TitleLines titleLines(std::string_view output)
{
    TitleLines t;
    text::Lines lines(output);
    for (std::string_view line; t.found < 2 && lines.next(line);) {
        if (text::isBlank(line))
            continue;
        (t.found++ == 0 ? t.upper : t.lower) = line;
        const char *end = line.data() + line.size();
        const char *stop = output.data() + output.size();
        // Steps over the line break after the title, except at the end of the output, where there
        // is none.
        t.rest =
            std::string_view(end == stop ? end : end + 1, std::size_t(stop - (end == stop ? end : end + 1)));
    }
    return t;
}

std::vector<std::string_view> sampleOf(std::string_view rest)
{
    std::vector<std::string_view> out;
    text::Lines lines(rest);
    for (std::string_view line; out.size() < kSampleLines && lines.next(line);)
        if (!text::isBlank(line))
            out.push_back(line);
    return out;
}

} // namespace

Headers VmstatParser::getHeaders(std::string_view output) const
{
    if (isCounterList(output))
        return {"Name", "Value"};
    const TitleLines t = titleLines(output);
    if (t.found < 2)
        return {};
    // `levels` has to stay alive and in place until the join: the titles are located by their
    // address in `levels.line`.
    const auto levels = layout::twoLevelTitles(t.upper, t.lower);
    if (levels.needed) {
        const auto sample = sampleOf(t.rest);
        const text::AlignedColumns columns(levels.line, sample);
        return layout::joinLevels(levels, columns.titles());
    }
    std::vector<std::string_view> tokens;
    text::tokenize(text::trim(t.lower), tokens);
    return text::toStrings(tokens);
}

void VmstatParser::parse(std::string_view output, CellSink &sink) const
{
    if (isCounterList(output)) {
        // The pair is passed in swapped order, so that the name lands in the first cell and the
        // value in the second, as the headers have them.
        std::string_view cells[2];
        text::Lines lines(output);
        for (std::string_view line; lines.next(line);)
            if (!text::isBlank(line) && counterLine(line, cells[1], cells[0]))
                sink.addCells(cells);
        return;
    }
    // Stopping at zero also keeps `n - 1` below from wrapping around.
    const std::size_t n = getHeaders(output).size();
    if (n == 0)
        return;
    std::vector<std::string_view> tokens;
    const TitleLines t = titleLines(output);
    const auto levels = layout::twoLevelTitles(t.upper, t.lower);
    if (levels.needed) {
        const auto sample = sampleOf(t.rest);
        // Built from the same line and sample as in getHeaders, so that the cuts agree with the
        // titles.
        const text::AlignedColumns columns(levels.line, sample);
        text::Lines lines(t.rest);
        for (std::string_view line; lines.next(line);) {
            if (text::isBlank(line))
                continue;
            columns.cut(line, tokens);
            sink.addCells(tokens);
        }
        return;
    }
    std::size_t kept = 0;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        const std::string_view trimmed = text::trim(line);
        // Only non-blank lines are counted, so blank lines before or between the two titles do not
        // let a title through as data.
        if (trimmed.empty() || ++kept < 3)
            continue;
        text::tokenize(trimmed, tokens);
        // The timestamp column of "vmstat -t" holds a date and a time.
        text::foldRest(tokens, n - 1, trimmed);
        text::normalize(tokens, n);
        sink.addCells(tokens);
    }
}

} // namespace tabulo
