#include "core/merge_rows.h"

#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace tabulo {

ResultRows mergeLabelledRows(const std::vector<LabelledRows> &results, const std::string &labelTitle)
{
    auto data = std::make_shared<detail::ResultData>();
    data->keys.push_back(labelTitle);
    std::unordered_map<std::string, std::size_t> columnOf{{labelTitle, 0}};
    // Per result: its column j goes to merged column map[j].
    std::vector<std::vector<std::size_t>> maps;
    maps.reserve(results.size());
    for (const LabelledRows &result : results) {
        std::vector<std::size_t> map;
        // A title joins the merged column of that title unless this result already filled
        // it (the label column counts as filled): then it is numbered like a repeated title.
        std::unordered_map<std::size_t, bool> filled{{0, true}};
        for (std::size_t j = 0; j < result.rows.columnCount(); ++j) {
            const std::string &title = result.rows.keys()[j];
            std::size_t column = 0;
            for (int n = 1;; ++n) {
                const std::string key = n == 1 ? title : title + " (" + std::to_string(n) + ")";
                const auto [at, added] = columnOf.try_emplace(key, data->keys.size());
                if (added)
                    data->keys.push_back(key);
                if (!filled.count(at->second)) {
                    column = at->second;
                    break;
                }
            }
            filled[column] = true;
            map.push_back(column);
        }
        maps.push_back(std::move(map));
    }

    // Every cell is copied into the arena: the results keep their own output buffers.
    const std::size_t width = data->keys.size();
    std::size_t rows = 0;
    for (const LabelledRows &result : results)
        rows += result.rows.size();
    data->cells.resize(rows * width);
    const auto store = [&data](std::string_view text) { return data->store(text); };
    std::size_t row = 0;
    for (std::size_t r = 0; r < results.size(); ++r) {
        const LabelledRows &result = results[r];
        if (result.rows.empty())
            continue;
        const detail::CellRef label = store(result.label);
        for (std::size_t i = 0; i < result.rows.size(); ++i, ++row) {
            detail::CellRef *cells = data->cells.data() + row * width;
            cells[0] = label;
            for (std::size_t j = 0; j < maps[r].size(); ++j)
                cells[maps[r][j]] = store(result.rows.cell(i, j));
        }
    }
    data->rowCount = rows;
    for (const LabelledRows &result : results)
        data->columnsJoined = data->columnsJoined || result.rows.columnsJoined();
    for (std::size_t r = 0; r < results.size(); ++r) {
        if (results[r].rows.hasIdentityColumn()) {
            data->identity = maps[r][results[r].rows.identityColumn()];
            break;
        }
    }
    return ResultRows(std::move(data));
}

} // namespace tabulo
