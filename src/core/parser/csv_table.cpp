#include "core/parser/csv_table.h"

#include "core/parser/text_rules.h"

namespace tabulo::csv {

namespace {
constexpr char kDelimiters[] = {',', '\t', ';', '|'};

// Whether a word of the command line names a delimited file.
bool namesDelimitedFile(std::string_view command)
{
    std::vector<std::string_view> words;
    text::tokenize(command, words);
    for (std::string_view word : words) {
        while (!word.empty() && (word.back() == '\'' || word.back() == '"'))
            word.remove_suffix(1);
        const std::string lower = text::asciiLower(word.substr(word.size() > 4 ? word.size() - 4 : 0));
        if (lower == ".csv" || lower == ".tsv" || lower == ".psv")
            return true;
    }
    return false;
}
} // namespace

Reader::Reader(std::string_view command, std::string_view output, bool forced)
{
    const bool named = forced || namesDelimitedFile(command);
    // Records are lines: a line feed inside quotation marks is part of a field. Trailing blank
    // lines end the file, they are no records.
    while (!output.empty() && (output.back() == '\n'))
        output.remove_suffix(1);
    if (output.find('\n') == std::string_view::npos)
        return;
    // The titles are a record of at least two fields: a delimiter not in the first line is not
    // the file's. Looking there only keeps a large output from being searched four times.
    const std::string_view first = text::firstLine(output);
    for (const char delimiter : kDelimiters) {
        if (first.find(delimiter) == std::string_view::npos)
            continue;
        if (read(output, delimiter) && (named || (m_quoted && delimiter != '\t'))) {
            m_ok = true;
            m_delimiter = delimiter;
            return;
        }
    }
}

bool Reader::read(std::string_view text, char delimiter)
{
    m_headers.clear();
    m_cells.clear();
    m_unquoted.clear();
    m_quoted = false;
    std::vector<std::string_view> record;
    std::size_t width = 0;
    std::size_t records = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i <= n) {
        // One field.
        std::string_view field;
        if (i < n && text[i] == '"') {
            m_quoted = true;
            std::size_t j = i + 1;
            std::string *unquoted = nullptr;
            std::size_t runStart = j;
            for (;;) {
                const std::size_t quote = text.find('"', j);
                if (quote == std::string_view::npos)
                    return false; // left open: not this format
                if (quote + 1 < n && text[quote + 1] == '"') {
                    if (!unquoted)
                        unquoted = &m_unquoted.emplace_back();
                    unquoted->append(text.substr(runStart, quote + 1 - runStart));
                    j = runStart = quote + 2;
                    continue;
                }
                if (unquoted) {
                    unquoted->append(text.substr(runStart, quote - runStart));
                    field = *unquoted;
                } else {
                    field = text.substr(i + 1, quote - i - 1);
                }
                i = quote + 1;
                break;
            }
            if (i < n && text[i] != delimiter && text[i] != '\n')
                return false; // text after the closing mark
        } else {
            std::size_t end = i;
            while (end < n && text[end] != delimiter && text[end] != '\n') {
                if (text[end] == '"')
                    return false; // a mark inside an unquoted field
                ++end;
            }
            field = text.substr(i, end - i);
            i = end;
        }
        record.push_back(field);
        if (record.size() > text::kMaxPieces)
            return false;
        if (i < n && text[i] == delimiter) {
            ++i;
            continue;
        }
        // The record ends here (a line feed or the end).
        if (records == 0) {
            width = record.size();
            if (width < 2)
                return false;
            m_headers.assign(record.begin(), record.end());
        } else {
            if (record.size() != width)
                return false;
            m_cells.insert(m_cells.end(), record.begin(), record.end());
        }
        ++records;
        record.clear();
        ++i; // past the line feed (or the end)
    }
    return records >= 2;
}

void Reader::emit(CellSink &sink) const
{
    const std::size_t width = m_headers.size();
    for (std::size_t at = 0; width > 0 && at + width <= m_cells.size(); at += width)
        sink.addCells(CellList(m_cells.data() + at, width));
}

} // namespace tabulo::csv
