#include "app/models/result_proxy_model.h"

#include "app/models/result_table_model.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace tabulo {

namespace {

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

// Column indexes built on a worker from the data of one generation.
struct BuiltIndexes
{
    quint64 generation = 0;
    std::vector<int> columns;
    std::vector<std::unique_ptr<ColumnIndex>> indexes;
    std::vector<std::shared_ptr<const std::vector<std::string>>> texts;
};

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
    // The result model replaces its whole content, or refreshes its rows as a layout change;
    // any other structural change is taken as a new result so that the mapping can never
    // go stale.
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
    add(connect(s, &QAbstractItemModel::layoutAboutToBeChanged, this,
                &ResultProxyModel::beginSourceLayoutChange));
    add(connect(s, &QAbstractItemModel::layoutChanged, this, &ResultProxyModel::endSourceLayoutChange));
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

void ResultProxyModel::beginSourceLayoutChange()
{
    if (m_resetDepth > 0 || m_sourceLayoutChanging)
        return;
    m_sourceLayoutChanging = true;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_layoutBefore = persistentIndexList();
    m_layoutSource.clear();
    m_layoutSource.reserve(static_cast<std::size_t>(m_layoutBefore.size()));
    for (const QModelIndex &i : m_layoutBefore)
        m_layoutSource.emplace_back(mapToSource(i));
}

void ResultProxyModel::endSourceLayoutChange()
{
    if (!m_sourceLayoutChanging)
        return;
    m_sourceLayoutChanging = false;
    if (m_table && m_table->columnTotal() != columnTotal()) {
        // Not a refresh after all: the columns differ, so the view starts fresh.
        changePersistentIndexList(m_layoutBefore, QModelIndexList(m_layoutBefore.size()));
        m_layoutBefore.clear();
        m_layoutSource.clear();
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        beginSourceReset();
        endSourceReset();
        return;
    }
    // Every text may have changed: the indexes go, the settings stay. The rows are sorted
    // here and now (a refresh must map its rows before it is announced), which also settles
    // a sort or filter that was waiting for a worker.
    for (auto &ix : m_index)
        ix.reset();
    for (auto &texts : m_indexTexts)
        texts.reset();
    dropPendingUpdate();
    for (auto &[column, filter] : m_filters)
        filter.match.clear();
    computeSorted();
    mapRows();
    QModelIndexList after;
    after.reserve(m_layoutBefore.size());
    for (std::size_t i = 0; i < m_layoutSource.size(); ++i)
        after.push_back(mapFromSource(m_layoutSource[i]));
    changePersistentIndexList(m_layoutBefore, after);
    m_layoutBefore.clear();
    m_layoutSource.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit rowsChanged();
}

void ResultProxyModel::resetState()
{
    const int columns = m_table ? m_table->columnTotal() : 0;
    m_index.clear();
    m_index.resize(static_cast<std::size_t>(columns));
    m_indexTexts.clear();
    m_indexTexts.resize(static_cast<std::size_t>(columns));
    dropPendingUpdate();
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
}

void ResultProxyModel::onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                           const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    const bool textChanged =
        roles.isEmpty() || roles.contains(Qt::DisplayRole) || roles.contains(Qt::EditRole);
    // Edited texts order and match by what they now say the next time their column is
    // sorted or filtered; the rows stay where they are until then, as in any grid.
    for (int c = topLeft.column(); textChanged && c <= bottomRight.column(); ++c)
        if (static_cast<std::size_t>(c) < m_index.size()) {
            m_index[static_cast<std::size_t>(c)].reset();
            m_indexTexts[static_cast<std::size_t>(c)].reset();
        }
    if (textChanged)
        invalidateBuilds();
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
    if (!slot) {
        const ResultTableModel *table = m_table;
        slot = std::make_unique<ColumnIndex>(static_cast<std::size_t>(sourceRowTotal()), [&](std::size_t r) {
            return table->cellText(static_cast<int>(r), sourceColumn);
        });
        m_indexTexts[static_cast<std::size_t>(sourceColumn)].reset(); // its views are the model's own
        // A new index numbers the texts anew: matches made against the old one are void.
        if (const auto it = m_filters.find(sourceColumn); it != m_filters.end())
            it->second.match.clear();
    }
    return *slot;
}

