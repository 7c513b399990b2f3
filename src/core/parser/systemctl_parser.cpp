/*
 * Cuts a unit listing down to its table, then takes the titles from the first line and a row from
 * each line after it. getHeaders and parse both pass the same raw output through _sanitize, so
 * titles and rows come from the same stretch of text.
 */
#include "core/parser/systemctl_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

std::string_view SystemctlParser::_sanitize(std::string_view output)
{
    const std::string_view trimmed = text::trim(output);
    text::Lines lines(trimmed);
    for (std::string_view line; lines.next(line);) {
        std::size_t afterDigits = 0;
        if (line.starts_with("Legend:") || (text::startsWithDigitsThen(line, " ", &afterDigits) &&
                                            line.substr(afterDigits).starts_with("loaded units listed"))) {
            // The kept lines are a prefix of the text; drop the stop line and the line feed
            // before it.
            const auto start = static_cast<std::size_t>(line.data() - trimmed.data());
            // A stop line starting at 120 keeps 119 characters. When it is the very first line
            // there is no line feed to drop, and the result is empty.
            return trimmed.substr(0, start == 0 ? 0 : start - 1);
        }
    }
    return trimmed;
}

Headers SystemctlParser::getHeaders(std::string_view output) const
{
    std::vector<std::string_view> tokens;
    text::tokenize(text::trim(text::firstLine(_sanitize(output))), tokens);
    return text::toStrings(tokens);
}

void SystemctlParser::parse(std::string_view output, CellSink &sink) const
{
    std::string_view rest;
    if (!text::afterFirstLine(_sanitize(output), rest))
        return;
    // The title count fixes the width that padOrFold brings each row to.
    const std::size_t n = getHeaders(output).size();
    std::vector<std::string_view> tokens;
    std::string scratch;
    text::Lines lines(rest);
    for (std::string_view line; lines.next(line);) {
        text::tokenize(text::trim(line), tokens);
        text::padOrFold(tokens, n, scratch);
        sink.addCells(tokens);
    }
}

} // namespace tabulo
