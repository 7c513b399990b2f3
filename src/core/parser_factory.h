#pragma once

#include "core/parser/command_parser.h"
#include "core/result_row.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tabulo {

// How an output is read: by its shape and its command word, or as the user says when that
// guess is wrong. Forced, a reading that does not fit the output fails with its reason.
enum class ReadAs
{
    Automatic,
    Columns, // the command's own parser, or the layout reader: no JSON or delimited guess
    Json,
    Csv,      // delimited records, the delimiter found among , ; | and tab
    KeyValue, // Name/Value a line
    Lines,    // one row a line
};
// "auto", "columns", "json", "csv", "kv", "lines"; none for another name.
std::optional<ReadAs> readAsNamed(std::string_view name);

class ParserFactory
{
public:
    // Parses the output of `command` into rows. The parser is chosen by the command word
    // (the text before the first space). Errors of the parser pass through; no partial
    // result is returned. `output` must be valid UTF-8.
    static ResultRows parse(std::string_view command, std::shared_ptr<const std::string> output,
                            ReadAs how = ReadAs::Automatic);
    // The output text lives in any buffer that `owner` keeps alive; the rows keep it too.
    static ResultRows parse(std::string_view command, std::shared_ptr<const void> owner,
                            std::string_view output, ReadAs how = ReadAs::Automatic);
    static ResultRows parse(std::string_view command, std::string output, ReadAs how = ReadAs::Automatic);

    // The command word of a command line: everything before the first space character.
    static std::string_view commandWord(std::string_view command);
};

// Pairs cell lists with a header list into rows: one entry per header position, in order;
// a repeated header text is numbered ("A (2)") so that no cell overwrites another. At most
// text::kMaxPieces columns: past that, a row's last cell holds the rest of its cells (as
// they stand in the output where they stand together there).
class RowBuilder final : public CellSink
{
public:
    RowBuilder(Headers headers, std::shared_ptr<const void> owner, std::string_view source);
    void addCells(CellList cells) override;
    void leftOut(std::string_view what) override { m_data->leftOut.emplace_back(what); }
    // Says that the last column holds the rest of lines wider than a table takes.
    // Says that the last column holds the rest of lines wider than a table takes, and marks
    // its title so.
    void markColumnsJoined();
    // The column titled `title` (the first of that title) identifies a row; none for an
    // empty title or one that is not among the headers.
    void setIdentityTitle(std::string_view title);
    ResultRows finish();

private:
    detail::CellRef store(std::string_view cell);
    detail::CellRef storeJoined(CellList cells);

    std::shared_ptr<detail::ResultData> m_data;
};

} // namespace tabulo