std::vector<int> ResultProxyModel::missingIndexes() const
{
    std::vector<int> columns;
    const auto missing = [this](int c) { return !m_index[static_cast<std::size_t>(c)]; };
    if (m_resortPending && m_sortSource >= 0 &&
        (missing(m_sortSource) || !m_index[static_cast<std::size_t>(m_sortSource)]->ranked()))
        columns.push_back(m_sortSource);
    for (const auto &[column, filter] : m_filters)
        if (missing(column) && column != m_sortSource)
            columns.push_back(column);
    return columns;
}

void ResultProxyModel::updateRows(bool resort)
{
    m_resortPending = m_resortPending || resort;
    if (!m_building) {
        std::vector<int> missing = missingIndexes();
        if (missing.empty() || !m_table || sourceRowTotal() < m_backgroundRows) {
            applyUpdate();
            return;
        }
        buildInBackground(std::move(missing));
    }
    setWaiting(true); // the rows are mapped once the worker is done
}

void ResultProxyModel::applyUpdate()
{
    if (std::exchange(m_resortPending, false))
        computeSorted();
    relayoutRows();
    setWaiting(false);
}

void ResultProxyModel::dropPendingUpdate()
{
    invalidateBuilds();
    m_resortPending = false;
    setWaiting(false);
}

void ResultProxyModel::buildInBackground(std::vector<int> columns)
{
    // The worker reads the result's own rows (shared, never written) and copies of the
    // edited texts of its columns: the model may be edited or replaced meanwhile.
    const ResultRows rows = m_table->resultRows();
    const quint64 columnCount = rows.columnCount();
    std::vector<std::unordered_map<std::uint32_t, std::string>> edits(columns.size());
    for (const auto &[key, text] : m_table->editedCells()) {
        const auto at = std::find(columns.begin(), columns.end(), static_cast<int>(key % columnCount));
        if (at != columns.end())
            edits[static_cast<std::size_t>(at - columns.begin())].emplace(key / columnCount, text);
    }
    const int rank = m_resortPending ? m_sortSource : -1;
    const quint64 generation = m_dataGeneration;
    auto work = [rows, columns, edits = std::move(edits), rank,
                 generation]() -> std::shared_ptr<BuiltIndexes> {
        auto built = std::make_shared<BuiltIndexes>();
        try {
            built->generation = generation;
            built->columns = columns;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const auto column = static_cast<std::size_t>(columns[i]);
                auto texts = std::make_shared<std::vector<std::string>>();
                std::unordered_map<std::uint32_t, std::size_t> editedRow;
                for (const auto &[row, text] : edits[i]) {
                    editedRow.emplace(row, texts->size());
                    texts->push_back(text);
                }
                auto index =
                    std::make_unique<ColumnIndex>(rows.size(), [&](std::size_t r) -> std::string_view {
                        if (!editedRow.empty()) {
                            const auto it = editedRow.find(static_cast<std::uint32_t>(r));
                            if (it != editedRow.end())
                                return (*texts)[it->second];
                        }
                        return rows.cell(r, column);
                    });
                if (columns[i] == rank)
                    index->rankCount();
                built->indexes.push_back(std::move(index));
                built->texts.push_back(texts->empty() ? nullptr : std::move(texts));
            }
        } catch (const std::exception &) {
            return nullptr;
        }
        return built;
    };
    m_building = true;
    auto *watcher = new QFutureWatcher<std::shared_ptr<BuiltIndexes>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_building = false;
        const std::shared_ptr<BuiltIndexes> built = watcher->result();
        // Built from the data as it still is: kept, whichever request asked for them.
        if (built && built->generation == m_dataGeneration) {
            for (std::size_t i = 0; i < built->columns.size(); ++i) {
                const auto column = static_cast<std::size_t>(built->columns[i]);
                m_index[column] = std::move(built->indexes[i]);
                m_indexTexts[column] = std::move(built->texts[i]);
                if (const auto it = m_filters.find(built->columns[i]); it != m_filters.end())
                    it->second.match.clear();
            }
        }
        if (!m_waiting)
            return;
        if (built)
            updateRows(false);
        else
            applyUpdate(); // the worker failed (out of memory, say): built here instead
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), std::move(work)));
}

