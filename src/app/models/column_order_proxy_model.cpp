/*
 * Presents a source table with its columns reordered or partly hidden, while rows keep their
 * numbers. Two tables carry the mapping: m_columns leads from proxy to source column and
 * m_columnOf leads back, rebuilt by updateColumnOf() after a change to the first. Reads go through
 * m_columns to the source, which is asked live for its rows and texts, and its data changes come
 * back through m_columnOf. Column changes in the source run through a counted reset that restores
 * the source's order, whereas a layout change carries persistent indexes across and keeps the
 * order while the column count stays the same.
 */
#include "app/models/column_order_proxy_model.h"

#include <algorithm>
#include <climits>

namespace tabulo {

ColumnOrderProxyModel::ColumnOrderProxyModel(QObject *parent) : QAbstractProxyModel(parent) {}

// Setting the same model again returns early and so keeps the current order. Otherwise the old
// connections go first, so that the former source can no longer reach this model, and both tables
// are filled from the new source before endResetModel() lets views read again.
void ColumnOrderProxyModel::setSourceModel(QAbstractItemModel *model)
{
    if (model == sourceModel())
        return;
    beginResetModel();
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
    QAbstractProxyModel::setSourceModel(model);
    connectSource();
    resetColumns();
    endResetModel();
}

// Each handle is kept in m_connections so that setSourceModel() can cut precisely these, lambdas
// included, and leave the base class's own connections alone.
void ColumnOrderProxyModel::connectSource()
{
    QAbstractItemModel *s = sourceModel();
    if (!s)
        return;
    using M = ColumnOrderProxyModel;
    auto add = [this](QMetaObject::Connection c) { m_connections.push_back(c); };
    add(connect(s, &QAbstractItemModel::modelAboutToBeReset, this, &M::beginSourceReset));
    add(connect(s, &QAbstractItemModel::modelReset, this, &M::endSourceReset));
    // New or removed columns start the order afresh; rows pass through as they come.
    add(connect(s, &QAbstractItemModel::columnsAboutToBeInserted, this, &M::beginSourceReset));
    add(connect(s, &QAbstractItemModel::columnsInserted, this, &M::endSourceReset));
    add(connect(s, &QAbstractItemModel::columnsAboutToBeRemoved, this, &M::beginSourceReset));
    add(connect(s, &QAbstractItemModel::columnsRemoved, this, &M::endSourceReset));
    add(connect(s, &QAbstractItemModel::columnsAboutToBeMoved, this, &M::beginSourceReset));
    add(connect(s, &QAbstractItemModel::columnsMoved, this, &M::endSourceReset));
    // rowCount() asks the source live, so the begin call has to come from the about-to signal,
    // while the old count still stands, and the end call from the signal after it.
    add(connect(s, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &, int first, int last) { beginInsertRows({}, first, last); }));
    add(connect(s, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); }));
    add(connect(s, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &, int first, int last) { beginRemoveRows({}, first, last); }));
    add(connect(s, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); }));
    add(connect(s, &QAbstractItemModel::rowsAboutToBeMoved, this,
                [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                    beginMoveRows({}, first, last, {}, to);
                }));
    add(connect(s, &QAbstractItemModel::rowsMoved, this, [this] { endMoveRows(); }));
    add(connect(s, &QAbstractItemModel::layoutAboutToBeChanged, this,
                [this](const QList<QPersistentModelIndex> &, QAbstractItemModel::LayoutChangeHint hint) {
                    if (m_resetDepth > 0 || m_layoutChanging)
                        return;
                    m_layoutChanging = true;
                    // Emitted before the list is taken, so that persistent indexes which listeners
                    // create in answer are in it too. The source counterparts are held as
                    // persistent indexes, which the source moves along with its rows; plain ones
                    // would keep the old row numbers.
                    emit layoutAboutToBeChanged({}, hint);
                    m_layoutBefore = persistentIndexList();
                    m_layoutSource.clear();
                    for (const QModelIndex &i : m_layoutBefore)
                        m_layoutSource.emplace_back(mapToSource(i));
                }));
    add(connect(s, &QAbstractItemModel::layoutChanged, this,
                [this](const QList<QPersistentModelIndex> &, QAbstractItemModel::LayoutChangeHint hint) {
                    if (!m_layoutChanging)
                        return;
                    m_layoutChanging = false;
                    // With the column count unchanged the order still fits, and each saved index
                    // goes back through mapFromSource(). With another count the tables no longer
                    // match the source, so the indexes become invalid here and the reset below
                    // rebuilds the order once the layout change is closed.
                    const bool sameColumns =
                        sourceModel()->columnCount() == static_cast<int>(m_columnOf.size());
                    QModelIndexList after;
                    for (const QPersistentModelIndex &i : m_layoutSource)
                        after.push_back(sameColumns ? mapFromSource(i) : QModelIndex());
                    changePersistentIndexList(m_layoutBefore, after);
                    m_layoutBefore.clear();
                    m_layoutSource.clear();
                    emit layoutChanged({}, hint);
                    if (!sameColumns) {
                        beginSourceReset();
                        endSourceReset();
                    }
                }));
    add(connect(s, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                    // The changed source columns may lie scattered here, so the span from the
                    // leftmost to the rightmost is announced. With m_columns {3, 0, 1} a change of
                    // source columns 1 to 3 maps to 2, -1 and 0, which gives 0 to 2, the untouched
                    // column 1 included. If all of them are hidden, last stays -1 and nothing is
                    // emitted.
                    int first = INT_MAX, last = -1;
                    for (int c = topLeft.column(); c <= bottomRight.column(); ++c) {
                        const int p = proxyColumn(c);
                        if (p >= 0) {
                            first = std::min(first, p);
                            last = std::max(last, p);
                        }
                    }
                    if (last >= 0 && m_resetDepth == 0)
                        emit dataChanged(index(topLeft.row(), first), index(bottomRight.row(), last), roles);
                }));
    // Neighbouring source columns may stand apart here, so a horizontal change is announced for
    // all shown columns rather than mapped as a range.
    add(connect(s, &QAbstractItemModel::headerDataChanged, this,
                [this](Qt::Orientation o, int first, int last) {
                    if (o == Qt::Vertical)
                        emit headerDataChanged(o, first, last);
                    else if (columnTotal() > 0)
                        emit headerDataChanged(o, 0, columnTotal() - 1);
                }));
    // When destroyed() arrives only the QObject part of the source is left, so its columns can't
    // be counted and the tables are emptied directly. Qt drops the connections together with their
    // sender, hence no disconnect.
    add(connect(s, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_connections.clear();
        m_columns.clear();
        m_columnOf.clear();
        endResetModel();
    }));
}

