/*
 * Reads the usage table by whitespace; parse() asks getHeaders() for the column count, so a change
 * in how titles are joined also changes how rows are folded.
 */
#include "core/parser/df_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers DfParser::getHeaders(std::string_view output) const
{
    std::vector<std::string_view> tokens;
    text::tokenize(text::trim(text::firstLine(output)), tokens);
    Headers headers;
    headers.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Seven title words thus give six headers; the extra increment keeps "on" from becoming a
        // seventh.
        if (tokens[i] == "Mounted" && i + 1 < tokens.size() && tokens[i + 1] == "on") {
            headers.emplace_back("Mounted on");
            ++i;
        } else {
            headers.emplace_back(tokens[i]);
        }
    }
    return headers;
}

void DfParser::parse(std::string_view output, CellSink &sink) const
{
    std::string_view rest;
    if (!text::afterFirstLine(output, rest))
        return;
    const std::size_t n = getHeaders(output).size();
    std::vector<std::string_view> tokens;
    std::string scratch;
    text::Lines lines(rest);
    for (std::string_view line; lines.next(line);) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty())
            continue;
        text::tokenize(trimmed, tokens);
        // With six headers, a mount point "/mnt/my disk" makes seven tokens, and those from index
        // 5 on become the last cell.
        if (tokens.size() > n)
            text::tailFold(tokens, n - 1, scratch);
        sink.addCells(tokens);
    }
}

} // namespace tabulo
