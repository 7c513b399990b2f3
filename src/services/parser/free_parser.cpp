/*
 * Splits a text table into tokens: the first line gives the headers, and each later non-empty line
 * goes to the sink as one set of cells.
 */
#include "services/parser/free_parser.h"
#include "services/parser/text_rules.h"

namespace tabulo {

Headers FreeParser::getHeaders(std::string_view output) const
{
    std::vector<std::string_view> tokens;
    text::tokenize(text::firstLine(output), tokens);
    return text::toStrings(tokens);
}

void FreeParser::parse(std::string_view output, CellSink &sink) const
{
    std::string_view rest;
    // With nothing after the first line, the sink gets no cells.
    if (!text::afterFirstLine(output, rest))
        return;
    std::vector<std::string_view> tokens;
    text::Lines lines(rest);
    for (std::string_view line; lines.next(line);) {
        if (line.empty())
            continue;
        text::tokenize(text::trim(line), tokens);
        sink.addCells(tokens);
    }
}

} // namespace tabulo
