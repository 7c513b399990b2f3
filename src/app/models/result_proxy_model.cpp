/*
 * Presents a stack of three models as a single flat proxy over the result table: grouping at the
 * bottom, then sorting and filtering, then the column order. Reads go to the top of the stack, and
 * its change signals are repeated as this model's own, so views see one model. Callers name
 * columns by shown position; sorting and filtering take source columns, so the calls here
 * translate first. A change is asked of the layer that owns it and comes back through the signals
 * mirrorTop() connects.
 */
#include "app/models/result_proxy_model.h"

namespace tabulo {

// The stack is joined before mirrorTop() connects to it, so whatever signals the joining sends are
// not repeated. The table itself comes later, with setSourceModel().
ResultProxyModel::ResultProxyModel(QObject *parent)
    : QAbstractProxyModel(parent), m_grouping(new RowGroupingModel(this)),
      m_sortFilter(new SortFilterProxyModel(this)), m_columnOrder(new ColumnOrderProxyModel(this))
{
    m_sortFilter->setSourceModel(m_grouping);
    m_columnOrder->setSourceModel(m_sortFilter);
    mirrorTop();
    connect(m_sortFilter, &SortFilterProxyModel::rowsChanged, this, &ResultProxyModel::rowsChanged);
    connect(m_sortFilter, &SortFilterProxyModel::sortChanged, this, &ResultProxyModel::sortChanged);
    connect(m_sortFilter, &SortFilterProxyModel::filtersChanged, this, &ResultProxyModel::filtersChanged);
    connect(m_sortFilter, &SortFilterProxyModel::busyChanged, this, &ResultProxyModel::busyChanged);
}

ResultProxyModel::~ResultProxyModel()
{
    // The stack goes first, and quietly: its signals would reach this model half destroyed.
    m_columnOrder->disconnect(this);
    // The models are children of this object and so outlive this body; these two are the ones the
    // constructor connected to it.
    m_sortFilter->disconnect(this);
}

void ResultProxyModel::setSourceModel(QAbstractItemModel *model)
{
    if (model == sourceModel())
        return;
    // Has to come before the base class call, after which sourceModel() no longer gives the old
    // model.
    if (sourceModel())
        disconnect(sourceModel(), &QObject::destroyed, this, nullptr);
    // The base class learns of the model before the stack does: the stack's reset reaches
    // listeners of this model, and sourceModel() and the mapping methods must already answer for
    // the new table.
    QAbstractProxyModel::setSourceModel(model);
    if (model)
        connect(model, &QObject::destroyed, this, [this] { emit tableModelChanged(); });
    m_grouping->setSourceModel(model); // resets the stack, and so this model
    emit tableModelChanged();
}

// Repeats the top model's signals with the same rows and columns, as both models number them
// alike. Each "about to" signal must be paired with its closing one, since the begin and end calls
// of QAbstractItemModel have to match.
void ResultProxyModel::mirrorTop()
{
    const ColumnOrderProxyModel *t = m_columnOrder;
    using M = QAbstractItemModel;
    connect(t, &M::modelAboutToBeReset, this, [this] { beginResetModel(); });
    // columnsChanged waits until the reset is closed, so that its listeners read the new columns.
    connect(t, &M::modelReset, this, [this] {
        endResetModel();
        emit columnsChanged();
    });
    connect(t, &M::layoutAboutToBeChanged, this,
            [this](const QList<QPersistentModelIndex> &, QAbstractItemModel::LayoutChangeHint hint) {
                // Sent before the persistent indexes are collected, because listeners may create
                // theirs in answer to it, and those have to be carried over too.
                emit layoutAboutToBeChanged({}, hint);
                m_layoutBefore = persistentIndexList();
                m_layoutTop.clear();
                m_layoutTop.reserve(static_cast<std::size_t>(m_layoutBefore.size()));
                // Each index is paired with its persistent counterpart in the top model, which
                // follows the cell through the layout change by itself.
                for (const QModelIndex &i : m_layoutBefore)
                    m_layoutTop.emplace_back(top(i));
            });
    connect(t, &M::layoutChanged, this,
            [this](const QList<QPersistentModelIndex> &, QAbstractItemModel::LayoutChangeHint hint) {
                QModelIndexList after;
                after.reserve(m_layoutBefore.size());
                // By now the counterparts point to the new places, in the same order as
                // m_layoutBefore, so the two lists match entry by entry.
                for (const QPersistentModelIndex &i : m_layoutTop)
                    after.push_back(fromTop(i));
                changePersistentIndexList(m_layoutBefore, after);
                // Emptied before the signal goes out, so the lists are ready should a listener
                // start another layout change.
                m_layoutBefore.clear();
                m_layoutTop.clear();
                emit layoutChanged({}, hint);
            });
    connect(t, &M::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                emit dataChanged(fromTop(topLeft), fromTop(bottomRight), roles);
            });
    connect(t, &M::headerDataChanged, this, &ResultProxyModel::headerDataChanged);
    connect(t, &M::columnsAboutToBeMoved, this,
            [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                // Noted while the old order still stands, to compare with once the move is done.
                m_sortBeforeMove = sortColumn();
                beginMoveColumns({}, first, last, {}, to);
            });
    connect(t, &M::columnsMoved, this, [this] {
        endMoveColumns();
        // The sort stays with its column but is reported by position: if column 3 is sorted and
        // column 0 moves past it, the sort is now at 2. Without this signal a header would draw
        // the mark on the wrong column.
        if (sortColumn() != m_sortBeforeMove)
            emit sortChanged();
        if (!m_sortFilter->filteredColumns().empty())
            emit filtersChanged(); // the filters' column positions moved with the column
    });
    connect(t, &M::columnsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int last) { beginInsertColumns({}, first, last); });
    connect(t, &M::columnsInserted, this, [this] {
        endInsertColumns();
        emit columnsChanged();
    });
    connect(t, &M::columnsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { beginRemoveColumns({}, first, last); });
    connect(t, &M::columnsRemoved, this, [this] {
        endRemoveColumns();
        emit columnsChanged();
    });
    connect(t, &M::rowsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int last) { beginInsertRows({}, first, last); });
    connect(t, &M::rowsInserted, this, [this] { endInsertRows(); });
    connect(t, &M::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { beginRemoveRows({}, first, last); });
    connect(t, &M::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(t, &M::rowsAboutToBeMoved, this,
            [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                beginMoveRows({}, first, last, {}, to);
            });
    connect(t, &M::rowsMoved, this, [this] { endMoveRows(); });
}

