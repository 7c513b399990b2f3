#include "app/models/result_proxy_model.h"

#include "app/models/result_table_model.h"
#include "core/natural_compare.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <functional>
#include <limits>

namespace tabulo {

namespace detail {

// The distinct texts of one column and, once the column is sorted, the rank of each text
// in ascending grid order (equal-comparing texts share a rank; empty cells rank last).
struct ColumnIndex
{
    std::vector<std::uint32_t> valueOf; // row -> value id
    std::vector<std::string_view> values;
    std::vector<std::uint32_t> rank; // value id -> rank; empty until ranked
    std::uint32_t rankCount = 0;
    std::uint32_t emptyRank = std::numeric_limits<std::uint32_t>::max();
    // The filter last matched against the values, and the result per value.
    QString matchedText;
    std::vector<char> match;
};

} // namespace detail

namespace {

using detail::ColumnIndex;

constexpr int kFitSample = 1000; // rows looked at to fit a column's width
constexpr int kFitMeasured = 16; // longest of those that are actually measured

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

char foldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive search of an ASCII needle (already folded) in UTF-8 text. ASCII bytes
// never occur inside multi-byte sequences, so a byte search cannot match half a character.
bool containsFolded(std::string_view haystack, std::string_view folded)
{
    if (folded.empty())
        return true;
    if (haystack.size() < folded.size())
        return false;
    const char first = folded.front();
    const std::size_t last = haystack.size() - folded.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (foldAscii(haystack[i]) != first)
            continue;
        std::size_t k = 1;
        while (k < folded.size() && foldAscii(haystack[i + k]) == folded[k])
            ++k;
        if (k == folded.size())
            return true;
    }
    return false;
}

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A cell as it goes into tab-separated text: quoted when it holds a separator or a quote.
void appendTsvCell(QString &out, std::string_view text)
{
    const bool quote = text.find_first_of("\t\n\r\"") != std::string_view::npos;
    if (!quote) {
        out += toQString(text);
        return;
    }
    QString cell = toQString(text);
    cell.replace(QLatin1Char('"'), QLatin1String("\"\""));
    out += QLatin1Char('"') + cell + QLatin1Char('"');
}

std::vector<QRect> toRects(const QVariantList &ranges, int rows, int columns)
{
    std::vector<QRect> out;
    const QRect bounds(0, 0, columns, rows);
    for (const QVariant &v : ranges) {
        QRect r;
        if (v.canConvert<QRectF>())
            r = v.toRectF().toRect();
        else if (v.canConvert<QRect>())
            r = v.toRect();
        r = r.normalized() & bounds;
        if (!r.isEmpty())
            out.push_back(r);
    }
    return out;
}

} // namespace

ResultProxyModel::ResultProxyModel(QObject *parent) : QAbstractProxyModel(parent) {}

ResultProxyModel::~ResultProxyModel() = default;

void ResultProxyModel::setTableModel(ResultTableModel *model)
{
    setSourceModel(model);
}

void ResultProxyModel::setSourceModel(QAbstractItemModel *model)
{
    auto *table = qobject_cast<ResultTableModel *>(model);
    if (model && !table)
        qWarning("ResultProxyModel: the source must be a ResultTableModel; ignoring %s",
                 model->metaObject()->className());
    if (table == m_table && table == sourceModel())
        return;
    beginResetModel();
    disconnectSource();
    m_table = table;
    QAbstractProxyModel::setSourceModel(table);
    connectSource();
    resetState();
    endResetModel();
    emit tableModelChanged();
    emit rowsChanged();
    emit columnsChanged();
    emit sortChanged();
    emit filtersChanged();
}

void ResultProxyModel::connectSource()
{
    if (!m_table)
        return;
    auto *s = m_table.data();
    auto add = [this](QMetaObject::Connection c) { m_connections.push_back(c); };
    add(connect(s, &QAbstractItemModel::modelAboutToBeReset, this, &ResultProxyModel::beginSourceReset));
    add(connect(s, &QAbstractItemModel::modelReset, this, &ResultProxyModel::endSourceReset));
    add(connect(s, &QAbstractItemModel::dataChanged, this, &ResultProxyModel::onSourceDataChanged));
    add(connect(s, &QAbstractItemModel::headerDataChanged, this, [this](Qt::Orientation o, int, int) {
        if (o == Qt::Horizontal && !m_columns.empty())
            emit headerDataChanged(o, 0, columnTotal() - 1);
    }));
    // The result model only ever replaces its whole content; any other structural change
    // is taken as a new result so that the mapping can never go stale.
    const auto begin = &ResultProxyModel::beginSourceReset;
    const auto end = &ResultProxyModel::endSourceReset;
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
    add(connect(s, &QAbstractItemModel::layoutAboutToBeChanged, this, begin));
    add(connect(s, &QAbstractItemModel::layoutChanged, this, end));
    add(connect(s, &QObject::destroyed, this, [this] {
        beginResetModel();
        disconnectSource();
        m_table = nullptr;
        resetState();
        endResetModel();
        emit tableModelChanged();
    }));
}

