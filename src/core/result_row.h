#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulo {

namespace detail {
// Where one cell's text lives: a slice of the parsed output itself, or of the arena that
// holds the few cells that had to be built (folded columns with collapsed blanks).
struct CellRef
{
    static constexpr std::uint32_t kArenaBit = 0x80000000u;
    std::uint32_t offset = 0;
    std::uint32_t length = 0; // kArenaBit set: in the arena
};

// Everything the rows of one result share. Rows own no strings of their own: a result of
// a million rows costs eight bytes a cell plus one copy of the output text.
struct ResultData
{
    std::vector<std::string> keys;
    std::shared_ptr<const void> owner; // keeps `source` alive
    std::string_view source;
    std::string arena;
    std::vector<CellRef> cells; // row-major, keys.size() per row
    std::size_t rowCount = 0;
    // Parts of the output the table leaves out (sections with nothing in common with it).
    std::vector<std::string> leftOut;
    // Some line had more columns than a table takes (text::kMaxPieces): its last column holds
    // the rest of that line.
    bool columnsJoined = false;
    // The column that tells one row from another across runs (the parser's identity
    // column), npos when the parser names none.
    std::size_t identity = std::string_view::npos;

    // Copies `text` into the arena for a cell of a table made from others (merged, folded):
    // such a table keeps no output buffer of its own. Throws std::length_error past what a
    // cell reference can address.
    CellRef store(std::string_view text)
    {
        if (text.empty())
            return CellRef{};
        if (text.size() >= CellRef::kArenaBit || arena.size() + text.size() > std::uint32_t(-1))
            throw std::length_error("LengthError: the outputs are too large to be shown as one table");
        const CellRef ref{std::uint32_t(arena.size()), std::uint32_t(text.size()) | CellRef::kArenaBit};
        arena.append(text);
        return ref;
    }
    std::string_view text(CellRef ref) const
    {
        if (ref.length & CellRef::kArenaBit)
            return std::string_view(arena).substr(ref.offset, ref.length & ~CellRef::kArenaBit);
        return source.substr(ref.offset, ref.length);
    }
    std::string_view cell(std::size_t row, std::size_t column) const
    {
        return text(cells[row * keys.size() + column]);
    }
    void rowCells(std::size_t row, std::string_view *out) const
    {
        const std::size_t n = keys.size();
        const CellRef *refs = cells.data() + row * n;
        for (std::size_t c = 0; c < n; ++c)
            out[c] = text(refs[c]);
    }
    // Hints for walks in an order of their own (a sorted view), where every row would
    // otherwise be a wait for memory: first the row's cell references, a little later (once
    // those have arrived) the text they point into.
    void prefetchCells(std::size_t row) const
    {
        const std::size_t n = keys.size();
        if (n == 0)
            return;
        const CellRef *refs = cells.data() + row * n;
        __builtin_prefetch(refs);
        __builtin_prefetch(refs + n - 1);
    }
    void prefetchText(std::size_t row) const
    {
        const std::size_t n = keys.size();
        if (n == 0)
            return;
        const CellRef *refs = cells.data() + row * n;
        for (const CellRef *ref : {refs, refs + n - 1})
            if (!(ref->length & CellRef::kArenaBit) && ref->offset < source.size())
                __builtin_prefetch(source.data() + ref->offset);
    }
};
} // namespace detail

// One table row: an insertion-ordered map from column header to cell text. The rows of
// one result share their key list; each key appears once.
class ResultRow
{
public:
    ResultRow(std::shared_ptr<const detail::ResultData> data, std::size_t row)
        : m_data(std::move(data)), m_row(row)
    {}

    std::size_t size() const { return m_data->keys.size(); }
    const std::vector<std::string> &keys() const { return m_data->keys; }
    std::string_view key(std::size_t i) const { return m_data->keys[i]; }
    std::string_view value(std::size_t i) const { return m_data->cell(m_row, i); }
    bool contains(std::string_view key) const { return indexOf(key) >= 0; }
    // The cell under `key`, or the empty text when the row has no such key.
    std::string_view value(std::string_view key) const
    {
        const auto i = indexOf(key);
        return i < 0 ? std::string_view() : value(static_cast<std::size_t>(i));
    }
    std::vector<std::pair<std::string, std::string>> entries() const;

private:
    std::ptrdiff_t indexOf(std::string_view key) const;

    std::shared_ptr<const detail::ResultData> m_data;
    std::size_t m_row;
};

// The rows of one result, in output order.
class ResultRows
{
public:
    ResultRows() = default;
    explicit ResultRows(std::shared_ptr<const detail::ResultData> data) : m_data(std::move(data)) {}

    std::size_t size() const { return m_data ? m_data->rowCount : 0; }
    bool empty() const { return size() == 0; }
    ResultRow operator[](std::size_t row) const { return ResultRow(m_data, row); }
    // The keys of the rows, in order; empty when there are no rows.
    const std::vector<std::string> &keys() const;
    std::size_t columnCount() const { return empty() ? 0 : m_data->keys.size(); }
    // What of the output the rows leave out, in a few words each; usually nothing.
    std::vector<std::string> leftOut() const { return m_data ? m_data->leftOut : std::vector<std::string>(); }
    // Whether the last column holds the rest of lines wider than a table takes.
    bool columnsJoined() const { return m_data && m_data->columnsJoined; }
    // The column whose text identifies a row across two runs of the same command (see
    // CommandParser::identityTitle), 0 when the parser names none.
    std::size_t identityColumn() const { return hasIdentityColumn() ? m_data->identity : 0; }
    bool hasIdentityColumn() const { return m_data && m_data->identity < m_data->keys.size(); }
    std::string_view cell(std::size_t row, std::size_t column) const { return m_data->cell(row, column); }
    // All columnCount() cells of one row into `out`.
    void rowCells(std::size_t row, std::string_view *out) const { m_data->rowCells(row, out); }
    void prefetchCells(std::size_t row) const { m_data->prefetchCells(row); }
    void prefetchText(std::size_t row) const { m_data->prefetchText(row); }
    // The same result (not only equal cells): what was worked out for one holds for the other.
    bool sharesData(const ResultRows &other) const { return m_data == other.m_data; }

    class const_iterator
    {
    public:
        using value_type = ResultRow;
        using difference_type = std::ptrdiff_t;
        const_iterator(const ResultRows *rows, std::size_t i) : m_rows(rows), m_i(i) {}
        ResultRow operator*() const { return (*m_rows)[m_i]; }
        const_iterator &operator++()
        {
            ++m_i;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return m_i == o.m_i; }

    private:
        const ResultRows *m_rows;
        std::size_t m_i;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    std::shared_ptr<const detail::ResultData> m_data;
};

} // namespace tabulo
