#pragma once

#include "core/result_row.h"

#include <QAbstractItemModel>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tabulo {

// The cells of one column as a worker thread may read them while the model goes on living
// on the GUI thread: the result's rows are shared and never written, the edited texts are
// copied. Row r of the model is row `order[r]` of `rows` (every row, in order, when `order`
// is empty); `edits` is keyed by the row of `rows`.
struct ColumnSnapshot
{
    ResultRows rows;
    std::size_t column = 0;
    std::vector<std::uint32_t> order;
    std::unordered_map<std::uint32_t, std::string> edits;

    std::size_t rowCount() const { return order.empty() ? rows.size() : order.size(); }
    std::string_view cell(std::size_t row) const
    {
        const std::size_t r = order.empty() ? row : order[row];
        if (!edits.empty()) {
            const auto it = edits.find(static_cast<std::uint32_t>(r));
            if (it != edits.end())
                return it->second;
        }
        return rows.cell(r, column);
    }
};

// A table model that can give a cell's UTF-8 text without a QVariant on the way: sorting,
// filtering, copying and measuring read a million cells at once, and a QString per cell
// would cost more than the work itself. The result table gives its own texts; each proxy of
// the grid gives its source's, through its mapping. A model without it is read through its
// DisplayRole text.
class CellTextSource
{
public:
    virtual ~CellTextSource() = default;

    // Whether cellText() and titleText() answer: a proxy does only while its source does.
    virtual bool hasCellText() const { return true; }
    // Valid until the cell changes (dataChanged, a layout change or a reset of the model).
    virtual std::string_view cellText(int row, int column) const = 0;
    virtual std::string_view titleText(int column) const = 0;
    // The cells of `column` for a worker thread; false when the model keeps no such rows.
    virtual bool columnSnapshot(int column, ColumnSnapshot &out) const
    {
        Q_UNUSED(column);
        Q_UNUSED(out);
        return false;
    }
};

// The model's texts when it gives them, else null.
inline const CellTextSource *cellTextSourceOf(const QAbstractItemModel *model)
{
    const auto *source = dynamic_cast<const CellTextSource *>(model);
    return source && source->hasCellText() ? source : nullptr;
}

// A cell's text as the model shows it, for models without texts of their own.
inline std::string displayText(const QAbstractItemModel &model, int row, int column)
{
    return model.index(row, column).data(Qt::DisplayRole).toString().toStdString();
}

} // namespace tabulo
