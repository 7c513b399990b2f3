#include "core/parser/ps_aux_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

// ps right-aligns numeric columns: with one of them first (ps -o pid,comm) the title line and
// the lines of small numbers start with blanks, which are padding, not an empty first field.
Headers PsAuxParser::getHeaders(std::string_view output) const
{
    std::vector<std::string_view> tokens;
    text::tokenize(text::trimStart(text::firstLine(output)), tokens);
    return text::toStrings(tokens);
}

void PsAuxParser::parse(std::string_view output, CellSink &sink) const
{
    std::vector<std::string_view> tokens;
    text::tokenize(text::trimStart(text::firstLine(output)), tokens);
    const std::size_t foldAt = tokens.size() - 1;
    std::string_view rest;
    if (!text::afterFirstLine(output, rest))
        return;
    std::string scratch;
    text::Lines lines(rest);
    for (std::string_view line; lines.next(line);) {
        if (line.empty())
            continue;
        text::tokenize(text::trimStart(line), tokens);
        if (tokens.size() < foldAt)
            throw text::IndexRangeError("IndexRangeError: line " + std::to_string(lines.lineNumber() + 1) +
                                        " has " + std::to_string(tokens.size()) + " fields, fewer than the " +
                                        std::to_string(foldAt) + " that come before the last column");
        text::tailFold(tokens, foldAt, scratch);
        sink.addCells(tokens);
    }
}

} // namespace tabulo
