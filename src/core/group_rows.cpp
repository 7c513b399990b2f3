/*
 * Folds and compares the rows of a table by their content, and builds new tables from the outcome.
 * Both jobs turn a row's cells into one string key and look it up in a hash map, so no row is
 * compared with every other. Folding gives each row a group number that indexes the member and
 * server lists side by side, then writes one output row per group. Comparing first collects the
 * reference rows, then classifies the others against them; the merged-table variants mark the
 * reference by its label in column 0 and leave that column out of the comparison.
 */
#include "core/group_rows.h"

#include "core/server_set.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace tabulo {

namespace {

// Every cell from `first` on, each preceded by its length, so that no two different rows
// share a key whatever their texts hold.
std::string contentKey(const ResultRows &rows, std::size_t row, std::size_t first)
{
    // The cells "ab", "c" give "2:ab1:c", while "a", "bc" give "1:a2:bc". The key is empty when
    // `first` is at or past the column count.
    std::string key;
    for (std::size_t c = first; c < rows.columnCount(); ++c) {
        const std::string_view text = rows.cell(row, c);
        key += std::to_string(text.size());
        key += ':';
        key += text;
    }
    return key;
}

} // namespace

GroupedRows groupIdenticalRows(const ResultRows &merged, const std::string &countTitle)
{
    GroupedRows out;
    if (merged.empty())
        return out;
    const std::size_t width = merged.columnCount();
    std::unordered_map<std::string, std::uint32_t> groupOf;
    std::unordered_map<std::string, int> seenOnServer; // label + content -> times seen
    std::vector<std::vector<std::string>> servers;
    for (std::size_t r = 0; r < merged.size(); ++r) {
        const std::string content = contentKey(merged, r, 1);
        const std::string_view label = merged.cell(r, 0);
        std::string serverKey = std::to_string(label.size()) + ':';
        serverKey += label;
        serverKey += content;
        // The occurrence number is part of the group key, so a server enters a group at most once.
        // If A prints a row twice and B once, group #1 holds A and B and group #2 holds only A.
        const int occurrence = ++seenOnServer[serverKey];
        const auto [at, added] = groupOf.try_emplace(content + '#' + std::to_string(occurrence),
                                                     std::uint32_t(out.members.size()));
        if (added) {
            out.members.emplace_back();
            servers.emplace_back();
        }
        out.members[at->second].push_back(std::uint32_t(r));
        servers[at->second].emplace_back(label);
    }

    auto data = std::make_shared<detail::ResultData>();
    const std::vector<std::string> &keys = merged.keys();
    std::string count = countTitle;
    // The new title must clash with no merged title, the label's included: with "Count" and "Count
    // (2)" both taken, it becomes "Count (3)".
    for (int n = 2; std::find(keys.begin(), keys.end(), count) != keys.end(); ++n)
        count = countTitle + " (" + std::to_string(n) + ')';
    data->keys.push_back(keys[0]);
    data->keys.push_back(count);
    data->keys.insert(data->keys.end(), keys.begin() + 1, keys.end());
    // The Count column comes before the merged ones: a row's identity moves one on.
    if (merged.hasIdentityColumn() && merged.identityColumn() > 0)
        data->identity = merged.identityColumn() + 1;
    const std::size_t outWidth = width + 1;
    data->cells.resize(out.members.size() * outWidth);
    const auto store = [&data](std::string_view text) { return data->store(text); };
    for (std::size_t g = 0; g < out.members.size(); ++g) {
        detail::CellRef *cells = data->cells.data() + g * outWidth;
        const std::size_t first = out.members[g].front();
        // Read before the next line moves the list away. It equals the number of servers because
        // no label repeats within a group.
        const std::size_t distinct = servers[g].size();
        cells[0] = store(foldServerSet(std::move(servers[g])));
        cells[1] = store(std::to_string(distinct));
        for (std::size_t c = 1; c < width; ++c)
            cells[c + 1] = store(merged.cell(first, c));
    }
    data->rowCount = out.members.size();
    out.rows = ResultRows(std::move(data));
    return out;
}

std::vector<RowDiff> diffRows(const ResultRows &rows, const std::vector<char> &isReference,
                              std::size_t firstColumn, std::size_t keyColumn)
{
    std::vector<RowDiff> out(rows.size());
    const std::size_t width = rows.columnCount();
    // A key column outside the compared range turns key matching off; a row without an identical
    // reference row is then Missing, never Changed.
    const bool byKey = keyColumn >= firstColumn && keyColumn < width;
    std::unordered_map<std::string, bool> whole;             // the reference's rows by content
    std::unordered_map<std::string_view, std::size_t> keyed; // and by key cell: its first row
    // This pass must finish before the second starts, since a reference row may stand below the
    // rows compared with it. Rows beyond the end of `isReference` count as not in the reference.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r >= isReference.size() || !isReference[r])
            continue;
        out[r].kind = RowDifference::Reference;
        whole.emplace(contentKey(rows, r, firstColumn), true);
        if (byKey)
            keyed.try_emplace(rows.cell(r, keyColumn), r);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        RowDiff &diff = out[r];
        if (diff.kind == RowDifference::Reference || whole.count(contentKey(rows, r, firstColumn)))
            continue;
        const auto match = byKey ? keyed.find(rows.cell(r, keyColumn)) : keyed.end();
        diff.cells.assign(width, 0);
        if (match == keyed.end()) {
            diff.kind = RowDifference::Missing;
            // The start is capped at the width so that the iterator stays within the cells when
            // `firstColumn` is larger.
            std::fill(diff.cells.begin() + std::ptrdiff_t(std::min(firstColumn, width)), diff.cells.end(),
                      char(1));
            continue;
        }
        diff.kind = RowDifference::Changed;
        // At least one cell gets marked: had all of them matched, the row's content would have
        // been found in `whole`.
        for (std::size_t c = firstColumn; c < width; ++c)
            diff.cells[c] = rows.cell(r, c) != rows.cell(match->second, c);
    }
    return out;
}

std::vector<RowDiff> diffAgainstReference(const ResultRows &merged, std::string_view reference,
                                          std::size_t keyColumn)
{
    // A label that no row carries leaves the reference empty, so every row comes out as Missing.
    std::vector<char> isReference(merged.size(), 0);
    for (std::size_t r = 0; r < merged.size(); ++r)
        isReference[r] = merged.cell(r, 0) == reference;
    return diffRows(merged, isReference, 1, keyColumn);
}

ResultRows differingRows(const ResultRows &merged, std::string_view reference, std::size_t keyColumn)
{
    const std::vector<RowDiff> diff = diffAgainstReference(merged, reference, keyColumn);
    auto data = std::make_shared<detail::ResultData>();
    data->keys = merged.keys();
    const std::size_t width = data->keys.size();
    for (std::size_t r = 0; r < merged.size(); ++r) {
        if (diff[r].kind != RowDifference::Changed && diff[r].kind != RowDifference::Missing)
            continue;
        for (std::size_t c = 0; c < width; ++c) {
            data->cells.push_back(data->store(merged.cell(r, c)));
        }
        // Cells lie in one flat list, so the row count is kept in step with each full row
        // appended.
        ++data->rowCount;
    }
    return ResultRows(std::move(data));
}

} // namespace tabulo