void ResultProxyModel::setWaiting(bool waiting)
{
    if (m_waiting == waiting)
        return;
    m_waiting = waiting;
    emit busyChanged();
}

void ResultProxyModel::computeSorted()
{
    m_sorted.clear();
    if (m_sortSource < 0)
        return;
    m_sorted = columnIndex(m_sortSource).sortedRows(m_sortOrder == Qt::DescendingOrder);
}

void ResultProxyModel::relayoutRows()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> sourceRows;
    sourceRows.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex &i : before)
        sourceRows.push_back(i.isValid() && i.row() < rowTotal() ? sourceRowOf(i.row()) : -1);

    mapRows();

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

void ResultProxyModel::mapRows()
{
    // Which value ids pass each filter, worked out once per distinct text.
    struct Active
    {
        const ColumnIndex *ix;
        const std::vector<char> *match;
    };
    std::vector<Active> active;
    for (auto &[column, filter] : m_filters) {
        const ColumnIndex &ix = columnIndex(column);
        if (filter.match.size() != ix.valueCount()) {
            const Filter &f = filter;
            filter.match = ix.matchValues([&f](std::string_view text) {
                return f.ascii ? containsFolded(text, f.foldedAscii)
                               : toQString(text).contains(f.text, Qt::CaseInsensitive);
            });
        }
        active.push_back({&ix, &filter.match});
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
                if (!(*a.match)[a.ix->valueOf(r)]) {
                    keep = false;
                    break;
                }
            if (keep)
                m_rows.push_back(r);
        }
        if (m_rows.capacity() > m_rows.size() * 2)
            m_rows.shrink_to_fit();
    }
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
    updateRows(true);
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
    updateRows(false);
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
    updateRows(false);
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

std::string_view ResultProxyModel::cellText(int row, int column) const
{
    if (!m_table || row < 0 || row >= rowTotal() || column < 0 || column >= columnTotal())
        return {};
    return m_table->cellText(sourceRowOf(row), m_columns[static_cast<std::size_t>(column)]);
}

std::vector<std::uint32_t> ResultProxyModel::sourceRows() const
{
    if (m_mapped)
        return m_rows;
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(sourceRowTotal()));
    for (std::size_t r = 0; r < rows.size(); ++r)
        rows[r] = static_cast<std::uint32_t>(r);
    return rows;
}

std::string_view ResultProxyModel::titleText(int column) const
{
    if (!m_table || column < 0 || column >= columnTotal())
        return {};
    return m_table->keyText(m_columns[static_cast<std::size_t>(column)]);
}

bool ResultProxyModel::moveColumns(const QModelIndex &sourceParent, int sourceColumn, int count,
                                   const QModelIndex &destinationParent, int destinationChild)
{
    const int n = columnTotal();
    if (sourceParent.isValid() || destinationParent.isValid() || count != 1 || sourceColumn < 0 ||
        sourceColumn >= n || destinationChild < 0 || destinationChild > n)
        return false;
    if (!beginMoveColumns({}, sourceColumn, sourceColumn, {}, destinationChild))
        return false;
    const int to = destinationChild > sourceColumn ? destinationChild - 1 : destinationChild;
    const int sorted = sortColumn();
    const auto first = m_columns.begin();
    if (sourceColumn < to)
        std::rotate(first + sourceColumn, first + sourceColumn + 1, first + to + 1);
    else
        std::rotate(first + to, first + sourceColumn, first + sourceColumn + 1);
    for (std::size_t c = 0; c < m_columns.size(); ++c)
        m_columnOf[static_cast<std::size_t>(m_columns[c])] = static_cast<int>(c);
    endMoveColumns();
    if (sortColumn() != sorted)
        emit sortChanged();
    if (!m_filters.empty())
        emit filtersChanged(); // the filters' column positions moved with the column
    return true;
}

} // namespace tabulo
