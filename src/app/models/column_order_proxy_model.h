#pragma once

#include "app/models/cell_text_source.h"

#include <QAbstractProxyModel>
#include <QPersistentModelIndex>
#include <QtQml/qqmlregistration.h>

#include <string_view>
#include <vector>

namespace tabulo {

// The columns of a table model in an order of their own, some of them left out: a list of
// source columns, which moveColumns() rearranges as a header drags them and hideColumn() and
// showColumn() shorten and lengthen. Rows pass through untouched. The order starts as the
// source's with every reset of the source; a layout change of the source (a refresh of its
// rows) keeps it.
class ColumnOrderProxyModel : public QAbstractProxyModel, public CellTextSource
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ColumnOrderProxyModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *model) override;

    // The source columns shown, in order; a column not in the list is hidden. Columns the
    // source does not have and repeated ones are left out.
    void setSourceColumns(const std::vector<int> &columns);
    const std::vector<int> &sourceColumns() const { return m_columns; }
    Q_INVOKABLE int sourceColumn(int column) const;
    // The column of this model that shows `sourceColumn`, or -1 when it is hidden.
    Q_INVOKABLE int proxyColumn(int sourceColumn) const;
    Q_INVOKABLE bool hideColumn(int column);
    // Shows a hidden source column at `at` (the end when out of range).
    Q_INVOKABLE bool showColumn(int sourceColumn, int at = -1);

    // Moves `count` columns from `sourceColumn` to before `destinationChild`.
    bool moveColumns(const QModelIndex &sourceParent, int sourceColumn, int count,
                     const QModelIndex &destinationParent, int destinationChild) override;

    int columnTotal() const { return static_cast<int>(m_columns.size()); }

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

private:
    void connectSource();
    void resetColumns();
    void updateColumnOf();
    void beginSourceReset();
    void endSourceReset();

    std::vector<QMetaObject::Connection> m_connections;
    std::vector<int> m_columns;  // proxy column -> source column
    std::vector<int> m_columnOf; // source column -> proxy column, -1 when hidden
    int m_resetDepth = 0;
    bool m_layoutChanging = false;
    QModelIndexList m_layoutBefore;
    std::vector<QPersistentModelIndex> m_layoutSource;
};

} // namespace tabulo
