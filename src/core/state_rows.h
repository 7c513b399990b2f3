#pragma once

#include "core/result_row.h"

#include <string>
#include <utility>
#include <vector>

namespace tabulo {

// A merged table (a server label in column 0) with one more row for each server that gave
// none, so that the grid, its filters and its folding show that server too: its label, then
// its state ("✗ timed out") in the first column after the label. A table without rows gets
// the columns `labelTitle` and "State".
ResultRows withStateRows(const ResultRows &merged,
                         const std::vector<std::pair<std::string, std::string>> &states,
                         const std::string &labelTitle);

} // namespace tabulo
