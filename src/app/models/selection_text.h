#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <vector>

namespace tabulo {

class ResultProxyModel;

// The cells of `proxy` inside `cells` (rects in cells: x = column, y = row) as
// tab-separated lines, the way a spreadsheet takes them from the clipboard: every row and
// shown column that holds a selected cell, unselected cells empty (a single rect fills its
// whole block), and the titles first when each of those columns is selected from the first
// row to the last. A cell holding a tab, a line break or a quote is quoted.
QString selectionText(const ResultProxyModel &proxy, const std::vector<QRect> &cells,
                      const std::function<bool(int column)> &hidden);

} // namespace tabulo
