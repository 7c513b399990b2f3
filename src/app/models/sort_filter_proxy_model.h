#pragma once

#include "app/models/cell_text_source.h"
#include "core/column_index.h"

#include <QAbstractProxyModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tabulo {

// The rows of a table model sorted by one column and filtered by a text per column; the
// columns pass through as they are. It is the grid's own state: it starts fresh with every
// reset of the source and is never written back. A refresh of the source's rows (its layout
// change) keeps it: the rows are sorted and filtered again under the same settings and
// persistent indexes stay with the rows the source moved them to.
//
// Sorting and filtering work on a ColumnIndex of each column's distinct texts, built the
// first time that column is sorted or filtered, so that a million rows sort with a counting
// sort over ranks and refilter with one table look-up a row. QSortFilterProxyModel cannot be
// fed such a precomputed order (it sorts through lessThan() on every change and removes
// filtered rows interval by interval), so this proxy keeps its own mapping.
//
// The texts are the source's UTF-8 cells where it gives them (a CellTextSource), else its
// DisplayRole texts, copied once per indexed column. On a large table the column indexes a
// sort or a filter needs are built on a worker thread (the rows stay as they are until then,
// and `busy` says so); a small one is sorted at once.
class SortFilterProxyModel : public QAbstractProxyModel, public CellTextSource
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int rows READ rowTotal NOTIFY rowsChanged)
    Q_PROPERTY(int sourceRows READ sourceRowTotal NOTIFY rowsChanged)
    Q_PROPERTY(int sortColumn READ sortColumn NOTIFY sortChanged)
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder NOTIFY sortChanged)
    // A sort or filter is waiting for its column indexes.
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    explicit SortFilterProxyModel(QObject *parent = nullptr);
    ~SortFilterProxyModel() override;

    // From how many rows sorting and filtering build their indexes on a worker thread.
    static constexpr int kBackgroundRows = 50000;
    void setBackgroundRows(int rows) { m_backgroundRows = rows; }
    bool isBusy() const { return m_waiting; }

    void setSourceModel(QAbstractItemModel *model) override;

    int rowTotal() const { return m_mapped ? static_cast<int>(m_rows.size()) : sourceRowTotal(); }
    int sourceRowTotal() const { return m_sourceRows; }
    int columnTotal() const { return m_sourceColumns; }

    // Sorting. Unsorted rows keep the source's order.
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    Q_INVOKABLE void clearSort();
    // Ascending, then descending, then unsorted: what a click on a column's header does.
    Q_INVOKABLE void cycleSort(int column);

    // Filtering: a row is shown when every filtered column's cell contains that column's
    // text, ignoring case. The empty text removes the column's filter.
    Q_INVOKABLE void setFilter(int column, const QString &text);
    Q_INVOKABLE QString filterText(int column) const;
    Q_INVOKABLE void clearFilters();
    // The filtered columns, in order.
    std::vector<int> filteredColumns() const;

    // The source row of every row of this model, in order.
    std::vector<std::uint32_t> sourceRows() const;
    int sourceRowOf(int row) const
    {
        return m_mapped ? static_cast<int>(m_rows[static_cast<std::size_t>(row)]) : row;
    }

    bool hasCellText() const override { return cellTextSourceOf(sourceModel()) != nullptr; }
    std::string_view cellText(int row, int column) const override;
    std::string_view titleText(int column) const override;
    bool columnSnapshot(int column, ColumnSnapshot &out) const override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void rowsChanged();
    void sortChanged();
    void filtersChanged();
    void busyChanged();

private:
    struct Filter
    {
        QString text;
        std::string foldedAscii; // set when the text is plain ASCII
        bool ascii = false;
        std::vector<char> match; // by value id of the column's index; empty until matched
    };

    void connectSource();
    void disconnectSource();
    void resetState();
    void beginSourceReset();
    void endSourceReset();
    void beginSourceLayoutChange();
    void endSourceLayoutChange();
    void onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                             const QList<int> &roles);
    void dropIndex(int column);

    ColumnIndex &columnIndex(int column);
    // Sorts again (with `resort`) and maps the rows under the current settings, once the
    // indexes that takes are there; on a large table those are built on a worker first.
    void updateRows(bool resort);
    std::vector<int> missingIndexes() const;
    // Sorts (when asked) and maps the rows now, building any index still missing.
    void applyUpdate();
    // The pending update is settled otherwise (a new result, a refresh): nothing waits.
    void dropPendingUpdate();
    void buildInBackground(std::vector<int> columns);
    void setWaiting(bool waiting);
    // The data the indexes were built from changed: indexes being built are void.
    void invalidateBuilds() { ++m_dataGeneration; }
    void computeSorted();
    // Rebuilds the row mapping from the sorted order and the filters, keeping persistent
    // indexes on their rows where those rows are still shown.
    void relayoutRows();
    void mapRows();
    int proxyRowOf(int sourceRow) const;

    std::vector<QMetaObject::Connection> m_connections;
    int m_sourceRows = 0, m_sourceColumns = 0; // as of the last reset or layout change
    int m_resetDepth = 0;
    bool m_sourceLayoutChanging = false;
    QModelIndexList m_layoutBefore;                    // persistent indexes during a source layout change
    std::vector<QPersistentModelIndex> m_layoutSource; // and the source cells they showed

    std::vector<std::unique_ptr<ColumnIndex>> m_index; // by column
    // What indexes hold views of, by column, when that is not the source's own texts: the
    // snapshot of the source's rows they indexed, or the DisplayRole texts of a plain model.
    std::vector<std::shared_ptr<const void>> m_indexKeep;
    int m_backgroundRows = kBackgroundRows;
    quint64 m_dataGeneration = 0;
    bool m_building = false;      // a worker is building indexes
    bool m_waiting = false;       // updateRows() waits for them (`busy`)
    bool m_resortPending = false; // and sorts again then
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::vector<std::uint32_t> m_sorted; // source rows in sorted order; empty when unsorted
    std::map<int, Filter> m_filters;     // by column

    bool m_mapped = false;                          // false: rows are the source rows, in order
    std::vector<std::uint32_t> m_rows;              // proxy row -> source row
    mutable std::vector<std::int32_t> m_fromSource; // source row -> proxy row or -1, built on demand
};

} // namespace tabulo
