// Sorting and filtering of SortFilterProxyModel: the column indexes, built here or on a
// worker, and the row mapping made from them.
#include "app/models/sort_filter_proxy_model.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <utility>

namespace tabulo {

namespace {

// Chooses the search a filter uses: a text whose code units are all below 0x80 can be matched byte
// by byte, while one with "é" (0xE9) is compared as a QString.
bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

char foldAscii(char c)
{
    // Every byte outside A to Z, including those of multi-byte characters, is returned unchanged.
    // 'T' is 'A' + 19 and so becomes 'a' + 19, which is 't'.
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
    // The size test above keeps this unsigned subtraction from wrapping. For "Total" and "ta" the
    // last start is 5 - 2 = 3: position 0 fails at its second letter, position 2 matches.
    const std::size_t last = haystack.size() - folded.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (foldAscii(haystack[i]) != first)
            continue;
        // The first byte has already matched. Since i is at most last, i + k stays inside the
        // haystack.
        std::size_t k = 1;
        while (k < folded.size() && foldAscii(haystack[i + k]) == folded[k])
            ++k;
        if (k == folded.size())
            return true;
    }
    return false;
}

// What a worker indexes for one column: the source's rows as a snapshot, or texts copied
// from a model that keeps none.
struct ColumnWork
{
    int column = -1;
    std::shared_ptr<const ColumnSnapshot> snapshot;
    // The texts are shared, so the index built from them can keep them alive after the work item
    // is gone.
    std::shared_ptr<const std::vector<std::string>> copied; // set instead of the snapshot
};

// Column indexes built on a worker from the data of one generation.
struct BuiltIndexes
{
    // Compared with m_dataGeneration when the worker is done; a difference means the data has
    // changed since and the indexes are of no use.
    quint64 generation = 0;
    // Entry i of columns, indexes and keep belongs to the same column.
    std::vector<int> columns;
    std::vector<std::unique_ptr<ColumnIndex>> indexes;
    std::vector<std::shared_ptr<const void>> keep; // what each index holds views of
};

QString toQString(std::string_view text)
{
    // The length is passed on because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Reads the model itself, so it runs on the caller's thread even for a background build; the
// worker is handed only the finished copy.
std::shared_ptr<const std::vector<std::string>> copyColumn(const QAbstractItemModel &model, int rows,
                                                           int column)
{
    auto texts = std::make_shared<std::vector<std::string>>();
    texts->reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
        texts->push_back(displayText(model, r, column));
    return texts;
}

} // namespace

// Returns the column's index and builds it on the spot if the slot is empty, so a caller needs no
// check but may pay for a full build. It expects a column in range and a source model.
ColumnIndex &SortFilterProxyModel::columnIndex(int column)
{
    auto &slot = m_index[static_cast<std::size_t>(column)];
    if (!slot) {
        const auto rows = static_cast<std::size_t>(sourceRowTotal());
        // The result's rows read directly, as a snapshot: a million cells through a proxy's
        // cellText() would cost a few virtual calls and checks each.
        auto snapshot = std::make_shared<ColumnSnapshot>();
        const auto *snapshots = dynamic_cast<const CellTextSource *>(sourceModel());
        // A snapshot with a different number of rows is passed over, because the index is numbered
        // by this model's source rows and is read with them in mapRows().
        if (snapshots && snapshots->columnSnapshot(column, *snapshot) && snapshot->rowCount() == rows) {
            const ColumnSnapshot &cells = *snapshot;
            slot = std::make_unique<ColumnIndex>(rows, [&](std::size_t r) { return cells.cell(r); });
            // Moving the pointer leaves the snapshot itself in place, so the index's views into it
            // stay valid.
            m_indexKeep[static_cast<std::size_t>(column)] = std::move(snapshot);
        } else if (const CellTextSource *source = cellTextSourceOf(sourceModel())) {
            slot = std::make_unique<ColumnIndex>(
                rows, [&](std::size_t r) { return source->cellText(static_cast<int>(r), column); });
            m_indexKeep[static_cast<std::size_t>(column)].reset(); // its views are the source's own
        } else {
            auto texts = copyColumn(*sourceModel(), sourceRowTotal(), column);
            slot = std::make_unique<ColumnIndex>(
                rows, [&](std::size_t r) -> std::string_view { return (*texts)[r]; });
            m_indexKeep[static_cast<std::size_t>(column)] = std::move(texts);
        }
        // A new index numbers the texts anew: matches made against the old one are void.
        if (const auto it = m_filters.find(column); it != m_filters.end())
            it->second.match.clear();
    }
    return *slot;
}

std::vector<int> SortFilterProxyModel::missingIndexes() const
{
    std::vector<int> columns;
    const auto missing = [this](int c) { return !m_index[static_cast<std::size_t>(c)]; };
    // A sort needs ranks as well as an index. A column that so far was only filtered may have an
    // index without them, and then counts as missing too. Without a pending sort the existing
    // order in m_sorted is reused, so ranks do not matter.
    if (m_resortPending && m_sortColumn >= 0 &&
        (missing(m_sortColumn) || !m_index[static_cast<std::size_t>(m_sortColumn)]->ranked()))
        columns.push_back(m_sortColumn);
    for (const auto &[column, filter] : m_filters)
        if (missing(column) && column != m_sortColumn)
            columns.push_back(column);
    return columns;
}

void SortFilterProxyModel::updateRows(bool resort)
{
    // A requested sort stays pending until it is carried out. If a filter is set while a sort
    // waits for its worker, the call with false must not cancel that sort.
    m_resortPending = m_resortPending || resort;
    // One worker runs at a time. A request made meanwhile only waits, and the finish handler calls
    // back here to see what is still missing under the latest settings.
    if (!m_building) {
        std::vector<int> missing = missingIndexes();
        // With all indexes at hand, or a table below the threshold, the update is done before this
        // call returns. At the default of 50000 rows, a table of 49999 is still handled here.
        if (missing.empty() || !sourceModel() || sourceRowTotal() < m_backgroundRows) {
            applyUpdate();
            return;
        }
        buildInBackground(std::move(missing));
    }
    setWaiting(true); // the rows are mapped once the worker is done
}

void SortFilterProxyModel::applyUpdate()
{
    // computeSorted() replaces only m_sorted. The mapping in m_rows is still the old one when
    // relayoutRows() starts, which needs it to find the source rows of persistent indexes.
    if (std::exchange(m_resortPending, false))
        computeSorted();
    relayoutRows();
    setWaiting(false);
}

void SortFilterProxyModel::dropPendingUpdate()
{
    // A running worker is not stopped. It finishes as usual, but its generation no longer matches
    // and nothing is waiting for it.
    invalidateBuilds();
    m_resortPending = false;
    setWaiting(false);
}

void SortFilterProxyModel::buildInBackground(std::vector<int> columns)
{
    // The worker reads the source's rows (shared, never written) with copies of their edited
    // texts, or texts copied here from a model that keeps no rows: the source may be edited
    // or replaced meanwhile.
    const auto *textSource = dynamic_cast<const CellTextSource *>(sourceModel());
    std::vector<ColumnWork> work;
    for (const int column : columns) {
        ColumnWork w;
        w.column = column;
        auto snapshot = std::make_shared<ColumnSnapshot>();
        // The cheapest choice comes first: a snapshot shares the source's rows, while the two
        // fallbacks copy every text of the column before the worker starts.
        if (textSource && textSource->columnSnapshot(column, *snapshot)) {
            w.snapshot = std::move(snapshot);
        } else if (const CellTextSource *texts = cellTextSourceOf(sourceModel())) {
            auto copied = std::make_shared<std::vector<std::string>>();
            copied->reserve(static_cast<std::size_t>(sourceRowTotal()));
            for (int r = 0; r < sourceRowTotal(); ++r)
                copied->emplace_back(texts->cellText(r, column));
            w.copied = std::move(copied);
        } else {
            w.copied = copyColumn(*sourceModel(), sourceRowTotal(), column);
        }
        work.push_back(std::move(w));
    }
    // Rank, generation and row count are read here and captured by value. The job does not capture
    // this object, so it touches no members while they change and can outlive the proxy.
    const int rank = m_resortPending ? m_sortColumn : -1;
    const quint64 generation = m_dataGeneration;
    const auto rows = static_cast<std::size_t>(sourceRowTotal());
    auto job = [work = std::move(work), rank, generation, rows]() -> std::shared_ptr<BuiltIndexes> {
        auto built = std::make_shared<BuiltIndexes>();
        try {
            built->generation = generation;
            for (const ColumnWork &w : work) {
                std::unique_ptr<ColumnIndex> index;
                if (w.snapshot) {
                    // Gives up on the whole batch. The finish handler then calls applyUpdate(),
                    // where columnIndex() meets the same mismatch and falls back to reading the
                    // cells.
                    if (w.snapshot->rowCount() != rows)
                        return nullptr;
                    const ColumnSnapshot &snapshot = *w.snapshot;
                    index =
                        std::make_unique<ColumnIndex>(rows, [&](std::size_t r) { return snapshot.cell(r); });
                    // Kept beside the index because the index views these texts, while the work
                    // list disappears with the job.
                    built->keep.push_back(w.snapshot);
                } else {
                    const std::vector<std::string> &texts = *w.copied;
                    index = std::make_unique<ColumnIndex>(
                        rows, [&](std::size_t r) -> std::string_view { return texts[r]; });
                    built->keep.push_back(w.copied);
                }
                // Only the column to be sorted needs ranks, so they are worked out here and not on
                // the thread that shows the rows.
                if (w.column == rank)
                    index->rankCount();
                built->columns.push_back(w.column);
                built->indexes.push_back(std::move(index));
            }
        } catch (const std::exception &) {
            // A null result tells the finish handler that there is nothing to install.
            return nullptr;
        }
        return built;
    };
    m_building = true;
    auto *watcher = new QFutureWatcher<std::shared_ptr<BuiltIndexes>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Cleared before updateRows() is called below, which would otherwise take the worker as
        // still running and wait for a finish that never comes.
        m_building = false;
        const std::shared_ptr<BuiltIndexes> built = watcher->result();
        // Built from the data as it still is: kept, whichever request asked for them.
        if (built && built->generation == m_dataGeneration) {
            for (std::size_t i = 0; i < built->columns.size(); ++i) {
                const auto column = static_cast<std::size_t>(built->columns[i]);
                // The new index replaces the old one before the old texts are released on the next
                // line, so no index is left viewing freed texts.
                m_index[column] = std::move(built->indexes[i]);
                m_indexKeep[column] = std::move(built->keep[i]);
                if (const auto it = m_filters.find(built->columns[i]); it != m_filters.end())
                    it->second.match.clear();
            }
        }
        // The request was settled in the meantime, by a reset or a refresh. Indexes that were
        // still valid have been stored above for later use.
        if (!m_waiting)
            return;
        // Passing false is enough, as a pending sort is remembered. If the data changed during the
        // build, the indexes are still missing and another worker is started with the current
        // texts.
        if (built)
            updateRows(false);
        else
            applyUpdate(); // the worker failed (out of memory, say): built here instead
    });
    // Set after the connection is made, so that a job which finishes at once is not missed.
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), std::move(job)));
}

