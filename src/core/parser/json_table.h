#pragma once

// Commands that print JSON (lsblk -J, findmnt -J, ip -j, docker ps --format json,
// systemctl -o json …) read as tables: the output's shape decides, not the command word.
//   - an array of objects, or an object holding one array of objects ({"blockdevices": […]}):
//     a row per object, titles from the keys in the order they first come;
//   - JSON lines (one object a line): a row per line;
//   - an object of other values, or records of a "field" and its "data" (lscpu -J): Name/Value
//     rows.
// Within a row, a nested object gives "parent.key" columns, an array of plain values one cell
// joined with ", ", null an empty cell, and a "children" array of objects (lsblk's tree) rows
// of their own, right under their parent, the first cell indented by depth.

#include "core/parser/command_parser.h"

#include <string_view>

namespace tabulo::json {

// True when the output's first non-blank character opens a JSON object or array: only then
// is it worth trying to read it as JSON.
bool mayBeJson(std::string_view output);

// Reads the output as JSON into `headers` and the sink; false, having handed nothing to the
// sink, when it is not JSON of a shape that makes a table. `headers` is what the sink (a
// RowBuilder) must be made with, so the reading goes in two steps: titles, then rows.
class Reader
{
public:
    explicit Reader(std::string_view output);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Whether the output is JSON of a shape that makes a table.
    bool ok() const;
    const Headers &headers() const;
    void emit(CellSink &sink) const;

private:
    struct State;
    State *m_state;
};

} // namespace tabulo::json
