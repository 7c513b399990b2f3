#pragma once

#include "core/result_row.h"

#include <string>
#include <vector>

namespace tabulo {

// The title of the column that names each row's server in the window's merged table.
inline constexpr const char *kServerColumnTitle = "Server";

// The result of one command line on one server, under the label the merged table shows.
struct LabelledRows
{
    std::string label;
    ResultRows rows;
};

// One table of several results of the same command line: a first column `labelTitle`
// holding each row's label, then the union of the results' columns in the order they are
// first seen. A row has empty cells under the columns its own result lacks. Rows keep the
// order of `results`, and within each result their own order. A result column that has the
// label's title is numbered like any repeated title ("Server (2)"). The merged table's
// identity column is the first result's, where the merge put it.
ResultRows mergeLabelledRows(const std::vector<LabelledRows> &results, const std::string &labelTitle);

} // namespace tabulo