void SortFilterProxyModel::setWaiting(bool waiting)
{
    // Signals real changes only, as callers set the flag without checking its current value.
    if (m_waiting == waiting)
        return;
    m_waiting = waiting;
    emit busyChanged();
}

void SortFilterProxyModel::computeSorted()
{
    // An empty list stands for the source's own order, so without a sort column there is nothing
    // more to do.
    m_sorted.clear();
    if (m_sortColumn < 0)
        return;
    m_sorted = columnIndex(m_sortColumn).sortedRows(m_sortOrder == Qt::DescendingOrder);
}

void SortFilterProxyModel::relayoutRows()
{
    // Sent before the persistent indexes are listed, since a view may add some in response.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> sourceRows;
    sourceRows.reserve(static_cast<std::size_t>(before.size()));
    // Translated to source rows while the old mapping is still in place, because mapRows()
    // overwrites it. An index that is out of range is marked with -1.
    for (const QModelIndex &i : before)
        sourceRows.push_back(i.isValid() && i.row() < rowTotal() ? sourceRowOf(i.row()) : -1);

    mapRows();

    QModelIndexList after;
    after.reserve(before.size());
    // Rows that are still shown get their new position, and hidden ones become invalid. If source
    // row 8 moves from proxy row 2 to proxy row 0, an index on it moves along and keeps its
    // column.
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

void SortFilterProxyModel::mapRows()
{
    // Which value ids pass each filter, worked out once per distinct text.
    struct Active
    {
        // Both pointers stay valid through the loop: each index is held by its own unique_ptr, and
        // adding or building others does not move map entries.
        const ColumnIndex *ix;
        const std::vector<char> *match;
    };
    std::vector<Active> active;
    for (auto &[column, filter] : m_filters) {
        const ColumnIndex &ix = columnIndex(column);
        // The matches hold one flag for each distinct text. A new filter or a rebuilt index leaves
        // them empty, so the sizes differ and the texts are matched again. Otherwise the earlier
        // flags are reused, even after a new sort.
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
    // Without a sort or filter no list is stored and rows pass straight through. A filter that
    // hides every row still counts as mapped, so that an empty m_rows then means no rows.
    m_mapped = !m_sorted.empty() || !active.empty();
    m_rows.clear();
    // proxyRowOf() rebuilds this table when it finds it empty. Left as it was, it would answer
    // with positions from the old mapping.
    m_fromSource.clear();
    if (m_mapped) {
        m_rows.reserve(static_cast<std::size_t>(sourceRowsTotal));
        for (int k = 0; k < sourceRowsTotal; ++k) {
            // Walking in sorted order and leaving rows out keeps the result sorted, so filtering
            // never needs another sort.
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
        // Space was reserved for every source row. If 10,000 of 1,000,000 rows remain, the unused
        // part is given back; if more than half remain, the copy is not worth making.
        if (m_rows.capacity() > m_rows.size() * 2)
            m_rows.shrink_to_fit();
    }
}

void SortFilterProxyModel::sort(int column, Qt::SortOrder order)
{
    if (column >= columnTotal())
        return;
    // Every negative column means unsorted and is stored as -1, so the comparisons below need only
    // one value.
    const int source = column < 0 ? -1 : column;
    // Sorting again by the same column still counts when cells of it were edited since:
    // the edits dropped the column's index.
    if (source == m_sortColumn &&
        (source < 0 || (order == m_sortOrder && m_index[static_cast<std::size_t>(source)])))
        return;
    m_sortColumn = source;
    m_sortOrder = order;
    // On a large table the rows may follow later, but the sort settings are already new when
    // sortChanged is sent.
    updateRows(true);
    emit sortChanged();
}

void SortFilterProxyModel::clearSort()
{
    sort(-1);
}

void SortFilterProxyModel::cycleSort(int column)
{
    if (column < 0 || column >= columnTotal())
        return;
    // Clicking one header three times gives ascending, descending and then unsorted. Another
    // column starts over at ascending.
    if (sortColumn() != column)
        sort(column, Qt::AscendingOrder);
    else if (m_sortOrder == Qt::AscendingOrder)
        sort(column, Qt::DescendingOrder);
    else
        clearSort();
}

void SortFilterProxyModel::setFilter(int column, const QString &text)
{
    if (column < 0 || column >= columnTotal())
        return;
    const auto it = m_filters.find(column);
    // Removing a filter that is not there returns early, so no layout change or signal is sent for
    // it.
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
        // The needle is folded once here, as containsFolded() folds only the text it searches.
        if (f.ascii)
            for (const char c : text.toLatin1())
                f.foldedAscii.push_back(foldAscii(c));
        // Replaces the whole entry, matches included, so flags worked out for the previous text
        // cannot be reused.
        m_filters[column] = std::move(f);
    }
    updateRows(false);
    emit filtersChanged();
}

QString SortFilterProxyModel::filterText(int column) const
{
    const auto it = m_filters.find(column);
    // Looked up with find(), because the map's index operator would add an empty filter for the
    // column.
    return it == m_filters.end() ? QString() : it->second.text;
}

void SortFilterProxyModel::clearFilters()
{
    if (m_filters.empty())
        return;
    m_filters.clear();
    // The sort order is untouched, so the rows are only mapped again.
    updateRows(false);
    emit filtersChanged();
}

std::vector<int> SortFilterProxyModel::filteredColumns() const
{
    std::vector<int> columns;
    // The map is ordered by its keys, so the columns come out ascending without sorting.
    for (const auto &[column, filter] : m_filters)
        columns.push_back(column);
    return columns;
}

} // namespace tabulo