void ResultProxyModel::disconnectSource()
{
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
}

void ResultProxyModel::beginSourceReset()
{
    if (m_resetDepth++ == 0)
        beginResetModel();
}

void ResultProxyModel::endSourceReset()
{
    if (m_resetDepth == 0 || --m_resetDepth > 0)
        return;
    resetState();
    endResetModel();
    emit rowsChanged();
    emit columnsChanged();
    emit sortChanged();
    emit filtersChanged();
}

void ResultProxyModel::resetState()
{
    const int columns = m_table ? m_table->columnTotal() : 0;
    m_index.clear();
    m_index.resize(static_cast<std::size_t>(columns));
    m_sortSource = -1;
    m_sortOrder = Qt::AscendingOrder;
    m_sorted.clear();
    m_sorted.shrink_to_fit();
    m_filters.clear();
    m_mapped = false;
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_fromSource.clear();
    m_fromSource.shrink_to_fit();
    m_columns.resize(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
        m_columns[static_cast<std::size_t>(c)] = c;
    m_columnOf = m_columns;
    m_hidden.assign(static_cast<std::size_t>(columns), 0);
    m_widths.assign(static_cast<std::size_t>(columns), 0);
    m_frozen = 0;
    ++m_columnRevision;
}

void ResultProxyModel::onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                           const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    // Edited texts order and match by what they now say the next time their column is
    // sorted or filtered; the rows stay where they are until then, as in any grid.
    for (int c = topLeft.column(); c <= bottomRight.column(); ++c)
        if (static_cast<std::size_t>(c) < m_index.size())
            m_index[static_cast<std::size_t>(c)].reset();
    const int rows = bottomRight.row() - topLeft.row() + 1;
    const int columns = bottomRight.column() - topLeft.column() + 1;
    if (static_cast<qint64>(rows) * columns > 64) {
        if (rowTotal() > 0 && columnTotal() > 0)
            emit dataChanged(index(0, 0), index(rowTotal() - 1, columnTotal() - 1), roles);
        return;
    }
    for (int r = topLeft.row(); r <= bottomRight.row(); ++r)
        for (int c = topLeft.column(); c <= bottomRight.column(); ++c) {
            const QModelIndex i = mapFromSource(m_table->index(r, c));
            if (i.isValid())
                emit dataChanged(i, i, roles);
        }
}

// ---------------------------------------------------------------------------------------
// Mapping

int ResultProxyModel::rowTotal() const
{
    if (m_mapped)
        return static_cast<int>(m_rows.size());
    return sourceRowTotal();
}

int ResultProxyModel::sourceRowTotal() const
{
    return m_table ? m_table->rowTotal() : 0;
}

QModelIndex ResultProxyModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowTotal() || column >= columnTotal())
        return {};
    return createIndex(row, column);
}

QModelIndex ResultProxyModel::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex ResultProxyModel::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

int ResultProxyModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowTotal();
}

int ResultProxyModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal();
}

bool ResultProxyModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowTotal() > 0 && columnTotal() > 0;
}

QModelIndex ResultProxyModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!m_table || !proxyIndex.isValid() || proxyIndex.model() != this)
        return {};
    const int row = proxyIndex.row(), column = proxyIndex.column();
    if (row >= rowTotal() || column >= columnTotal())
        return {};
    return m_table->index(sourceRowOf(row), m_columns[static_cast<std::size_t>(column)]);
}

