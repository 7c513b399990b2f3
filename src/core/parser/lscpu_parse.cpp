/*
 * Turns each line into a row of two trimmed cells, split at its first colon.
 */
#include "core/parser/lscpu_parse.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers LscpuParser::getHeaders(std::string_view) const
{
    return {"Field", "Value"};
}

void LscpuParser::parse(std::string_view output, CellSink &sink) const
{
    std::string_view cells[2];
    // Trimmed first so that blank lines at either end give no rows.
    text::Lines lines(text::trim(output));
    for (std::string_view line; lines.next(line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            cells[0] = text::trim(line);
            // The array outlives the line: without this, the previous row's value would show
            // again.
            cells[1] = {};
        } else {
            cells[0] = text::trim(line.substr(0, colon));
            cells[1] = text::trim(line.substr(colon + 1));
        }
        sink.addCells(cells);
    }
}

} // namespace tabulo
