/*
 * Keeps the proxy's row mapping in step with its source and translates indexes, headers and cell
 * texts through it. Source signals come in pairs: the first half opens a reset or layout change
 * here, the second recomputes the state and closes it. A reset forgets sort and filters in
 * resetState(), while a layout change with unchanged columns keeps them and maps the rows again.
 * Lookups use sourceRowOf() one way and proxyRowOf() the other; until m_mapped is set, both treat
 * the two row numbers as equal. Row and column counts are cached, so they must be refreshed before
 * anything is mapped.
 */
#include "app/models/sort_filter_proxy_model.h"

namespace tabulo {

SortFilterProxyModel::SortFilterProxyModel(QObject *parent) : QAbstractProxyModel(parent) {}

SortFilterProxyModel::~SortFilterProxyModel() = default;

void SortFilterProxyModel::setSourceModel(QAbstractItemModel *model)
{
    // Setting the same model again changes nothing, so the sort, the filters and the built indexes
    // survive it.
    if (model == sourceModel())
        return;
    beginResetModel();
    // The old model's connections go before the switch, so its signals can no longer touch a
    // mapping that belongs to the new one. connectSource() and resetState() both read
    // sourceModel(), so they have to follow the base class call.
    disconnectSource();
    QAbstractProxyModel::setSourceModel(model);
    connectSource();
    resetState();
    endResetModel();
    // Sent after endResetModel(), so that handlers reading the counts, sort or filters see the
    // finished state.
    emit rowsChanged();
    emit sortChanged();
    emit filtersChanged();
}

void SortFilterProxyModel::connectSource()
{
    QAbstractItemModel *s = sourceModel();
    if (!s)
        return;
    using M = SortFilterProxyModel;
    // Each handle is kept because some receivers are lambdas, which cannot be named again in a
    // later disconnect.
    auto add = [this](QMetaObject::Connection c) { m_connections.push_back(c); };
    add(connect(s, &QAbstractItemModel::modelAboutToBeReset, this, &M::beginSourceReset));
    add(connect(s, &QAbstractItemModel::modelReset, this, &M::endSourceReset));
    add(connect(s, &QAbstractItemModel::dataChanged, this, &M::onSourceDataChanged));
    add(connect(s, &QAbstractItemModel::headerDataChanged, this,
                [this](Qt::Orientation o, int first, int last) {
                    // Columns pass through, so their sections hold as given. A run of source rows
                    // may be scattered or hidden here, so a change of row headers is announced for
                    // all the rows instead.
                    if (o == Qt::Horizontal)
                        emit headerDataChanged(o, first, last);
                    else if (rowTotal() > 0)
                        emit headerDataChanged(o, 0, rowTotal() - 1);
                }));
    // A result is replaced whole or refreshed as a layout change; any other structural
    // change is taken as a new result so that the mapping can never go stale.
    const auto begin = &M::beginSourceReset;
    const auto end = &M::endSourceReset;
    add(connect(s, &QAbstractItemModel::rowsAboutToBeInserted, this, begin));
    add(connect(s, &QAbstractItemModel::rowsInserted, this, end));
    add(connect(s, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin));
    add(connect(s, &QAbstractItemModel::rowsRemoved, this, end));
    add(connect(s, &QAbstractItemModel::rowsAboutToBeMoved, this, begin));
    add(connect(s, &QAbstractItemModel::rowsMoved, this, end));
    add(connect(s, &QAbstractItemModel::columnsAboutToBeInserted, this, begin));
    add(connect(s, &QAbstractItemModel::columnsInserted, this, end));
    add(connect(s, &QAbstractItemModel::columnsAboutToBeRemoved, this, begin));
    add(connect(s, &QAbstractItemModel::columnsRemoved, this, end));
    add(connect(s, &QAbstractItemModel::columnsAboutToBeMoved, this, begin));
    add(connect(s, &QAbstractItemModel::columnsMoved, this, end));
    add(connect(s, &QAbstractItemModel::layoutAboutToBeChanged, this, &M::beginSourceLayoutChange));
    add(connect(s, &QAbstractItemModel::layoutChanged, this, &M::endSourceLayoutChange));
    // This signal has no second half to wait for, so the whole reset runs in one go instead of
    // through beginSourceReset() and endSourceReset().
    add(connect(s, &QObject::destroyed, this, [this] {
        beginResetModel();
        disconnectSource();
        resetState();
        endResetModel();
    }));
}

void SortFilterProxyModel::disconnectSource()
{
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
}

void SortFilterProxyModel::beginSourceReset()
{
    // Only the outermost begin opens the reset. With two nested changes the depth goes 0, 1, 2, 1,
    // 0, and views see a single reset around both.
    if (m_resetDepth++ == 0)
        beginResetModel();
}

void SortFilterProxyModel::endSourceReset()
{
    // The first test ignores an end whose begin was never seen, for example when the source was
    // attached in the middle of its own change. Without it the depth would fall below zero and
    // later pairs would no longer match.
    if (m_resetDepth == 0 || --m_resetDepth > 0)
        return;
    resetState();
    endResetModel();
    emit rowsChanged();
    emit sortChanged();
    emit filtersChanged();
}

void SortFilterProxyModel::beginSourceLayoutChange()
{
    // A reset in progress already covers this change, and a second begin would overwrite the saved
    // indexes. endSourceLayoutChange() checks the same flag, so a skipped begin also skips its
    // end.
    if (m_resetDepth > 0 || m_sourceLayoutChanging)
        return;
    m_sourceLayoutChanging = true;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Taken after the signal, because views may create persistent indexes while handling it, and
    // those have to be carried over too.
    m_layoutBefore = persistentIndexList();
    // The source cells are held as persistent indexes, which the source itself updates as it moves
    // its rows. Plain indexes would still name the old positions when the change ends.
    m_layoutSource.clear();
    m_layoutSource.reserve(static_cast<std::size_t>(m_layoutBefore.size()));
    for (const QModelIndex &i : m_layoutBefore)
        m_layoutSource.emplace_back(mapToSource(i));
}

void SortFilterProxyModel::endSourceLayoutChange()
{
    if (!m_sourceLayoutChanging)
        return;
    m_sourceLayoutChanging = false;
    const QAbstractItemModel *source = sourceModel();
    // The cached column count still describes the layout before the change. If it was 3 and the
    // source now has 4, the per-column indexes and filters no longer fit.
    if (source && source->columnCount() != columnTotal()) {
        // Not a refresh after all: the columns differ, so the view starts fresh.
        changePersistentIndexList(m_layoutBefore, QModelIndexList(m_layoutBefore.size()));
        // The open layout change is closed before the reset starts, with its persistent indexes
        // made invalid, so the two notifications never overlap.
        m_layoutBefore.clear();
        m_layoutSource.clear();
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        beginSourceReset();
        endSourceReset();
        return;
    }
    // Only the row count needs refreshing, since the columns were just found equal.
    // computeSorted() and mapRows() both depend on it.
    m_sourceRows = source ? source->rowCount() : 0;
    // Every text may have changed: the indexes go, the settings stay. The rows are sorted
    // here and now (a refresh must map its rows before it is announced), which also settles
    // a sort or filter that was waiting for a worker.
    for (auto &ix : m_index)
        ix.reset();
    // Released after the indexes, which hold views into these texts.
    for (auto &texts : m_indexKeep)
        texts.reset();
    // Also moves the data generation on, so a worker still indexing the old texts has its result
    // discarded when it finishes.
    dropPendingUpdate();
    for (auto &[column, filter] : m_filters)
        filter.match.clear();
    // mapRows() walks the sorted order, so the sort has to come first.
    computeSorted();
    mapRows();
    QModelIndexList after;
    after.reserve(m_layoutBefore.size());
    // Runs in step with m_layoutBefore, one entry for each saved index. A cell whose row is now
    // filtered out or gone maps to an invalid index, which drops that persistent index.
    for (std::size_t i = 0; i < m_layoutSource.size(); ++i)
        after.push_back(mapFromSource(m_layoutSource[i]));
    changePersistentIndexList(m_layoutBefore, after);
    m_layoutBefore.clear();
    m_layoutSource.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit rowsChanged();
}

// Runs inside an open model reset, as it changes the counts and the mapping without announcing
// them.
void SortFilterProxyModel::resetState()
{
    const QAbstractItemModel *source = sourceModel();
    m_sourceRows = source ? source->rowCount() : 0;
    m_sourceColumns = source ? source->columnCount() : 0;
    // Cleared before resizing, because resizing alone would keep the indexes of the former data in
    // their slots.
    m_index.clear();
    m_index.resize(static_cast<std::size_t>(m_sourceColumns));
    m_indexKeep.clear();
    m_indexKeep.resize(static_cast<std::size_t>(m_sourceColumns));
    // The new generation keeps a late worker from writing to column slots that may no longer
    // exist.
    dropPendingUpdate();
    m_sortColumn = -1;
    m_sortOrder = Qt::AscendingOrder;
    m_sorted.clear();
    // Clearing alone keeps the capacity, which for a large former result would stay allocated.
    m_sorted.shrink_to_fit();
    m_filters.clear();
    m_mapped = false;
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_fromSource.clear();
    m_fromSource.shrink_to_fit();
}

void SortFilterProxyModel::dropIndex(int column)
{
    if (column < 0 || static_cast<std::size_t>(column) >= m_index.size())
        return;
    // The index goes before the texts it views. The column's filter keeps its old matches for now;
    // columnIndex() clears them when it builds the replacement.
    m_index[static_cast<std::size_t>(column)].reset();
    m_indexKeep[static_cast<std::size_t>(column)].reset();
}

void SortFilterProxyModel::onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                               const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid() || m_resetDepth > 0)
        return;
    const bool textChanged =
        roles.isEmpty() || roles.contains(Qt::DisplayRole) || roles.contains(Qt::EditRole);
    // Edited texts order and match by what they now say the next time their column is
    // sorted or filtered; the rows stay where they are until then, as in any grid.
    for (int c = topLeft.column(); textChanged && c <= bottomRight.column(); ++c)
        dropIndex(c);
    // A worker may be indexing the texts as they were before this edit, so its result must not be
    // accepted.
    if (textChanged)
        invalidateBuilds();
    const int rows = bottomRight.row() - topLeft.row() + 1;
    const int columns = bottomRight.column() - topLeft.column() + 1;
    // Adjacent source cells can lie far apart here, so small changes are sent cell by cell. Above
    // 64 cells one signal spans all rows instead: 13 rows by 5 columns make 65 and take this path.
    // The product is computed in 64 bits, as it can exceed an int.
    if (static_cast<qint64>(rows) * columns > 64) {
        if (rowTotal() > 0 && columnTotal() > 0)
            emit dataChanged(index(0, topLeft.column()), index(rowTotal() - 1, bottomRight.column()), roles);
        return;
    }
    for (int r = topLeft.row(); r <= bottomRight.row(); ++r)
        for (int c = topLeft.column(); c <= bottomRight.column(); ++c) {
            const QModelIndex i = mapFromSource(sourceModel()->index(r, c));
            if (i.isValid())
                emit dataChanged(i, i, roles);
        }
}

