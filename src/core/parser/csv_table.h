#pragma once

// Delimited files (CSV and its kin) read as tables: RFC 4180 quoting (a quoted field may hold
// the delimiter, doubled quotation marks and line breaks), the delimiter found among ',', ';',
// '|' and tab. The first record gives the titles. Commas and tabs are everywhere in ordinary
// output (mount options, du's columns), so an output counts as delimited only when every
// record has the same number of fields, at least two, over at least two records, and either
// the command line names such a file (people.csv, hosts.tsv) or a field is quoted as RFC 4180
// quotes; a tab-separated output without the name is left to the text layouts.

#include "core/parser/command_parser.h"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tabulo::csv {

class Reader
{
public:
    // `command` is the command line, for the names of the files it reads. `forced`: the user
    // said the output is delimited, so records of equal width are enough, quoted or not.
    Reader(std::string_view command, std::string_view output, bool forced = false);

    // Whether the output reads as delimited records.
    bool ok() const { return m_ok; }
    char delimiter() const { return m_delimiter; }
    const Headers &headers() const { return m_headers; }
    void emit(CellSink &sink) const;

private:
    // Splits the records with `delimiter`; false as soon as they are not all as wide as the first.
    bool read(std::string_view output, char delimiter);

    bool m_quoted = false; // some field was quoted
    bool m_ok = false;
    char m_delimiter = ',';
    Headers m_headers;
    std::vector<std::string_view> m_cells; // row-major, m_headers.size() a record
    std::deque<std::string> m_unquoted;    // quoted fields with their doubled marks made single
};

} // namespace tabulo::csv
