/*
 * Keeps the grid's cell selection as ranges in QItemSelectionModel and adds an anchor and a record
 * of the range made last. Clicks and key moves go through selectLast(), which updates that record
 * together with the selection, so a later stretch or widening knows what to replace. The current
 * cell is followed separately: checkCurrent() compares it with the position last announced and
 * signals only a real difference. Copying turns the ranges into rects and leaves the text to
 * selectionText().
 */
#include "app/models/grid_selection_model.h"

#include "app/models/result_column_model.h"
#include "app/models/result_proxy_model.h"
#include "app/models/selection_text.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace tabulo {

GridSelectionModel::GridSelectionModel(QObject *parent) : QItemSelectionModel(nullptr, parent)
{
    connect(this, &QItemSelectionModel::currentChanged, this, &GridSelectionModel::checkCurrent);
    // The current cell is a persistent index: sorting, filtering, moving a column or a new
    // result moves or drops it without a word from QItemSelectionModel, yet the current row
    // and column are properties that must say when they change.
    connect(this, &QItemSelectionModel::modelChanged, this, [this](QAbstractItemModel *model) {
        // The old model may live on after the change, and its signals must no longer reach this
        // object.
        for (const auto &c : m_modelConnections)
            disconnect(c);
        m_modelConnections.clear();
        if (!model)
            return;
        const auto check = [this] { checkCurrent(); };
        m_modelConnections = {
            connect(model, &QAbstractItemModel::modelReset, this, &GridSelectionModel::reset),
            connect(model, &QAbstractItemModel::layoutChanged, this, check),
            connect(model, &QAbstractItemModel::rowsRemoved, this, check),
            connect(model, &QAbstractItemModel::rowsMoved, this, check),
            connect(model, &QAbstractItemModel::columnsRemoved, this, check),
            connect(model, &QAbstractItemModel::columnsMoved, this, check),
        };
    });
}

// Several signals can lead here for one change; the stored position lets only the first of them
// announce it. With no current cell, row and column are -1, the same as the initial values.
void GridSelectionModel::checkCurrent()
{
    const QModelIndex current = currentIndex();
    if (current.row() == m_currentRow && current.column() == m_currentColumn)
        return;
    m_currentRow = current.row();
    m_currentColumn = current.column();
    emit currentCellChanged();
}

void GridSelectionModel::setColumns(ResultColumnModel *columns)
{
    if (columns == m_columns)
        return;
    m_columns = columns;
    emit columnsChanged();
}

void GridSelectionModel::reset()
{
    QItemSelectionModel::reset();
    // Without an anchor, the next selectCell() with `extend` starts a new range at its cell
    // instead of stretching one from the old data.
    m_anchor = QPersistentModelIndex();
    m_last = QItemSelectionRange();
    checkCurrent();
}

void GridSelectionModel::selectLast(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                    SelectionFlags command)
{
    m_last = QItemSelectionRange(topLeft, bottomRight);
    select(QItemSelection(topLeft, bottomRight), command);
}

void GridSelectionModel::selectCell(int row, int column, bool extend, bool add)
{
    const QAbstractItemModel *m = model();
    if (!m || m->rowCount() == 0 || m->columnCount() == 0 || column < 0)
        return;
    // A target past the edge lands on the edge: row 120 of 100 rows becomes 99, and row -1 becomes
    // 0. A negative column has been refused above instead.
    const QModelIndex cell =
        m->index(std::clamp(row, 0, m->rowCount() - 1), std::clamp(column, 0, m->columnCount() - 1));
    if (extend && m_anchor.isValid()) {
        // The current selection of QItemSelectionModel is the last range: SelectCurrent
        // replaces it and leaves the ranges made before it alone.
        const QModelIndex a = m_anchor;
        // The corners are sorted because the cell may lie on any side of the anchor: from anchor
        // (5, 3) to cell (2, 6) the range runs from (2, 3) to (5, 6). The anchor itself stays, so
        // the next stretch is measured from it again.
        selectLast(m->index(std::min(a.row(), cell.row()), std::min(a.column(), cell.column())),
                   m->index(std::max(a.row(), cell.row()), std::max(a.column(), cell.column())),
                   SelectCurrent);
    } else {
        m_anchor = cell;
        selectLast(cell, cell, add ? Select : ClearAndSelect);
    }
    // NoUpdate moves the current cell alone; any other flag would change the selection just made.
    setCurrentIndex(cell, NoUpdate);
}

void GridSelectionModel::selectAllCells()
{
    const QAbstractItemModel *m = model();
    if (!m || m->rowCount() == 0 || m->columnCount() == 0)
        return;
    // The anchor and the current cell stay where they were, so a later stretch replaces the
    // whole-grid range with one from the old anchor.
    selectLast(m->index(0, 0), m->index(m->rowCount() - 1, m->columnCount() - 1), ClearAndSelect);
}

// With the last range in rows 2 to 5 and columns 3 to 4, `columns` gives columns 3 to 4 from top
// to bottom, and otherwise rows 2 to 5 in full width. The widened range becomes the last one, so
// calling it once each way selects the whole grid. Ranges made earlier stay selected.
void GridSelectionModel::selectWhole(bool columns)
{
    const QAbstractItemModel *m = model();
    if (!m || !m_last.isValid())
        return;
    const QItemSelectionRange r = m_last;
    if (columns)
        selectLast(m->index(0, r.left()), m->index(m->rowCount() - 1, r.right()), SelectCurrent);
    else
        selectLast(m->index(r.top(), 0), m->index(r.bottom(), m->columnCount() - 1), SelectCurrent);
}

bool GridSelectionModel::isCellSelected(int row, int column) const
{
    // A position outside the grid gives an invalid index, which counts as not selected.
    return model() && isSelected(model()->index(row, column));
}

QVariantList GridSelectionModel::selectedRanges() const
{
    QVariantList out;
    for (const QItemSelectionRange &r : selection())
        out.push_back(QRect(r.left(), r.top(), r.width(), r.height()));
    return out;
}

QString GridSelectionModel::selectedText() const
{
    // The cast also gives null when no model is set, so both cases end in an empty text.
    const auto *proxy = qobject_cast<const ResultProxyModel *>(model());
    if (!proxy)
        return {};
    std::vector<QRect> cells;
    for (const QItemSelectionRange &r : selection())
        cells.emplace_back(r.left(), r.top(), r.width(), r.height());
    const ResultColumnModel *columns = m_columns;
    return selectionText(*proxy, cells, [columns](int c) { return columns && columns->isHidden(c); });
}

bool GridSelectionModel::copy() const
{
    const QString text = selectedText();
    // An empty text leaves the clipboard's present content alone.
    if (text.isEmpty())
        return false;
    QGuiApplication::clipboard()->setText(text);
    return true;
}

} // namespace tabulo