// ---------------------------------------------------------------------------------------
// Mapping

QModelIndex SortFilterProxyModel::index(int row, int column, const QModelIndex &parent) const
{
    // The table is flat, so a valid parent has no children. The bounds test matters because
    // sourceRowOf() reads m_rows unchecked.
    if (parent.isValid() || row < 0 || column < 0 || row >= rowTotal() || column >= columnTotal())
        return {};
    return createIndex(row, column);
}

QModelIndex SortFilterProxyModel::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex SortFilterProxyModel::sibling(int row, int column, const QModelIndex &) const
{
    // Goes straight to index(), which saves a detour through the source and also applies the
    // bounds check.
    return index(row, column);
}

int SortFilterProxyModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowTotal();
}

int SortFilterProxyModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal();
}

bool SortFilterProxyModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowTotal() > 0 && columnTotal() > 0;
}

QModelIndex SortFilterProxyModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!sourceModel() || !proxyIndex.isValid() || proxyIndex.model() != this)
        return {};
    const int row = proxyIndex.row(), column = proxyIndex.column();
    if (row >= rowTotal() || column >= columnTotal())
        return {};
    return sourceModel()->index(sourceRowOf(row), column);
}

int SortFilterProxyModel::proxyRowOf(int sourceRow) const
{
    if (!m_mapped)
        return sourceRow < rowTotal() ? sourceRow : -1;
    // The reverse table is built on the first lookup and emptied whenever the mapping changes.
    // With 5 source rows and m_rows {4, 1} it becomes {-1, 1, -1, -1, 0}: source row 4 is shown
    // first, row 1 second, the others are hidden.
    if (m_fromSource.empty()) {
        m_fromSource.assign(static_cast<std::size_t>(sourceRowTotal()), -1);
        for (std::size_t p = 0; p < m_rows.size(); ++p)
            m_fromSource[m_rows[p]] = static_cast<std::int32_t>(p);
    }
    if (sourceRow < 0 || static_cast<std::size_t>(sourceRow) >= m_fromSource.size())
        return -1;
    return m_fromSource[static_cast<std::size_t>(sourceRow)];
}

