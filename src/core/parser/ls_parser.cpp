#include "core/parser/ls_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers LsParser::getHeaders(std::string_view) const
{
    return {"Permissions", "Links", "Owner", "Group", "Size", "Date", "Name"};
}

void LsParser::parse(std::string_view output, CellSink &sink) const
{
    std::vector<std::string_view> tokens;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        if (text::isBlank(line) || line.starts_with("total"))
            continue;
        // Only the start is trimmed: a name may end with blanks, or be nothing but blanks.
        const std::string_view trimmed = text::trimStart(line);
        text::tokenize(trimmed, tokens);
        if (tokens.size() < 9)
            continue;
        // The date is one cell as printed ("Jan  5 09:00", "Mar 14  2023"), so that it sorts
        // by time; the name is everything after the one blank that follows it, so its own
        // blanks (leading, inner, trailing) and a link target survive.
        const char *dateEnd = tokens[7].data() + tokens[7].size();
        tokens[5] = std::string_view(tokens[5].data(), std::size_t(dateEnd - tokens[5].data()));
        std::string_view name = trimmed.substr(std::size_t(dateEnd - trimmed.data()));
        if (name.starts_with(' '))
            name.remove_prefix(1);
        tokens[6] = name;
        tokens.resize(7);
        sink.addCells(tokens);
    }
}

} // namespace tabulo
