#pragma once

#include "app/models/result_table_model.h"

#include <QAbstractProxyModel>
#include <QFont>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tabulo {

namespace detail {
struct ColumnIndex;
}

// What the result grid shows of a ResultTableModel: its rows sorted by one column and
// filtered by a text per column, and its columns in the user's order, some of them frozen
// at the leading edge, some hidden, each with a width. All of it is the grid's own state:
// it starts fresh with every new result of the source and is never written back.
//
// Sorting and filtering work on an index of each column's distinct texts, built the first
// time that column is sorted or filtered, so that a million rows sort with a counting sort
// over ranks and refilter with one table look-up a row. QSortFilterProxyModel cannot be
// fed such a precomputed order (it sorts through lessThan() on every change and removes
// filtered rows interval by interval), so this proxy keeps its own mapping.
class ResultProxyModel : public QAbstractProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        tabulo::ResultTableModel *tableModel READ tableModel WRITE setTableModel NOTIFY tableModelChanged)
    Q_PROPERTY(int rows READ rowTotal NOTIFY rowsChanged)
    Q_PROPERTY(int sourceRows READ sourceRowTotal NOTIFY rowsChanged)
    Q_PROPERTY(int columns READ columnTotal NOTIFY columnsChanged)
    Q_PROPERTY(int sortColumn READ sortColumn NOTIFY sortChanged)
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder NOTIFY sortChanged)
    Q_PROPERTY(int frozenColumnCount READ frozenColumnCount NOTIFY columnsChanged)
    Q_PROPERTY(int hiddenColumnCount READ hiddenColumnCount NOTIFY columnsChanged)
    // Bumped by every change of column order, visibility, freezing or width, so that
    // bindings over the per-column functions below know when to look again.
    Q_PROPERTY(int columnRevision READ columnRevision NOTIFY columnsChanged)
    // One entry per filtered column, in column order: {column, title, text}.
    Q_PROPERTY(QVariantList activeFilters READ activeFilters NOTIFY filtersChanged)

public:
    explicit ResultProxyModel(QObject *parent = nullptr);
    ~ResultProxyModel() override;

    ResultTableModel *tableModel() const { return m_table; }
    void setTableModel(ResultTableModel *model);
    void setSourceModel(QAbstractItemModel *model) override;

    int rowTotal() const;
    int sourceRowTotal() const;
    int columnTotal() const { return static_cast<int>(m_columns.size()); }

    // Sorting: `column` is a column of this model. Unsorted rows keep the result's order.
    int sortColumn() const;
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
    QVariantList activeFilters() const;

    // Columns, by their position in this model.
    Q_INVOKABLE int sourceColumn(int column) const;
    // Moves a column within its block (frozen or scrolling); returns false when nothing moved.
    Q_INVOKABLE bool moveColumn(int from, int to);
    int frozenColumnCount() const { return m_frozen; }
    Q_INVOKABLE bool isColumnFrozen(int column) const { return column >= 0 && column < m_frozen; }
    // A frozen column joins the end of the frozen block; an unfrozen one leads the rest.
    Q_INVOKABLE void setColumnFrozen(int column, bool frozen);
    int hiddenColumnCount() const;
    Q_INVOKABLE bool isColumnHidden(int column) const;
    // Refuses (returns false) to hide the last visible column.
    Q_INVOKABLE bool setColumnHidden(int column, bool hidden);
    Q_INVOKABLE void showAllColumns();
    // 0 until a width is set.
    Q_INVOKABLE qreal columnWidth(int column) const;
    Q_INVOKABLE void setColumnWidth(int column, qreal width);
    int columnRevision() const { return m_columnRevision; }

    // The widest cell text of a column in `font`, measured on a sample of the shown rows.
    Q_INVOKABLE qreal sampledTextWidth(int column, const QFont &font) const;

    // The cells inside `ranges` (rects in cells: x = column, y = row, width and height in
    // cells) as tab-separated lines: every row and visible column that holds a selected
    // cell, unselected cells empty, and the titles first when each of those columns is
    // selected from the first row to the last.
    Q_INVOKABLE QString selectedText(const QVariantList &ranges) const;
    // Puts selectedText() on the clipboard; returns false when nothing was selected.
    Q_INVOKABLE bool copySelection(const QVariantList &ranges) const;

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
    void tableModelChanged();
    void rowsChanged();
    void columnsChanged();
    void sortChanged();
    void filtersChanged();

private:
    struct Filter
    {
        QString text;
        std::string foldedAscii; // set when the text is plain ASCII
        bool ascii = false;
    };

    void connectSource();
    void disconnectSource();
    void resetState();
    void beginSourceReset();
    void endSourceReset();
    void onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                             const QList<int> &roles);

    detail::ColumnIndex &columnIndex(int sourceColumn);
    void rankColumn(detail::ColumnIndex &index);
    void computeSorted();
    // Rebuilds the row mapping from the sorted order and the filters, keeping persistent
    // indexes on their rows where those rows are still shown.
    void relayoutRows();
    void moveColumnUnchecked(int from, int to);
    void columnStateChanged();
    int sourceRowOf(int proxyRow) const
    {
        return m_mapped ? static_cast<int>(m_rows[static_cast<std::size_t>(proxyRow)]) : proxyRow;
    }
    int proxyRowOf(int sourceRow) const;
    bool cellSelected(const std::vector<QRect> &ranges, int row, int column) const;

    QPointer<ResultTableModel> m_table;
    std::vector<QMetaObject::Connection> m_connections;
    int m_resetDepth = 0;

    std::vector<std::unique_ptr<detail::ColumnIndex>> m_index; // by source column
    int m_sortSource = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::vector<std::uint32_t> m_sorted; // source rows in sorted order; empty when unsorted
    std::map<int, Filter> m_filters;     // by source column

    bool m_mapped = false;                          // false: rows are the source rows, in order
    std::vector<std::uint32_t> m_rows;              // proxy row -> source row
    mutable std::vector<std::int32_t> m_fromSource; // source row -> proxy row or -1, built on demand

    std::vector<int> m_columns;  // proxy column -> source column
    std::vector<int> m_columnOf; // source column -> proxy column
    std::vector<char> m_hidden;  // by source column
    std::vector<qreal> m_widths; // by source column
    int m_frozen = 0;
    int m_columnRevision = 0;
};

} // namespace tabulo