int ResultProxyModel::proxyRowOf(int sourceRow) const
{
    if (!m_mapped)
        return sourceRow < rowTotal() ? sourceRow : -1;
    if (m_fromSource.empty()) {
        m_fromSource.assign(static_cast<std::size_t>(sourceRowTotal()), -1);
        for (std::size_t p = 0; p < m_rows.size(); ++p)
            m_fromSource[m_rows[p]] = static_cast<std::int32_t>(p);
    }
    if (sourceRow < 0 || static_cast<std::size_t>(sourceRow) >= m_fromSource.size())
        return -1;
    return m_fromSource[static_cast<std::size_t>(sourceRow)];
}

QModelIndex ResultProxyModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!m_table || !sourceIndex.isValid() || sourceIndex.model() != m_table)
        return {};
    const int column = sourceIndex.column();
    if (column < 0 || static_cast<std::size_t>(column) >= m_columnOf.size())
        return {};
    const int row = proxyRowOf(sourceIndex.row());
    if (row < 0)
        return {};
    return createIndex(row, m_columnOf[static_cast<std::size_t>(column)]);
}

QVariant ResultProxyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!m_table)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnTotal())
            return {};
        return m_table->headerData(m_columns[static_cast<std::size_t>(section)], orientation, role);
    }
    if (section < 0 || section >= rowTotal())
        return {};
    return m_table->headerData(sourceRowOf(section), orientation, role);
}

// ---------------------------------------------------------------------------------------
// Column indexes, sorting and filtering

ColumnIndex &ResultProxyModel::columnIndex(int sourceColumn)
{
    auto &slot = m_index[static_cast<std::size_t>(sourceColumn)];
    if (slot)
        return *slot;
    slot = std::make_unique<ColumnIndex>();
    ColumnIndex &ix = *slot;
    const int rows = sourceRowTotal();
    ix.valueOf.resize(static_cast<std::size_t>(rows));

    // Open addressing over the value ids: a million cells hash in one pass without a
    // node allocation each.
    std::size_t capacity = 16;
    while (capacity < static_cast<std::size_t>(rows) * 2)
        capacity <<= 1;
    std::vector<std::uint32_t> table(capacity, 0); // value id + 1, 0 = free
    const std::hash<std::string_view> hash;
    for (int r = 0; r < rows; ++r) {
        const std::string_view text = m_table->cellText(r, sourceColumn);
        std::size_t at = hash(text) & (capacity - 1);
        while (true) {
            const std::uint32_t id = table[at];
            if (id == 0) {
                table[at] = static_cast<std::uint32_t>(ix.values.size()) + 1;
                ix.valueOf[static_cast<std::size_t>(r)] = static_cast<std::uint32_t>(ix.values.size());
                ix.values.push_back(text);
                break;
            }
            if (ix.values[id - 1] == text) {
                ix.valueOf[static_cast<std::size_t>(r)] = id - 1;
                break;
            }
            at = (at + 1) & (capacity - 1);
        }
    }
    return ix;
}

void ResultProxyModel::rankColumn(ColumnIndex &ix)
{
    if (!ix.rank.empty() || ix.values.empty())
        return;
    const std::size_t n = ix.values.size();
    std::vector<CellSortKey> keys(n);
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = cellSortKey(ix.values[i]);
    std::vector<std::uint32_t> ids(n);
    for (std::size_t i = 0; i < n; ++i)
        ids[i] = static_cast<std::uint32_t>(i);
    auto cmp = [&](std::uint32_t a, std::uint32_t b) {
        return compareCells(ix.values[a], keys[a], ix.values[b], keys[b]);
    };
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return cmp(a, b) < 0; });
    ix.rank.resize(n);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && cmp(ids[i - 1], ids[i]) != 0)
            ++rank;
        ix.rank[ids[i]] = rank;
        if (keys[ids[i]].kind == CellKind::Empty)
            ix.emptyRank = rank;
    }
    ix.rankCount = rank + 1;
}

