#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

namespace tabulo {

// The distinct texts of one column of a result and, once asked for an order, the rank of
// each text in ascending grid order (equal-comparing texts share a rank; empty cells rank
// last). A million cells hold a few thousand distinct texts at most in practice, so sorting
// compares each distinct text once and then places rows by a counting sort over ranks, and
// a filter is decided once per distinct text and then looked up per row.
//
// The index keeps views of the texts: they must outlive it.
class ColumnIndex
{
public:
    static constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

    // Indexes `rows` texts, the text of row r being `cellText(r)`.
    ColumnIndex(std::size_t rows, const std::function<std::string_view(std::size_t)> &cellText);

    std::size_t rowCount() const { return m_valueOf.size(); }
    std::size_t valueCount() const { return m_values.size(); }
    std::uint32_t valueOf(std::size_t row) const { return m_valueOf[row]; }
    std::string_view value(std::uint32_t id) const { return m_values[id]; }

    // The rank of each distinct text, computed on first use.
    std::uint32_t rankOf(std::uint32_t id);
    std::uint32_t rankCount();
    // Whether the ranks are computed (sorting then takes one pass over the rows).
    bool ranked() const { return !m_rank.empty() || m_values.empty(); }

    // All rows in ascending (or descending) grid order; rows with equal texts keep their
    // order, and empty cells come last in both directions.
    std::vector<std::uint32_t> sortedRows(bool descending);

    // Whether each distinct text, by value id, satisfies `accept`.
    std::vector<char> matchValues(const std::function<bool(std::string_view)> &accept) const;

private:
    void rank();

    std::vector<std::uint32_t> m_valueOf; // row -> value id
    std::vector<std::string_view> m_values;
    std::vector<std::uint32_t> m_rank; // value id -> rank; empty until ranked
    std::uint32_t m_rankCount = 0;
    std::uint32_t m_emptyRank = kNoRank;
};

} // namespace tabulo
