#include "core/parser/ls_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers LsParser::getHeaders(std::string_view) const
{
    return {"Permissions", "Links", "Owner", "Group", "Size", "Month", "Day", "TimeOrYear", "Name"};
}

void LsParser::parse(std::string_view output, CellSink &sink) const
{
    std::vector<std::string_view> tokens;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        if (text::isBlank(line) || line.starts_with("total"))
            continue;
        text::tokenize(line, tokens);
        if (tokens.size() < 9)
            continue;
        // The name is everything after the time or year, so inner blanks and a link target
        // survive. The first occurrence is taken, as the listing format does not mark where
        // the name begins.
        const std::string_view timeOrYear = tokens[7];
        const std::size_t at = line.find(timeOrYear);
        tokens[8] = text::trim(line.substr(at + timeOrYear.size()));
        tokens.resize(9);
        sink.addCells(tokens);
    }
}

} // namespace tabulo
