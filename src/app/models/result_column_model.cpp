/*
 * Mirrors the columns of a result proxy as a list of rows and adds what the proxy does not know:
 * widths, hidden flags and the size of the frozen block. Widths and flags are kept by source
 * column, so they follow a column when it moves; the edges in m_x are kept by shown position and
 * are derived by relayout(). A change therefore stores its value first, then calls relayout(),
 * then sends the roles and geometryChanged. Moves are asked of the proxy, and its move signals
 * come back to move the rows here.
 */
#include "app/models/result_column_model.h"

#include "app/models/result_proxy_model.h"
#include "app/models/sampled_text_width.h"

#include <algorithm>
#include <utility>

namespace tabulo {

ResultColumnModel::ResultColumnModel(QObject *parent) : QAbstractListModel(parent) {}

void ResultColumnModel::setProxy(ResultProxyModel *proxy)
{
    // Setting the same proxy again must keep the widths, hidden columns and frozen block, which
    // the reset below clears.
    if (proxy == m_proxy)
        return;
    beginResetModel();
    // The old proxy's connections go before the new one is stored, or its later signals would
    // still reset and move the rows of this model.
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_proxy = proxy;
    if (proxy) {
        auto add = [this](QMetaObject::Connection c) { m_connections.push_back(c); };
        add(connect(proxy, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }));
        // The state is rebuilt before endResetModel(), because views read the new row count and
        // roles as soon as that call announces them.
        add(connect(proxy, &QAbstractItemModel::modelReset, this, [this] {
            resetState();
            endResetModel();
            emit countChanged();
            geometryLater();
        }));
        // The proxy's columns are this model's rows, and Qt counts a move's destination the same
        // way for both, so the numbers pass through unchanged.
        add(connect(proxy, &QAbstractItemModel::columnsAboutToBeMoved, this,
                    [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                        beginMoveRows({}, first, last, {}, to);
                    }));
        // Only the edges need recomputing after a move: widths and hidden flags are found through
        // sourceColumn(), which already gives the new order.
        add(connect(proxy, &QAbstractItemModel::columnsMoved, this, [this] {
            endMoveRows();
            relayout();
            rolesChanged({ColumnXRole});
            emit geometryChanged();
        }));
        add(connect(proxy, &ResultProxyModel::sortChanged, this, [this] { rolesChanged({SortStateRole}); }));
        add(connect(proxy, &ResultProxyModel::filtersChanged, this,
                    [this] { rolesChanged({FilterTextRole}); }));
        add(connect(proxy, &QAbstractItemModel::headerDataChanged, this, [this](Qt::Orientation o) {
            if (o == Qt::Horizontal)
                rolesChanged({TitleRole});
        }));
        add(connect(proxy, &QObject::destroyed, this, [this] { setProxy(nullptr); }));
    }
    resetState();
    endResetModel();
    emit proxyChanged();
    emit countChanged();
    emit geometryChanged();
}

// Sizes the three vectors alike, as columnTotal() reads the size of m_x while the others are
// indexed by source column. relayout() comes last because it reads them all.
void ResultColumnModel::resetState()
{
    const std::size_t columns = m_proxy ? static_cast<std::size_t>(m_proxy->columnTotal()) : 0;
    m_widths.assign(columns, 0);
    m_hidden.assign(columns, 0);
    m_x.assign(columns, 0);
    m_frozen = 0;
    relayout();
}

// Walks the columns once with a running edge for each block, both starting at 0. Widths 50, 80 and
// 30 with one frozen column give edges 0, 0 and 80, a frozen width of 50 and a scrolling width of
// 110. A hidden column adds 0, so the next one in its block gets the same edge.
void ResultColumnModel::relayout()
{
    qreal frozen = 0, scrolling = 0;
    for (int c = 0; c < columnTotal(); ++c) {
        qreal &edge = c < m_frozen ? frozen : scrolling;
        m_x[static_cast<std::size_t>(c)] = edge;
        edge += shownWidth(c);
    }
    m_frozenWidth = frozen;
    m_scrollingWidth = scrolling;
}

void ResultColumnModel::rolesChanged(const QList<int> &roles)
{
    // Without columns there is no first or last index to name in the signal.
    if (columnTotal() > 0)
        emit dataChanged(index(0), index(columnTotal() - 1), roles);
}

