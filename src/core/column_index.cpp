/*
 * Gives each distinct text of a column a small id, so that costly work is done per text and not
 * per row. Construction hashes the cells and notes each row's id. Ranks are worked out from those
 * texts when first needed, and sorting then places rows by rank without comparing texts again.
 * Filtering needs only the ids, not the ranks.
 */
#include "core/column_index.h"

#include "core/natural_compare.h"

#include <algorithm>

namespace tabulo {

ColumnIndex::ColumnIndex(std::size_t rows, const std::function<std::string_view(std::size_t)> &cellText)
{
    m_valueOf.resize(rows);
    // Open addressing over the value ids: a million cells hash in one pass without a node
    // allocation each.
    std::size_t capacity = 16;
    // At least twice the rows keeps half the table free, so probing always ends; 10 rows give 32
    // slots. A power of two lets the mask below stand in for a modulo.
    while (capacity < rows * 2)
        capacity <<= 1;
    std::vector<std::uint32_t> table(capacity, 0); // value id + 1, 0 = free
    const std::hash<std::string_view> hash;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string_view text = cellText(r);
        std::size_t at = hash(text) & (capacity - 1);
        while (true) {
            const std::uint32_t id = table[at];
            if (id == 0) {
                // Ids follow first appearance: the texts b, a, b get ids 0, 1, 0, and the slots
                // hold 1 and 2 because 0 means free.
                table[at] = static_cast<std::uint32_t>(m_values.size()) + 1;
                m_valueOf[r] = static_cast<std::uint32_t>(m_values.size());
                m_values.push_back(text);
                break;
            }
            if (m_values[id - 1] == text) {
                m_valueOf[r] = id - 1;
                break;
            }
            // Another text holds this slot, so the next one is tried, wrapping round at the end.
            at = (at + 1) & (capacity - 1);
        }
    }
}

void ColumnIndex::rank()
{
    if (!m_rank.empty() || m_values.empty())
        return;
    const std::size_t n = m_values.size();
    // Keys are made once per text, as the sort compares the same text many times.
    std::vector<CellSortKey> keys(n);
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = cellSortKey(m_values[i]);
    std::vector<std::uint32_t> ids(n);
    for (std::size_t i = 0; i < n; ++i)
        ids[i] = static_cast<std::uint32_t>(i);
    auto cmp = [&](std::uint32_t a, std::uint32_t b) {
        return compareCells(m_values[a], keys[a], m_values[b], keys[b]);
    };
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return cmp(a, b) < 0; });
    m_rank.resize(n);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The rank rises only where neighbours differ: if two texts compare equal and a third is
        // greater, they get 0, 0, 1 and the count is 2.
        if (i > 0 && cmp(ids[i - 1], ids[i]) != 0)
            ++rank;
        m_rank[ids[i]] = rank;
        if (keys[ids[i]].kind == CellKind::Empty)
            m_emptyRank = rank;
    }
    m_rankCount = rank + 1;
}

std::uint32_t ColumnIndex::rankOf(std::uint32_t id)
{
    rank();
    return m_rank[id];
}

std::uint32_t ColumnIndex::rankCount()
{
    rank();
    return m_rankCount;
}

std::vector<std::uint32_t> ColumnIndex::sortedRows(bool descending)
{
    rank();
    const std::size_t rows = m_valueOf.size();
    if (rows == 0)
        return {};

    // Counting sort over the ranks: stable, and linear in the rows.
    std::vector<std::uint32_t> count(m_rankCount, 0);
    for (std::size_t r = 0; r < rows; ++r)
        ++count[m_rank[m_valueOf[r]]];
    std::vector<std::uint32_t> offset(m_rankCount, 0);
    std::uint32_t at = 0;
    for (std::uint32_t k = 0; k < m_rankCount; ++k) {
        const std::uint32_t rank = descending ? m_rankCount - 1 - k : k;
        // Empty cells are left out of the running offset and placed after the loop, which keeps
        // them last in either direction. With counts 2, 1 and 3 empty, ascending offsets are 0, 2,
        // 3 and descending ones 1, 0, 3.
        if (rank == m_emptyRank)
            continue;
        offset[rank] = at;
        at += count[rank];
    }
    if (m_emptyRank != kNoRank)
        offset[m_emptyRank] = at;
    std::vector<std::uint32_t> sorted(rows);
    // Going through the rows in order keeps equal ones in their original order, descending too.
    for (std::size_t r = 0; r < rows; ++r)
        sorted[offset[m_rank[m_valueOf[r]]]++] = static_cast<std::uint32_t>(r);
    return sorted;
}

std::vector<char> ColumnIndex::matchValues(const std::function<bool(std::string_view)> &accept) const
{
    std::vector<char> match(m_values.size(), 0);
    for (std::size_t v = 0; v < m_values.size(); ++v)
        match[v] = accept(m_values[v]) ? 1 : 0;
    return match;
}

} // namespace tabulo