// Counts nested changes of the source so that views see one reset: a column insertion announced
// inside a model reset takes the depth through 1, 2, 1, 0, and only the outermost pair calls
// beginResetModel() and endResetModel().
void ColumnOrderProxyModel::beginSourceReset()
{
    if (m_resetDepth++ == 0)
        beginResetModel();
}

void ColumnOrderProxyModel::endSourceReset()
{
    // The test for zero comes before the decrement, so an end without its begin is ignored and the
    // depth can't go negative.
    if (m_resetDepth == 0 || --m_resetDepth > 0)
        return;
    resetColumns();
    endResetModel();
}

void ColumnOrderProxyModel::resetColumns()
{
    const int columns = sourceModel() ? sourceModel()->columnCount() : 0;
    m_columns.resize(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
        m_columns[static_cast<std::size_t>(c)] = c;
    updateColumnOf();
}

// Inverts m_columns: with four source columns and m_columns {2, 0} the result is {1, -1, 0, -1}.
// It relies on m_columns holding valid source columns without repeats.
void ColumnOrderProxyModel::updateColumnOf()
{
    const int columns = sourceModel() ? sourceModel()->columnCount() : 0;
    m_columnOf.assign(static_cast<std::size_t>(columns), -1);
    for (std::size_t c = 0; c < m_columns.size(); ++c)
        m_columnOf[static_cast<std::size_t>(m_columns[c])] = static_cast<int>(c);
}

// For a source of four columns, {2, 7, 2, 0} is kept as {2, 0}: 7 is out of range and the second 2
// is already seen. An empty list hides every column. A list that comes out the same causes no
// reset, so views keep their state.
void ColumnOrderProxyModel::setSourceColumns(const std::vector<int> &columns)
{
    const int total = static_cast<int>(m_columnOf.size());
    std::vector<int> kept;
    std::vector<char> seen(m_columnOf.size(), 0);
    for (const int c : columns)
        if (c >= 0 && c < total && !seen[static_cast<std::size_t>(c)]) {
            seen[static_cast<std::size_t>(c)] = 1;
            kept.push_back(c);
        }
    if (kept == m_columns)
        return;
    beginResetModel();
    m_columns = std::move(kept);
    updateColumnOf();
    endResetModel();
}

int ColumnOrderProxyModel::sourceColumn(int column) const
{
    return column >= 0 && column < columnTotal() ? m_columns[static_cast<std::size_t>(column)] : -1;
}

int ColumnOrderProxyModel::proxyColumn(int sourceColumn) const
{
    return sourceColumn >= 0 && static_cast<std::size_t>(sourceColumn) < m_columnOf.size()
               ? m_columnOf[static_cast<std::size_t>(sourceColumn)]
               : -1;
}

bool ColumnOrderProxyModel::hideColumn(int column)
{
    if (column < 0 || column >= columnTotal())
        return false;
    beginRemoveColumns({}, column, column);
    m_columns.erase(m_columns.begin() + column);
    updateColumnOf();
    endRemoveColumns();
    return true;
}

bool ColumnOrderProxyModel::showColumn(int sourceColumn, int at)
{
    if (sourceColumn < 0 || static_cast<std::size_t>(sourceColumn) >= m_columnOf.size() ||
        m_columnOf[static_cast<std::size_t>(sourceColumn)] >= 0)
        return false;
    // A position equal to columnTotal() is valid and means after the last column.
    if (at < 0 || at > columnTotal())
        at = columnTotal();
    beginInsertColumns({}, at, at);
    m_columns.insert(m_columns.begin() + at, sourceColumn);
    updateColumnOf();
    endInsertColumns();
    return true;
}

bool ColumnOrderProxyModel::moveColumns(const QModelIndex &sourceParent, int sourceColumn, int count,
                                        const QModelIndex &destinationParent, int destinationChild)
{
    const int n = columnTotal();
    const int last = sourceColumn + count - 1;
    if (sourceParent.isValid() || destinationParent.isValid() || count < 1 || sourceColumn < 0 || last >= n ||
        destinationChild < 0 || destinationChild > n)
        return false;
    // Qt refuses a destination from sourceColumn to last + 1, which would leave the block where it
    // is; past this check the block really moves.
    if (!beginMoveColumns({}, sourceColumn, last, {}, destinationChild))
        return false;
    const auto first = m_columns.begin();
    // destinationChild counts positions before the move. From {0, 1, 2, 3, 4}, moving columns 1
    // and 2 to 5 rotates the tail into {0, 3, 4, 1, 2}; moving column 3 to 1 takes the other
    // branch and gives {0, 3, 1, 2, 4}.
    if (destinationChild > last)
        std::rotate(first + sourceColumn, first + last + 1, first + destinationChild);
    else
        std::rotate(first + destinationChild, first + sourceColumn, first + last + 1);
    updateColumnOf();
    endMoveColumns();
    return true;
}

// Only the column is checked and translated, as the row is the source's own. An empty view stands
// for a missing source or column as well as for an empty cell.
std::string_view ColumnOrderProxyModel::cellText(int row, int column) const
{
    const CellTextSource *source = cellTextSourceOf(sourceModel());
    if (!source || column < 0 || column >= columnTotal())
        return {};
    return source->cellText(row, m_columns[static_cast<std::size_t>(column)]);
}

std::string_view ColumnOrderProxyModel::titleText(int column) const
{
    const CellTextSource *source = cellTextSourceOf(sourceModel());
    if (!source || column < 0 || column >= columnTotal())
        return {};
    return source->titleText(m_columns[static_cast<std::size_t>(column)]);
}

// Rows are not rearranged here, so the source's snapshot fits this model as it is and only the
// column number is translated.
bool ColumnOrderProxyModel::columnSnapshot(int column, ColumnSnapshot &out) const
{
    const auto *source = dynamic_cast<const CellTextSource *>(sourceModel());
    return source && column >= 0 && column < columnTotal() &&
           source->columnSnapshot(m_columns[static_cast<std::size_t>(column)], out);
}

QModelIndex ColumnOrderProxyModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnTotal())
        return {};
    return createIndex(row, column);
}