// Sorts by source column, so a later move of the column does not change the order of the rows. A
// negative column is passed on as -1, Qt's value for no sort column, without looking it up; one
// past the end is ignored.
void ResultProxyModel::sort(int column, Qt::SortOrder order)
{
    if (column >= columnTotal())
        return;
    m_sortFilter->sort(column < 0 ? -1 : sourceColumn(column), order);
}

void ResultProxyModel::cycleSort(int column)
{
    if (column >= 0 && column < columnTotal())
        m_sortFilter->cycleSort(sourceColumn(column));
}

// The filter is stored under the source column and so stays with its column when that moves.
// Columns out of range are ignored.
void ResultProxyModel::setFilter(int column, const QString &text)
{
    if (column >= 0 && column < columnTotal())
        m_sortFilter->setFilter(sourceColumn(column), text);
}

QString ResultProxyModel::filterText(int column) const
{
    if (column < 0 || column >= columnTotal())
        return {};
    return m_sortFilter->filterText(sourceColumn(column));
}

// Lists the filters in the shown order of their columns. The `column` given is a position, which
// goes stale when columns move; the move handler sends filtersChanged for that reason.
QVariantList ResultProxyModel::activeFilters() const
{
    QVariantList out;
    for (int c = 0; c < columnTotal(); ++c) {
        const QString text = m_sortFilter->filterText(sourceColumn(c));
        if (text.isEmpty())
            continue;
        out.push_back(QVariantMap{{QStringLiteral("column"), c},
                                  {QStringLiteral("title"), headerData(c, Qt::Horizontal)},
                                  {QStringLiteral("text"), text}});
    }
    return out;
}

