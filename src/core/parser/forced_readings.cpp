#include "core/parser/forced_readings.h"

#include "core/parser/layout_lines.h"
#include "core/parser/text_rules.h"

namespace tabulo::forced {

Headers linesHeaders()
{
    return {"Line"};
}

void emitLines(std::string_view output, CellSink &sink)
{
    // The line feed that ends the output ends its last line: it starts no empty one.
    if (!output.empty() && output.back() == '\n')
        output.remove_suffix(1);
    if (output.empty())
        return;
    std::vector<std::string_view> cell(1);
    for (std::size_t start = 0;;) {
        const std::size_t end = output.find('\n', start);
        cell[0] = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        sink.addCells(cell);
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

Headers keyValueHeaders()
{
    return {"Name", "Value"};
}

void emitKeyValues(std::string_view output, CellSink &sink)
{
    std::vector<std::string_view> cells(2);
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        const std::string_view t = text::trim(line);
        if (t.empty() || t.front() == '#' || t.front() == ';')
            continue;
        // The first '=' or ':' splits, whichever comes first: a value keeps every later one.
        const std::size_t at = t.find_first_of("=:");
        if (at == std::string_view::npos || at == 0) {
            cells[0] = t;
            cells[1] = {};
        } else {
            cells[0] = text::trim(t.substr(0, at));
            cells[1] = layout::lines::unquote(text::trim(t.substr(at + 1)));
        }
        sink.addCells(cells);
    }
}

} // namespace tabulo::forced