QModelIndex ColumnOrderProxyModel::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex ColumnOrderProxyModel::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

// Tests m_columnOf, not m_columns: hiding every column leaves the row count alone, while a source
// without columns, or one that is gone, has no rows here.
int ColumnOrderProxyModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !sourceModel() || m_columnOf.empty() ? 0 : sourceModel()->rowCount();
}

int ColumnOrderProxyModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal();
}

bool ColumnOrderProxyModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowCount() > 0 && columnTotal() > 0;
}

QModelIndex ColumnOrderProxyModel::mapToSource(const QModelIndex &proxyIndex) const
{
    // An index taken before a column was hidden may point past the end of m_columns, hence the
    // column check.
    if (!sourceModel() || !proxyIndex.isValid() || proxyIndex.model() != this ||
        proxyIndex.column() >= columnTotal())
        return {};
    return sourceModel()->index(proxyIndex.row(), m_columns[static_cast<std::size_t>(proxyIndex.column())]);
}

QModelIndex ColumnOrderProxyModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceModel() || !sourceIndex.isValid() || sourceIndex.model() != sourceModel())
        return {};
    const int column = proxyColumn(sourceIndex.column());
    return column < 0 ? QModelIndex() : index(sourceIndex.row(), column);
}

// Translates the section through m_columns without building an index, so titles are there even
// when the table has no rows.
QVariant ColumnOrderProxyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!sourceModel())
        return {};
    if (orientation == Qt::Vertical)
        return sourceModel()->headerData(section, orientation, role);
    const int source = sourceColumn(section);
    return source < 0 ? QVariant() : sourceModel()->headerData(source, orientation, role);
}

} // namespace tabulo
