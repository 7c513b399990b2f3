#include "core/parser/vmstat_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers VmstatParser::getHeaders(std::string_view output) const
{
    std::size_t kept = 0;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty())
            continue;
        // The first non-blank line is the group banner; the second holds the titles.
        if (++kept == 2) {
            std::vector<std::string_view> tokens;
            text::tokenize(trimmed, tokens);
            return text::toStrings(tokens);
        }
    }
    return {};
}

void VmstatParser::parse(std::string_view output, CellSink &sink) const
{
    const std::size_t n = getHeaders(output).size();
    if (n == 0)
        return;
    std::vector<std::string_view> tokens;
    std::size_t kept = 0;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        const std::string_view trimmed = text::trim(line);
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
