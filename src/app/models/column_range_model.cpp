#include "app/models/column_range_model.h"

#include "app/models/result_column_model.h"
#include "app/models/result_proxy_model.h"

namespace tabulo {

ColumnRangeModel::ColumnRangeModel(QObject *parent) : QSortFilterProxyModel(parent)
{
    // Widths, order and freezing change through the column model's data, always with the
    // columns' leading edges among the roles: filter again then.
    setDynamicSortFilter(true);
    setFilterRole(ResultColumnModel::ColumnXRole);
}

void ColumnRangeModel::setFrozenBlock(bool frozen)
{
    if (frozen == m_frozenBlock)
        return;
    m_frozenBlock = frozen;
    changed();
}

void ColumnRangeModel::setFrom(qreal from)
{
    if (qFuzzyCompare(from, m_from))
        return;
    m_from = from;
    changed();
}

void ColumnRangeModel::setTo(qreal to)
{
    if (qFuzzyCompare(to, m_to))
        return;
    m_to = to;
    changed();
}

void ColumnRangeModel::changed()
{
    // Only the columns that come in or go out are added or removed: the titles already
    // drawn stay.
    invalidateFilter();
    emit rangeChanged();
}

bool ColumnRangeModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *columns = sourceModel();
    const QModelIndex at = columns->index(sourceRow, 0, sourceParent);
    if (columns->data(at, ResultColumnModel::FrozenRole).toBool() != m_frozenBlock)
        return false;
    const qreal width = columns->data(at, ResultColumnModel::ColumnWidthRole).toReal();
    const qreal x = columns->data(at, ResultColumnModel::ColumnXRole).toReal();
    return width > 0 && x < m_to && x + width > m_from;
}

QVariant ColumnRangeModel::data(const QModelIndex &index, int role) const
{
    if (role == ColumnRole && index.isValid())
        return mapToSource(index).row();
    return QSortFilterProxyModel::data(index, role);
}

QHash<int, QByteArray> ColumnRangeModel::roleNames() const
{
    QHash<int, QByteArray> names = QSortFilterProxyModel::roleNames();
    names.insert(ColumnRole, "column");
    return names;
}

} // namespace tabulo
