/*
 * Builds a new table from the merged rows followed by one row per state, copying every cell into
 * the new table's own arena. Without states the merged result itself comes back, sharing its data.
 */
#include "core/state_rows.h"

#include <limits>
#include <stdexcept>

namespace tabulo {

ResultRows withStateRows(const ResultRows &merged,
                         const std::vector<std::pair<std::string, std::string>> &states,
                         const std::string &labelTitle)
{
    if (states.empty())
        return merged;
    auto data = std::make_shared<detail::ResultData>();
    data->keys = merged.empty() ? std::vector<std::string>{labelTitle, "State"} : merged.keys();
    if (!merged.empty() && merged.hasIdentityColumn())
        data->identity = merged.identityColumn();
    const std::size_t width = data->keys.size();
    const std::size_t rows = merged.size() + states.size();
    // New cell references are empty, so the columns after the state need no filling.
    data->cells.resize(rows * width);
    const auto store = [&data](std::string_view text) { return data->store(text); };
    for (std::size_t r = 0; r < merged.size(); ++r)
        for (std::size_t c = 0; c < width; ++c)
            data->cells[r * width + c] = store(merged.cell(r, c));
    for (std::size_t i = 0; i < states.size(); ++i) {
        // State rows follow the merged ones: after 3 rows of 4 columns, the first starts at cell
        // 12.
        detail::CellRef *cells = data->cells.data() + (merged.size() + i) * width;
        cells[0] = store(states[i].first);
        if (width > 1)
            cells[1] = store(states[i].second);
    }
    data->rowCount = rows;
    return ResultRows(std::move(data));
}

} // namespace tabulo
