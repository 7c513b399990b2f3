#pragma once

#include "app/models/cell_text_source.h"
#include "app/models/column_order_proxy_model.h"
#include "app/models/result_table_model.h"
#include "app/models/row_grouping_model.h"
#include "app/models/sort_filter_proxy_model.h"

#include <QAbstractProxyModel>
#include <QPersistentModelIndex>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tabulo {

// The rows and columns of a result as the result grid shows them: the grid's stack of
// proxies behind one model, so that the screens, the column model, the selection, copying
// and export deal with one object.
//
//   table model -> RowGroupingModel -> SortFilterProxyModel -> ColumnOrderProxyModel
//
// Grouping comes first because it changes what the rows are: sort and filters work on the
// folded rows as on any others (sorting by Count finds the outliers), and what a filter
// matches is what the grid shows. Sort and filter come before the column order so that
// they hold on to source columns: a column moved by its header keeps its sort and filter
// without either being told. The column order is last because it is the one the header
// works on.
//
// All of it is the grid's own state: it starts fresh with every new result of the source
// and is never written back. A refresh of the source's rows (its layout change) keeps it.
// This model maps to the table model itself (mapToSource() crosses the whole stack); its
// columns and rows are the column order proxy's. `sourceColumn()` and `sourceRows()` name
// the columns and rows of what the grouping shows, which are the table's unless folded.
class ResultProxyModel : public QAbstractProxyModel, public CellTextSource
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        tabulo::ResultTableModel *tableModel READ tableModel WRITE setTableModel NOTIFY tableModelChanged)
    Q_PROPERTY(tabulo::RowGroupingModel *grouping READ grouping CONSTANT)
    Q_PROPERTY(int rows READ rowTotal NOTIFY rowsChanged)
    Q_PROPERTY(int sourceRows READ sourceRowTotal NOTIFY rowsChanged)
    Q_PROPERTY(int columns READ columnTotal NOTIFY columnsChanged)
    Q_PROPERTY(int sortColumn READ sortColumn NOTIFY sortChanged)
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder NOTIFY sortChanged)
    // One entry per filtered column, in column order: {column, title, text}.
    Q_PROPERTY(QVariantList activeFilters READ activeFilters NOTIFY filtersChanged)
    // A sort or filter is waiting for its column indexes.
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    explicit ResultProxyModel(QObject *parent = nullptr);
    ~ResultProxyModel() override;

    static constexpr int kBackgroundRows = SortFilterProxyModel::kBackgroundRows;
    void setBackgroundRows(int rows) { m_sortFilter->setBackgroundRows(rows); }
    bool isBusy() const { return m_sortFilter->isBusy(); }

    ResultTableModel *tableModel() const { return qobject_cast<ResultTableModel *>(sourceModel()); }
    void setTableModel(ResultTableModel *model) { setSourceModel(model); }
    void setSourceModel(QAbstractItemModel *model) override;

    RowGroupingModel *grouping() const { return m_grouping; }
    SortFilterProxyModel *sortFilter() const { return m_sortFilter; }
    ColumnOrderProxyModel *columnOrder() const { return m_columnOrder; }
    // The table whose cells this model shows (the folded one while folding); null when the
    // source is not a result table.
    const ResultTableModel *shownTable() const { return m_grouping->shownTable(); }

    int rowTotal() const { return m_sortFilter->rowTotal(); }
    int sourceRowTotal() const { return m_sortFilter->sourceRowTotal(); }
    int columnTotal() const { return m_columnOrder->columnTotal(); }

    // Sorting: `column` is a column of this model. Unsorted rows keep the result's order.
    int sortColumn() const { return m_columnOrder->proxyColumn(m_sortFilter->sortColumn()); }
    Qt::SortOrder sortOrder() const { return m_sortFilter->sortOrder(); }
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    Q_INVOKABLE void clearSort() { m_sortFilter->clearSort(); }
    // Ascending, then descending, then unsorted: what a click on a column's header does.
    Q_INVOKABLE void cycleSort(int column);

    // Filtering: a row is shown when every filtered column's cell contains that column's
    // text, ignoring case. The empty text removes the column's filter.
    Q_INVOKABLE void setFilter(int column, const QString &text);
    Q_INVOKABLE QString filterText(int column) const;
    Q_INVOKABLE void clearFilters() { m_sortFilter->clearFilters(); }
    QVariantList activeFilters() const;

    Q_INVOKABLE int sourceColumn(int column) const { return m_columnOrder->sourceColumn(column); }
    // Moves columns of this model (only ever one at a time, as the header drags them);
    // sort and filters stay with their columns.
    bool moveColumns(const QModelIndex &sourceParent, int sourceColumn, int count,
                     const QModelIndex &destinationParent, int destinationChild) override;

    // The UTF-8 text of a cell of this model, without a QVariant on the way: copying and
    // measuring read thousands of cells at once. Valid as ResultTableModel::cellText().
    bool hasCellText() const override { return m_columnOrder->hasCellText(); }
    std::string_view cellText(int row, int column) const override;
    std::string_view titleText(int column) const override;
    bool columnSnapshot(int column, ColumnSnapshot &out) const override;
    // The source row of every row of this model, in order.
    std::vector<std::uint32_t> sourceRows() const { return m_sortFilter->sourceRows(); }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Through data(): the default would read the table at the mapped cell, which is not the
    // cell shown while rows are folded.
    QMap<int, QVariant> itemData(const QModelIndex &index) const override;
    QModelIndex buddy(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override { return m_columnOrder->roleNames(); }

signals:
    void tableModelChanged();
    void rowsChanged();
    void columnsChanged();
    void sortChanged();
    void filtersChanged();
    void busyChanged();

private:
    // This model shows the top of the stack cell for cell: its signals become this model's.
    void mirrorTop();
    QModelIndex top(const QModelIndex &index) const
    {
        return m_columnOrder->index(index.row(), index.column());
    }
    QModelIndex fromTop(const QModelIndex &index) const
    {
        return index.isValid() ? createIndex(index.row(), index.column()) : QModelIndex();
    }

    RowGroupingModel *m_grouping;
    SortFilterProxyModel *m_sortFilter;
    ColumnOrderProxyModel *m_columnOrder;
    QModelIndexList m_layoutBefore;
    std::vector<QPersistentModelIndex> m_layoutTop;
    int m_sortBeforeMove = -1;
};

} // namespace tabulo