void ResultProxyModel::computeSorted()
{
    m_sorted.clear();
    if (m_sortSource < 0)
        return;
    ColumnIndex &ix = columnIndex(m_sortSource);
    rankColumn(ix);
    const std::size_t rows = ix.valueOf.size();
    if (rows == 0)
        return;

    // Counting sort over the ranks: stable, and linear in the rows.
    std::vector<std::uint32_t> start(ix.rankCount + 1, 0);
    for (std::size_t r = 0; r < rows; ++r)
        ++start[ix.rank[ix.valueOf[r]]];
    // Empty cells stay last in both directions.
    std::vector<std::uint32_t> order;
    order.reserve(ix.rankCount);
    for (std::uint32_t k = 0; k < ix.rankCount; ++k) {
        const std::uint32_t rank = m_sortOrder == Qt::AscendingOrder ? k : ix.rankCount - 1 - k;
        if (rank != ix.emptyRank)
            order.push_back(rank);
    }
    if (ix.emptyRank < ix.rankCount)
        order.push_back(ix.emptyRank);
    std::vector<std::uint32_t> offset(ix.rankCount, 0);
    std::uint32_t at = 0;
    for (const std::uint32_t rank : order) {
        offset[rank] = at;
        at += start[rank];
    }
    m_sorted.resize(rows);
    for (std::size_t r = 0; r < rows; ++r)
        m_sorted[offset[ix.rank[ix.valueOf[r]]]++] = static_cast<std::uint32_t>(r);
}

