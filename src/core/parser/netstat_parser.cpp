#include "core/parser/netstat_parser.h"

#include "core/parser/aligned_columns.h"
#include "core/parser/text_rules.h"

namespace tabulo {

namespace {

// How many data lines below a title line teach the grouping of its titles. A bounded
// sample keeps a large output linear and is plenty for a tool's fixed layout.
constexpr std::size_t kSampleLines = 256;

bool isBanner(std::string_view line)
{
    const std::string_view t = text::trimStart(line);
    return t.starts_with("Active ") || t.starts_with("Kernel ");
}

// Walks the tables of an output: for each, its title line and its data lines.
class Tables
{
public:
    explicit Tables(std::string_view output) : m_lines(text::trimEnd(output)) {}

    // The next title line; false when there are no more tables.
    bool nextTitle(std::string_view &title)
    {
        std::string_view line;
        while (take(line)) {
            if (text::isBlank(line) || isBanner(line))
                continue;
            title = line;
            return true;
        }
        return false;
    }

    // The next data line of the current table; false at the end of it (a banner or the end).
    bool nextData(std::string_view &line)
    {
        if (!take(line))
            return false;
        if (isBanner(line)) {
            m_pending = line;
            m_hasPending = true;
            return false;
        }
        return true;
    }

    // Up to `count` data lines ahead of the current position, without using them up.
    std::vector<std::string_view> peekData(std::size_t count) const
    {
        Tables ahead = *this;
        std::vector<std::string_view> out;
        for (std::string_view line; out.size() < count && ahead.nextData(line);)
            out.push_back(line);
        return out;
    }

private:
    bool take(std::string_view &line)
    {
        if (m_hasPending) {
            line = m_pending;
            m_hasPending = false;
            return true;
        }
        return m_lines.next(line);
    }

    text::Lines m_lines;
    // A banner read while looking for data: it ends one table and opens the next.
    std::string_view m_pending;
    bool m_hasPending = false;
};

// Maps the columns of each table into one header list: a title a table shares with the
// tables before it (its n-th occurrence with their n-th) keeps its column.
std::vector<std::size_t> placeColumns(const text::AlignedColumns &columns, Headers &headers)
{
    std::vector<std::size_t> place;
    place.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string_view title = columns.titles()[i];
        std::size_t seen = 0;
        for (std::size_t j = 0; j < i; ++j)
            seen += columns.titles()[j] == title;
        std::size_t at = headers.size();
        for (std::size_t h = 0; h < headers.size(); ++h)
            if (headers[h] == title && seen-- == 0) {
                at = h;
                break;
            }
        if (at == headers.size())
            headers.emplace_back(title);
        place.push_back(at);
    }
    return place;
}

} // namespace

Headers SocketListParser::getHeaders(std::string_view output) const
{
    Headers headers;
    Tables tables(output);
    for (std::string_view title; tables.nextTitle(title);) {
        const auto sample = tables.peekData(kSampleLines);
        // A table without rows (no listening UNIX sockets) would only add empty columns.
        if (!sample.empty())
            placeColumns(text::AlignedColumns(title, sample, m_gluedAfter), headers);
        for (std::string_view line; tables.nextData(line);) {
        }
    }
    return headers;
}

void SocketListParser::parse(std::string_view output, CellSink &sink) const
{
    Headers headers;
    std::vector<std::string_view> cells, row;
    Tables tables(output);
    for (std::string_view title; tables.nextTitle(title);) {
        const auto sample = tables.peekData(kSampleLines);
        if (sample.empty())
            continue;
        const text::AlignedColumns columns(title, sample, m_gluedAfter);
        const std::vector<std::size_t> place = placeColumns(columns, headers);
        // The first table's columns are the first headers, in order: its cells go as they are.
        bool inPlace = true;
        for (std::size_t i = 0; i < place.size(); ++i)
            inPlace = inPlace && place[i] == i;
        for (std::string_view line; tables.nextData(line);) {
            columns.cut(line, cells);
            if (inPlace) {
                sink.addCells(cells);
                continue;
            }
            row.assign(headers.size(), std::string_view());
            for (std::size_t i = 0; i < cells.size(); ++i)
                row[place[i]] = cells[i];
            sink.addCells(row);
        }
    }
}

} // namespace tabulo
