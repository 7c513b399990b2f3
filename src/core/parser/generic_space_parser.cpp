/*
 * Leaves titles and rows to the layout functions, and offers other parsers a plain whitespace
 * split of the lines below the title.
 */
#include "core/parser/generic_space_parser.h"
#include "core/parser/table_layout.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers GenericSpaceParser::getHeaders(std::string_view output) const
{
    return layout::genericHeaders(output);
}

void tokenizeLinesAfterFirst(std::string_view output, bool trimLines, CellSink &sink)
{
    std::string_view rest;
    if (!text::afterFirstLine(output, rest))
        return;
    std::vector<std::string_view> tokens;
    text::Lines lines(rest);
    for (std::string_view line; lines.next(line);) {
        // Only a line of zero length is skipped; one made of blanks still reaches the tokenizer.
        if (line.empty())
            continue;
        text::tokenize(trimLines ? text::trim(line) : line, tokens);
        sink.addCells(tokens);
    }
}

void GenericSpaceParser::parse(std::string_view output, CellSink &sink) const
{
    layout::genericParse(output, sink);
}

} // namespace tabulo
