/*
 * Titles and rows are found separately: getHeaders() searches the output for a title line, and
 * parse() takes only the column count from it.
 */
#include "core/parser/dpkg_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers DpkgParser::getHeaders(std::string_view output) const
{
    text::Lines lines(text::trim(output));
    for (std::string_view line; lines.next(line);) {
        if (line.starts_with("||/") || line.starts_with("Name")) {
            std::vector<std::string_view> tokens;
            text::tokenize(text::trim(line), tokens);
            return text::toStrings(tokens);
        }
    }
    return {"Status", "Name", "Version", "Arch", "Description"};
}

void DpkgParser::parse(std::string_view output, CellSink &sink) const
{
    const std::size_t n = getHeaders(output).size();
    std::vector<std::string_view> tokens;
    std::string scratch;
    bool inTable = false;
    text::Lines lines(text::trim(output));
    for (std::string_view line; lines.next(line);) {
        // Only the first row needs the ii or rc prefix; after it, lines are taken whatever their
        // status letters.
        if (!inTable) {
            if (!line.starts_with("ii") && !line.starts_with("rc"))
                continue;
            inTable = true;
        }
        text::tokenize(text::trim(line), tokens);
        // With five headers, "ii bash 5.2 amd64 GNU Bourne Again SHell" has eight tokens; the last
        // four become the description.
        text::padOrFold(tokens, n, scratch);
        sink.addCells(tokens);
    }
}

} // namespace tabulo