int ResultColumnModel::sourceColumn(int column) const
{
    if (!m_proxy || column < 0 || column >= columnTotal())
        return -1;
    // Between the proxy's reset and this model's, the proxy may already have more columns.
    const int source = m_proxy->sourceColumn(column);
    // A source of -1 becomes a huge unsigned number in the cast, so this one comparison turns away
    // both ends of the range.
    return static_cast<std::size_t>(source) < m_widths.size() ? source : -1;
}

int ResultColumnModel::hiddenCount() const
{
    return static_cast<int>(std::count(m_hidden.begin(), m_hidden.end(), 1));
}

QString ResultColumnModel::title(int column) const
{
    return m_proxy ? m_proxy->headerData(column, Qt::Horizontal).toString() : QString();
}

// With two columns frozen, freezing column 5 makes the block three long and moves the column to 2;
// unfreezing column 0 instead makes it one long and moves the column to 1, the first scrolling
// place.
void ResultColumnModel::setFrozen(int column, bool frozen)
{
    if (column < 0 || column >= columnTotal() || isFrozen(column) == frozen)
        return;
    // The block grows or shrinks before the move so that the moved column lands inside it
    // and the views see one move, not two.
    const int target = frozen ? m_frozen : m_frozen - 1;
    m_frozen += frozen ? 1 : -1;
    // The destination is the column to insert before, counted while the moved one is still in
    // place, so a move to the right names one past the target.
    if (column != target)
        m_proxy->moveColumns({}, column, 1, {}, target > column ? target + 1 : target);
    // Needed even after a move, which may not have happened: a column already next to the boundary
    // changes block without changing place.
    relayout();
    rolesChanged({FrozenRole, ColumnXRole});
    emit geometryChanged();
}

bool ResultColumnModel::moveColumn(int from, int to)
{
    const int n = columnTotal();
    if (from < 0 || from >= n)
        return false;
    const bool frozen = from < m_frozen;
    // Keeps the target in the column's own block: with two of six columns frozen, dragging 4 to 0
    // ends at 2, and dragging 0 to 5 ends at 1. The block holds `from`, so its bounds are never
    // reversed.
    to = std::clamp(to, frozen ? 0 : m_frozen, frozen ? m_frozen - 1 : n - 1);
    if (to == from)
        return false;
    return m_proxy->moveColumns({}, from, 1, {}, to > from ? to + 1 : to);
}

bool ResultColumnModel::isHidden(int column) const
{
    const int source = sourceColumn(column);
    return source >= 0 && m_hidden[static_cast<std::size_t>(source)];
}

// Returns true when the column ends up in the state asked for, also when it was there already.
bool ResultColumnModel::setHidden(int column, bool hidden)
{
    const int source = sourceColumn(column);
    if (source < 0)
        return false;
    char &flag = m_hidden[static_cast<std::size_t>(source)];
    if (flag == (hidden ? 1 : 0))
        return true;
    // One more hidden column must leave at least one shown: with three columns and two hidden, 2 +
    // 1 >= 3 refuses.
    if (hidden && hiddenCount() + 1 >= columnTotal())
        return false;
    flag = hidden ? 1 : 0;
    relayout();
    // The stored width stays in m_widths; only the drawn width drops to 0, so showing the column
    // again brings its old width back.
    rolesChanged({HiddenRole, ColumnWidthRole, ColumnXRole});
    emit geometryChanged();
    return true;
}

void ResultColumnModel::showAll()
{
    if (hiddenCount() == 0)
        return;
    std::fill(m_hidden.begin(), m_hidden.end(), 0);
    relayout();
    rolesChanged({HiddenRole, ColumnWidthRole, ColumnXRole});
    emit geometryChanged();
}

qreal ResultColumnModel::width(int column) const
{
    const int source = sourceColumn(column);
    return source < 0 ? 0 : m_widths[static_cast<std::size_t>(source)];
}

