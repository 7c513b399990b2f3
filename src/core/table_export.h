#pragma once

#include "core/result_row.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tabulo {

enum class TableFormat
{
    Json,
    Csv,
    Tsv,
    Markdown
};

// A table as an export writes it: titles, then rows of cells, all UTF-8. The grid hands in
// its current view (columns in their order, rows as sorted and filtered) this way, the
// command line tool a whole result.
class TableCells
{
public:
    virtual ~TableCells() = default;
    virtual std::size_t rowCount() const = 0;
    virtual std::size_t columnCount() const = 0;
    virtual std::string_view title(std::size_t column) const = 0;
    virtual std::string_view cell(std::size_t row, std::size_t column) const = 0;
    // The cells of one row, all columnCount() of them, into `out`. Writers ask for whole rows:
    // a table that walks its rows in an order of its own can fetch a row at once and see
    // to the rows that come next while this one is written.
    virtual void row(std::size_t row, std::string_view *out) const
    {
        for (std::size_t c = 0, n = columnCount(); c < n; ++c)
            out[c] = cell(row, c);
    }
};

// Takes the document piece by piece, in order; false refuses a piece (a failed write), after
// which no more are formatted.
using TableSink = std::function<bool(std::string_view)>;

// Every name a --format value may take, in the order the tools' usage texts list them.
struct TableFormatName
{
    std::string_view name;
    TableFormat format;
};
inline constexpr TableFormatName kTableFormatNames[] = {
    {"json", TableFormat::Json},         {"csv", TableFormat::Csv},     {"tsv", TableFormat::Tsv},
    {"markdown", TableFormat::Markdown}, {"md", TableFormat::Markdown},
};

// The format of a --format value (one of kTableFormatNames), or nothing.
std::optional<TableFormat> tableFormatNamed(std::string_view name);

// Streams rows to a file in one of the export formats:
//  - Json: one array, one object per row, members in the row's key order;
//  - Csv: RFC 4180, header record first, CRLF line ends, fields quoted where needed;
//  - Tsv: header line first; backslash, tab, line feed and carriage return inside cells
//    are written as \\, \t, \n and \r;
//  - Markdown: a pipe table; "|" and "\\" inside cells are escaped with a backslash and
//    line breaks become <br>, so that every row stays one line.
// A table without columns writes nothing for the delimited formats and "[]" for Json.
// Returns false when writing failed.
bool writeTable(const ResultRows &rows, TableFormat format, std::FILE *out);
bool writeTable(const TableCells &table, TableFormat format, std::FILE *out);
// The same document handed to `sink` in pieces of about 64 KB as it is formatted, never whole
// in memory. Returns false when the sink refused a piece.
bool writeTable(const TableCells &table, TableFormat format, const TableSink &sink);
// The same document, appended to `out`.
void appendTable(const TableCells &table, TableFormat format, std::string &out);

// Appends `text` as a JSON string literal: only the escapes JSON requires.
void appendJsonString(std::string &out, std::string_view text);
// The same without the quotation marks around it: `text` may be a piece of a longer string.
void appendJsonEscaped(std::string &out, std::string_view text);

} // namespace tabulo
