#include "core/parser/netstat_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers SocketListParser::getHeaders(std::string_view output) const
{
    std::vector<std::string_view> tokens;
    text::tokenize(text::trim(text::firstLine(text::trim(output))), tokens);
    return text::toStrings(tokens);
}

void SocketListParser::parse(std::string_view output, CellSink &sink) const
{
    std::string_view rest;
    if (!text::afterFirstLine(text::trim(output), rest))
        return;
    const std::size_t n = getHeaders(output).size();
    std::vector<std::string_view> tokens;
    text::Lines lines(rest);
    for (std::string_view line; lines.next(line);) {
        text::tokenize(text::trim(line), tokens);
        text::normalize(tokens, n);
        sink.addCells(tokens);
    }
}

} // namespace tabulo