bool ResultColumnModel::storeWidth(int column, qreal width)
{
    const int source = sourceColumn(column);
    // Written as a negation so that NaN, which fails every comparison, is refused along with
    // negative widths.
    if (source < 0 || !(width >= 0))
        return false;
    qreal &w = m_widths[static_cast<std::size_t>(source)];
    // qFuzzyCompare compares relative to the smaller value and so is of no use near 0, the width a
    // column starts with; adding 1 to both sides avoids that.
    if (qFuzzyCompare(w + 1, width + 1))
        return false;
    w = width;
    return true;
}

// Tells the views at once, unlike setWidths(), so a width being dragged is followed without
// waiting for the event loop.
void ResultColumnModel::setWidth(int column, qreal width)
{
    if (!storeWidth(column, width))
        return;
    relayout();
    // Only the column itself and those after it in its block move.
    const int last = column < m_frozen ? m_frozen - 1 : columnTotal() - 1;
    emit dataChanged(index(column), index(last), {ColumnWidthRole, ColumnXRole});
    emit geometryChanged();
}

void ResultColumnModel::setWidths(const QList<qreal> &widths)
{
    bool changed = false;
    // storeWidth() stands before `||` so that it runs for each width even once `changed` is true.
    // Entries past the last column are refused there.
    for (int c = 0; c < widths.size(); ++c)
        changed = storeWidth(c, widths[c]) || changed;
    if (!changed)
        return;
    relayout();
    rolesChanged({ColumnWidthRole, ColumnXRole});
    geometryLater();
}

void ResultColumnModel::geometryLater()
{
    // Told once, after the current event: a new result resets the columns and sets every
    // width while the views have not yet heard of its rows (laying them out then would build
    // the table once more for each), and they build the new one in an event of their own
    // rather than in the frame that draws it: two short waits of the window, not one long.
    if (std::exchange(m_geometryPending, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so that a change made by a listener can queue another
            // round instead of being taken as already pending.
            m_geometryPending = false;
            emit geometryChanged();
        },
        Qt::QueuedConnection);
}

qreal ResultColumnModel::shownWidth(int column) const
{
    return isHidden(column) ? 0 : width(column);
}

qreal ResultColumnModel::columnX(int column) const
{
    return column >= 0 && column < columnTotal() ? m_x[static_cast<std::size_t>(column)] : 0;
}

// The block has to be given because both start at x = 0. The leading edge belongs to the column
// and the trailing edge to the next: with widths 80 and 30, x = 80 is in the second. Space past
// the last column gives -1.
int ResultColumnModel::columnAt(qreal x, bool frozenBlock) const
{
    const int first = frozenBlock ? 0 : m_frozen, end = frozenBlock ? m_frozen : columnTotal();
    for (int c = first; c < end; ++c) {
        const qreal w = shownWidth(c), left = m_x[static_cast<std::size_t>(c)];
        if (w > 0 && x >= left && x < left + w)
            return c;
    }
    return -1;
}

qreal ResultColumnModel::sampledTextWidth(int column, const QFont &font) const
{
    // The qualified name reaches the free function; the bare one would find this method.
    return m_proxy ? tabulo::sampledTextWidth(*m_proxy, column, font) : 0;
}

int ResultColumnModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal();
}

QVariant ResultColumnModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int c = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return title(c);
    case SourceColumnRole:
        return sourceColumn(c);
    case ColumnWidthRole:
        return shownWidth(c);
    case ColumnXRole:
        return columnX(c);
    case FrozenRole:
        return isFrozen(c);
    case HiddenRole:
        return isHidden(c);
    case SortStateRole:
        // The proxy gives its sort column by shown position, the same numbering as the rows here.
        return m_proxy->sortColumn() != c ? 0 : m_proxy->sortOrder() == Qt::AscendingOrder ? 1 : 2;
    case FilterTextRole:
        return m_proxy->filterText(c);
    default:
        return {};
    }
}

QHash<int, QByteArray> ResultColumnModel::roleNames() const
{
    // Replaces the names of the base class, so QML delegates reach the text as `title`, not as
    // `display`.
    return {{TitleRole, "title"},
            {SourceColumnRole, "sourceColumn"},
            {ColumnWidthRole, "columnWidth"},
            {ColumnXRole, "columnX"},
            {FrozenRole, "frozen"},
            {HiddenRole, "hidden"},
            {SortStateRole, "sortState"},
            {FilterTextRole, "filterText"}};
}

} // namespace tabulo
