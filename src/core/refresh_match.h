#pragma once

#include "core/result_row.h"

#include <cstdint>
#include <vector>

namespace tabulo {

// How the rows of a refresh (the same command run again, as a watch does) relate to the rows
// shown before it: which old row each new one continues, and which cells changed. Rows pair
// up by their identity text (ResultRows::identityColumn, with the server's name when a merged
// result leads with it); the n-th old row with a text pairs with the n-th new one, so repeated
// texts, or a table without an identity column, still pair up in order.
//
// Pure and thread-safe: a large refresh is matched off the thread that shows it.
struct RefreshMatch
{
    ResultRows before;
    ResultRows after;
    // Every cell the same, in the same rows and columns.
    bool same = false;
    // By old row: the new row it became, or -1 when it went.
    std::vector<std::int32_t> newOfOld;
    // By new row * columns + column: 1 where the cell's text differs from its old row's (or the
    // row is new). Empty when no cell differs, or when the result is too large to be marked.
    std::vector<char> changed;
    // The new row an old one became, or -1.
    std::int32_t newRow(std::size_t oldRow) const { return oldRow < newOfOld.size() ? newOfOld[oldRow] : -1; }
};

// Results at most this large (rows × columns) have their changed cells marked.
inline constexpr std::size_t kMarkedCellLimit = 2'000'000;

// Rows with other columns than before are no refresh: only `same` (false) is set then.
RefreshMatch matchRefresh(ResultRows before, ResultRows after);

} // namespace tabulo