void ResultProxyModel::relayoutRows()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> sourceRows;
    sourceRows.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex &i : before)
        sourceRows.push_back(i.isValid() && i.row() < rowTotal() ? sourceRowOf(i.row()) : -1);

    // Which value ids pass each filter, worked out once per distinct text.
    struct Active
    {
        const ColumnIndex *ix;
    };
    std::vector<Active> active;
    for (auto &[column, filter] : m_filters) {
        ColumnIndex &ix = columnIndex(column);
        if (ix.matchedText != filter.text || ix.match.size() != ix.values.size()) {
            ix.match.assign(ix.values.size(), 0);
            for (std::size_t v = 0; v < ix.values.size(); ++v)
                ix.match[v] = filter.ascii
                                  ? containsFolded(ix.values[v], filter.foldedAscii)
                                  : toQString(ix.values[v]).contains(filter.text, Qt::CaseInsensitive);
            ix.matchedText = filter.text;
        }
        active.push_back({&ix});
    }

    const int sourceRowsTotal = sourceRowTotal();
    m_mapped = !m_sorted.empty() || !active.empty();
    m_rows.clear();
    m_fromSource.clear();
    if (m_mapped) {
        m_rows.reserve(static_cast<std::size_t>(sourceRowsTotal));
        for (int k = 0; k < sourceRowsTotal; ++k) {
            const std::uint32_t r =
                m_sorted.empty() ? static_cast<std::uint32_t>(k) : m_sorted[static_cast<std::size_t>(k)];
            bool keep = true;
            for (const Active &a : active)
                if (!a.ix->match[a.ix->valueOf[r]]) {
                    keep = false;
                    break;
                }
            if (keep)
                m_rows.push_back(r);
        }
        if (m_rows.capacity() > m_rows.size() * 2)
            m_rows.shrink_to_fit();
    }

    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int row = sourceRows[static_cast<std::size_t>(i)] < 0
                            ? -1
                            : proxyRowOf(sourceRows[static_cast<std::size_t>(i)]);
        after.push_back(row < 0 ? QModelIndex() : index(row, before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit rowsChanged();
}

int ResultProxyModel::sortColumn() const
{
    return m_sortSource < 0 ? -1 : m_columnOf[static_cast<std::size_t>(m_sortSource)];
}

void ResultProxyModel::sort(int column, Qt::SortOrder order)
{
    if (column >= columnTotal())
        return;
    const int source = column < 0 ? -1 : m_columns[static_cast<std::size_t>(column)];
    // Sorting again by the same column still counts when cells of it were edited since:
    // the edits dropped the column's index.
    if (source == m_sortSource &&
        (source < 0 || (order == m_sortOrder && m_index[static_cast<std::size_t>(source)])))
        return;
    m_sortSource = source;
    m_sortOrder = order;
    computeSorted();
    relayoutRows();
    emit sortChanged();
}

void ResultProxyModel::clearSort()
{
    sort(-1);
}

void ResultProxyModel::cycleSort(int column)
{
    if (column < 0 || column >= columnTotal())
        return;
    if (sortColumn() != column)
        sort(column, Qt::AscendingOrder);
    else if (m_sortOrder == Qt::AscendingOrder)
        sort(column, Qt::DescendingOrder);
    else
        clearSort();
}

void ResultProxyModel::setFilter(int column, const QString &text)
{
    if (column < 0 || column >= columnTotal())
        return;
    const int source = m_columns[static_cast<std::size_t>(column)];
    const auto it = m_filters.find(source);
    if (text.isEmpty()) {
        if (it == m_filters.end())
            return;
        m_filters.erase(it);
    } else {
        if (it != m_filters.end() && it->second.text == text)
            return;
        Filter f;
        f.text = text;
        f.ascii = isAscii(text);
        if (f.ascii)
            for (const char c : text.toLatin1())
                f.foldedAscii.push_back(foldAscii(c));
        m_filters[source] = std::move(f);
    }
    relayoutRows();
    emit filtersChanged();
}

QString ResultProxyModel::filterText(int column) const
{
    if (column < 0 || column >= columnTotal())
        return {};
    const auto it = m_filters.find(m_columns[static_cast<std::size_t>(column)]);
    return it == m_filters.end() ? QString() : it->second.text;
}

void ResultProxyModel::clearFilters()
{
    if (m_filters.empty())
        return;
    m_filters.clear();
    relayoutRows();
    emit filtersChanged();
}

QVariantList ResultProxyModel::activeFilters() const
{
    QVariantList out;
    for (int c = 0; c < columnTotal(); ++c) {
        const auto it = m_filters.find(m_columns[static_cast<std::size_t>(c)]);
        if (it == m_filters.end())
            continue;
        out.push_back(QVariantMap{{QStringLiteral("column"), c},
                                  {QStringLiteral("title"), headerData(c, Qt::Horizontal)},
                                  {QStringLiteral("text"), it->second.text}});
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Columns

int ResultProxyModel::sourceColumn(int column) const
{
    return column >= 0 && column < columnTotal() ? m_columns[static_cast<std::size_t>(column)] : -1;
}

void ResultProxyModel::columnStateChanged()
{
    ++m_columnRevision;
    emit columnsChanged();
}

void ResultProxyModel::moveColumnUnchecked(int from, int to)
{
    if (!beginMoveColumns({}, from, from, {}, to > from ? to + 1 : to))
        return;
    const auto first = m_columns.begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
    for (std::size_t c = 0; c < m_columns.size(); ++c)
        m_columnOf[static_cast<std::size_t>(m_columns[c])] = static_cast<int>(c);
    endMoveColumns();
}

bool ResultProxyModel::moveColumn(int from, int to)
{
    const int n = columnTotal();
    if (from < 0 || from >= n)
        return false;
    const bool frozen = from < m_frozen;
    to = std::clamp(to, frozen ? 0 : m_frozen, frozen ? m_frozen - 1 : n - 1);
    if (to == from)
        return false;
    const int sorted = sortColumn();
    moveColumnUnchecked(from, to);
    columnStateChanged();
    if (sortColumn() != sorted)
        emit sortChanged();
    emit filtersChanged(); // the filters' column positions moved with the column
    return true;
}

void ResultProxyModel::setColumnFrozen(int column, bool frozen)
{
    if (column < 0 || column >= columnTotal() || isColumnFrozen(column) == frozen)
        return;
    const int sorted = sortColumn();
    if (frozen) {
        if (column != m_frozen)
            moveColumnUnchecked(column, m_frozen);
        ++m_frozen;
    } else {
        if (column != m_frozen - 1)
            moveColumnUnchecked(column, m_frozen - 1);
        --m_frozen;
    }
    columnStateChanged();
    if (sortColumn() != sorted)
        emit sortChanged();
    emit filtersChanged();
}

int ResultProxyModel::hiddenColumnCount() const
{
    return static_cast<int>(std::count(m_hidden.begin(), m_hidden.end(), 1));
}

bool ResultProxyModel::isColumnHidden(int column) const
{
    return column >= 0 && column < columnTotal() &&
           m_hidden[static_cast<std::size_t>(m_columns[static_cast<std::size_t>(column)])];
}

bool ResultProxyModel::setColumnHidden(int column, bool hidden)
{
    if (column < 0 || column >= columnTotal())
        return false;
    char &flag = m_hidden[static_cast<std::size_t>(m_columns[static_cast<std::size_t>(column)])];
    if (flag == (hidden ? 1 : 0))
        return true;
    if (hidden && hiddenColumnCount() + 1 >= columnTotal())
        return false;
    flag = hidden ? 1 : 0;
    columnStateChanged();
    return true;
}

void ResultProxyModel::showAllColumns()
{
    if (hiddenColumnCount() == 0)
        return;
    std::fill(m_hidden.begin(), m_hidden.end(), 0);
    columnStateChanged();
}

qreal ResultProxyModel::columnWidth(int column) const
{
    if (column < 0 || column >= columnTotal())
        return 0;
    return m_widths[static_cast<std::size_t>(m_columns[static_cast<std::size_t>(column)])];
}

void ResultProxyModel::setColumnWidth(int column, qreal width)
{
    if (column < 0 || column >= columnTotal() || !(width >= 0))
        return;
    qreal &w = m_widths[static_cast<std::size_t>(m_columns[static_cast<std::size_t>(column)])];
    if (qFuzzyCompare(w + 1, width + 1))
        return;
    w = width;
    columnStateChanged();
}

qreal ResultProxyModel::sampledTextWidth(int column, const QFont &font) const
{
    const int rows = rowTotal();
    if (!m_table || column < 0 || column >= columnTotal() || rows == 0)
        return 0;
    const int source = m_columns[static_cast<std::size_t>(column)];
    // The first rows as the user sees them, then rows spread evenly over the rest; of
    // those, only the longest texts are measured.
    std::vector<int> sample;
    if (rows <= kFitSample) {
        for (int r = 0; r < rows; ++r)
            sample.push_back(r);
    } else {
        const int head = kFitSample / 4;
        for (int r = 0; r < head; ++r)
            sample.push_back(r);
        const int spread = kFitSample - head;
        for (int k = 0; k < spread; ++k)
            sample.push_back(head +
                             static_cast<int>(static_cast<qint64>(rows - head - 1) * k / (spread - 1)));
    }
    std::vector<std::string_view> texts;
    texts.reserve(sample.size());
    for (const int r : sample)
        texts.push_back(m_table->cellText(sourceRowOf(r), source));
    const std::size_t keep = std::min<std::size_t>(kFitMeasured, texts.size());
    std::partial_sort(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(keep), texts.end(),
                      [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (std::size_t i = 0; i < keep; ++i)
        widest = std::max(widest, metrics.horizontalAdvance(toQString(texts[i])));
    return widest;
}

// ---------------------------------------------------------------------------------------
// Copying

bool ResultProxyModel::cellSelected(const std::vector<QRect> &ranges, int row, int column) const
{
    return std::any_of(ranges.begin(), ranges.end(), [&](const QRect &r) { return r.contains(column, row); });
}

QString ResultProxyModel::selectedText(const QVariantList &ranges) const
{
    const int rows = rowTotal();
    const std::vector<QRect> rects = toRects(ranges, rows, columnTotal());
    if (!m_table || rects.empty())
        return {};

    std::vector<int> columns;
    for (int c = 0; c < columnTotal(); ++c) {
        if (isColumnHidden(c))
            continue;
        if (std::any_of(rects.begin(), rects.end(),
                        [c](const QRect &r) { return c >= r.left() && c <= r.right(); }))
            columns.push_back(c);
    }
    if (columns.empty())
        return {};

    // Row intervals holding a selected cell, merged and in order.
    std::vector<std::pair<int, int>> spans;
    for (const QRect &r : rects)
        spans.emplace_back(r.top(), r.bottom());
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto &s : spans) {
        if (!merged.empty() && s.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }

    const bool wholeColumns = std::all_of(columns.begin(), columns.end(), [&](int c) {
        return std::any_of(rects.begin(), rects.end(), [&](const QRect &r) {
            return r.top() == 0 && r.bottom() == rows - 1 && c >= r.left() && c <= r.right();
        });
    });

    QString out;
    if (wholeColumns) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k)
                out += QLatin1Char('\t');
            appendTsvCell(out, m_table->keyText(m_columns[static_cast<std::size_t>(columns[k])]));
        }
        out += QLatin1Char('\n');
    }
    const bool single = rects.size() == 1;
    for (const auto &[top, bottom] : merged) {
        for (int row = top; row <= bottom; ++row) {
            const int source = sourceRowOf(row);
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (k)
                    out += QLatin1Char('\t');
                const int c = columns[k];
                if (single || cellSelected(rects, row, c))
                    appendTsvCell(out, m_table->cellText(source, m_columns[static_cast<std::size_t>(c)]));
            }
            out += QLatin1Char('\n');
        }
    }
    return out;
}

bool ResultProxyModel::copySelection(const QVariantList &ranges) const
{
    const QString text = selectedText(ranges);
    if (text.isEmpty())
        return false;
    QGuiApplication::clipboard()->setText(text);
    return true;
}

} // namespace tabulo
