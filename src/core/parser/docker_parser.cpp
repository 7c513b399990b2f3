/*
 * Splits the title line and the rows by the same wide-gap rule, the number of titles setting the
 * width of a row.
 */
#include "core/parser/docker_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers DockerParser::getHeaders(std::string_view output) const
{
    std::vector<std::string_view> pieces;
    // The single blank in "CONTAINER ID" does not split it, so the header equals what
    // identityTitle() returns.
    text::splitAtWideGaps(text::trim(text::firstLine(output)), pieces);
    Headers headers;
    headers.reserve(pieces.size());
    for (const auto piece : pieces)
        headers.emplace_back(text::trim(piece));
    return headers;
}

void DockerParser::parse(std::string_view output, CellSink &sink) const
{
    std::string_view rest;
    if (!text::afterFirstLine(output, rest))
        return;
    const std::size_t n = getHeaders(output).size();
    std::vector<std::string_view> pieces;
    text::Lines lines(rest);
    for (std::string_view line; lines.next(line);) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty())
            continue;
        text::splitAtWideGaps(trimmed, pieces);
        for (auto &piece : pieces)
            piece = text::trim(piece);
        // A row may split into more or fewer pieces than there are titles; the sink gets n cells
        // either way.
        text::normalize(pieces, n);
        sink.addCells(pieces);
    }
}

} // namespace tabulo