QModelIndex SortFilterProxyModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceModel() || !sourceIndex.isValid() || sourceIndex.model() != sourceModel())
        return {};
    const int column = sourceIndex.column();
    if (column < 0 || column >= columnTotal())
        return {};
    const int row = proxyRowOf(sourceIndex.row());
    if (row < 0)
        return {};
    return createIndex(row, column);
}

QVariant SortFilterProxyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!sourceModel())
        return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnTotal())
            return {};
        return sourceModel()->headerData(section, orientation, role);
    }
    if (section < 0 || section >= rowTotal())
        return {};
    // The row header is asked for by source row, so it travels with its row when sorted.
    return sourceModel()->headerData(sourceRowOf(section), orientation, role);
}

std::string_view SortFilterProxyModel::cellText(int row, int column) const
{
    const CellTextSource *source = cellTextSourceOf(sourceModel());
    if (!source || row < 0 || row >= rowTotal() || column < 0 || column >= columnTotal())
        return {};
    // The row was checked against the proxy's count above, which makes the unchecked mapping
    // valid.
    return source->cellText(sourceRowOf(row), column);
}

std::string_view SortFilterProxyModel::titleText(int column) const
{
    const CellTextSource *source = cellTextSourceOf(sourceModel());
    if (!source || column < 0 || column >= columnTotal())
        return {};
    return source->titleText(column);
}

bool SortFilterProxyModel::columnSnapshot(int column, ColumnSnapshot &out) const
{
    const auto *source = dynamic_cast<const CellTextSource *>(sourceModel());
    if (!source || !source->columnSnapshot(column, out))
        return false;
    if (!m_mapped)
        return true;
    std::vector<std::uint32_t> order;
    order.reserve(m_rows.size());
    // Chains this mapping onto one the source may already have applied. If the source's order is
    // {7, 5, 9} and m_rows is {2, 0}, the result is {9, 7}. An empty order means that rows are
    // numbered directly.
    for (const std::uint32_t r : m_rows)
        order.push_back(out.order.empty() ? r : out.order[r]);
    out.order = std::move(order);
    return true;
}

std::vector<std::uint32_t> SortFilterProxyModel::sourceRows() const
{
    // Unmapped rows have no stored list, so the identity 0, 1, 2 and so on is written out for the
    // caller.
    if (m_mapped)
        return m_rows;
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(sourceRowTotal()));
    for (std::size_t r = 0; r < rows.size(); ++r)
        rows[r] = static_cast<std::uint32_t>(r);
    return rows;
}

} // namespace tabulo