bool ResultProxyModel::moveColumns(const QModelIndex &sourceParent, int sourceColumn, int count,
                                   const QModelIndex &destinationParent, int destinationChild)
{
    // The header drags one column at a time.
    if (sourceParent.isValid() || destinationParent.isValid() || count != 1)
        return false;
    // No beginMoveColumns() here: the top model announces the move, and mirrorTop() repeats it.
    // Announcing it here as well would nest one move in another.
    return m_columnOrder->moveColumns({}, sourceColumn, count, {}, destinationChild);
}

// Returns a view that does not own its bytes, so it must not be kept longer than the text it
// points into. Out of range gives an empty view, the same as an empty cell.
std::string_view ResultProxyModel::cellText(int row, int column) const
{
    if (row < 0 || row >= rowTotal() || column < 0 || column >= columnTotal())
        return {};
    return m_columnOrder->cellText(row, column);
}

std::string_view ResultProxyModel::titleText(int column) const
{
    return m_columnOrder->titleText(column);
}

// The column is a shown position, which the top model numbers the same way, so it needs no
// translation.
bool ResultProxyModel::columnSnapshot(int column, ColumnSnapshot &out) const
{
    return m_columnOrder->columnSnapshot(column, out);
}

QModelIndex ResultProxyModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowTotal() || column >= columnTotal())
        return {};
    // The index carries nothing but its row and column; its cell in the stack is looked up from
    // those when needed.
    return createIndex(row, column);
}

QModelIndex ResultProxyModel::parent(const QModelIndex &) const
{
    return {};
}

// The table is flat, so the index passed in adds nothing and its parent need not be asked for.
QModelIndex ResultProxyModel::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

int ResultProxyModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columnOrder->rowCount();
}

int ResultProxyModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal();
}

// Answered from the rows and columns shown: when filters leave no row there are no children,
// though the table below still has some.
bool ResultProxyModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowCount() > 0 && columnCount() > 0;
}

// Goes down the stack one layer at a time; an index of another model gives an invalid one. A
// folded row's count and that row's first cell share one source cell, so mapping to the source and
// back need not return to the index it started from.
QModelIndex ResultProxyModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.model() != this)
        return {};
    const QModelIndex sorted = m_columnOrder->mapToSource(top(proxyIndex));
    const QModelIndex grouped = m_sortFilter->mapToSource(sorted);
    const QModelIndex source = m_grouping->mapToSource(grouped);
    // A folded row's count is no cell of the table: it stands for its row's first cell, so
    // that what reads the table through this model (a chart of the selection) reads a cell
    // of the row, never none.
    if (!source.isValid() && grouped.isValid())
        return m_grouping->mapToSource(grouped.siblingAtColumn(0));
    return source;
}

// The way of mapToSource() in reverse, from the bottom layer up.
QModelIndex ResultProxyModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel())
        return {};
    const QModelIndex grouped = m_grouping->mapFromSource(sourceIndex);
    return fromTop(m_columnOrder->mapFromSource(m_sortFilter->mapFromSource(grouped)));
}

// Asks the top model instead of going through mapToSource(), which would answer a folded row's
// count with the text of the row's first cell.
QVariant ResultProxyModel::data(const QModelIndex &index, int role) const
{
    return index.isValid() && index.model() == this ? m_columnOrder->data(top(index), role) : QVariant();
}

// Collects the roles through data() above, so a folded row's count is found here as well.
QMap<int, QVariant> ResultProxyModel::itemData(const QModelIndex &index) const
{
    return QAbstractItemModel::itemData(index);
}

// Takes the same way as data(), so a value is written to the cell that is shown. Returns false for
// an index of another model.
bool ResultProxyModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    return index.isValid() && index.model() == this && m_columnOrder->setData(top(index), value, role);
}

Qt::ItemFlags ResultProxyModel::flags(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this ? m_columnOrder->flags(top(index)) : Qt::NoItemFlags;
}

// Each cell is its own buddy. Going by way of the source would lead from a folded row's count to a
// different cell.
QModelIndex ResultProxyModel::buddy(const QModelIndex &index) const
{
    return index;
}

// Passed on by section, without mapping an index, so a title can be asked for when no row is
// shown.
QVariant ResultProxyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return m_columnOrder->headerData(section, orientation, role);
}

} // namespace tabulo
