#include "core/parser/ps_aux_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers PsAuxParser::getHeaders(std::string_view output) const
{
    return text::firstLineTokens(output);
}

void PsAuxParser::parse(std::string_view output, CellSink &sink) const
{
    std::vector<std::string_view> tokens;
    text::tokenize(text::firstLine(output), tokens);
    const std::size_t foldAt = tokens.size() - 1;
    std::string_view rest;
    if (!text::afterFirstLine(output, rest))
        return;
    std::string scratch;
    text::Lines lines(rest);
    for (std::string_view line; lines.next(line);) {
        if (line.empty())
            continue;
        text::tokenize(line, tokens);
        if (tokens.size() < foldAt)
            throw text::IndexRangeError("IndexRangeError: line " + std::to_string(lines.lineNumber() + 1) +
                                        " has " + std::to_string(tokens.size()) + " fields, fewer than the " +
                                        std::to_string(foldAt) + " that come before the last column");
        text::tailFold(tokens, foldAt, scratch);
        sink.addCells(tokens);
    }
}

} // namespace tabulo
