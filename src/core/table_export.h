#pragma once

#include "core/result_row.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tabulo {

enum class TableFormat
{
    Json,
    Csv,
    Tsv
};

// The format of a --format value ("json", "csv", "tsv"), or nothing.
std::optional<TableFormat> tableFormatNamed(std::string_view name);

// Streams rows to a file in one of the export formats:
//  - Json: one array, one object per row, members in the row's key order;
//  - Csv: RFC 4180, header record first, CRLF line ends, fields quoted where needed;
//  - Tsv: header line first; backslash, tab, line feed and carriage return inside cells
//    are written as \\, \t, \n and \r.
// Returns false when writing failed.
bool writeTable(const ResultRows &rows, TableFormat format, std::FILE *out);

// Appends `text` as a JSON string literal: only the escapes JSON requires.
void appendJsonString(std::string &out, std::string_view text);

// Entry point of the tabulo-table tool.
int runTableCli(int argc, char **argv);

} // namespace tabulo
