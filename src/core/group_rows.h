#pragma once

#include "core/result_row.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulo {

// A merged table (a server label in column 0, as mergeLabelledRows() makes it) with the rows
// that are the same on several servers folded into one: every column but the label must
// match. The result has the label column, holding the servers' set as foldServerSet() writes
// it, then `countTitle` with the number of servers (numbered "Count (2)" when the merged
// table has a column of that title), then the merged columns. A server that printed the same
// row twice counts once in each of two folded rows, so nothing is lost. Folded rows keep the
// order in which their content first appears.
struct GroupedRows
{
    ResultRows rows;
    // For each folded row, the merged rows it stands for, in their order.
    std::vector<std::vector<std::uint32_t>> members;
};
GroupedRows groupIdenticalRows(const ResultRows &merged, const std::string &countTitle = "Count");

// How each row of a table differs from the rows marked in `isReference`. A row is `Same`
// when the reference has a row with the same cells from `firstColumn` on; `Changed` when the
// reference has a row with the same text under `keyColumn` but other cells differ (those
// cells are marked); `Missing` when the reference has no such row (every cell from
// `firstColumn` on is marked). The reference's own rows are `Reference`. A `keyColumn`
// before `firstColumn` matches rows by their whole content only.
enum class RowDifference : std::uint8_t
{
    Same,
    Reference,
    Changed,
    Missing,
};
struct RowDiff
{
    RowDifference kind = RowDifference::Same;
    std::vector<char> cells; // one per column, 1 where the cell differs; empty when none does
};
std::vector<RowDiff> diffRows(const ResultRows &rows, const std::vector<char> &isReference,
                              std::size_t firstColumn, std::size_t keyColumn);
// The same for a merged table (label in column 0) against the rows of the server labelled
// `reference`.
std::vector<RowDiff> diffAgainstReference(const ResultRows &merged, std::string_view reference,
                                          std::size_t keyColumn = 1);

// The rows of `merged` that differ from the reference (Changed or Missing above), in order.
ResultRows differingRows(const ResultRows &merged, std::string_view reference, std::size_t keyColumn = 1);

} // namespace tabulo
