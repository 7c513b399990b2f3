#pragma once

#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

namespace tabulo {

// The columns of one block of the grid (frozen or scrolling) that stand within a stretch of
// it, from a ResultColumnModel: the header draws a title for these only. A table of a
// thousand columns shows a dozen at a time; drawing all of them cost a hundred megabytes
// and a second of the window's time. The `column` role is the column's number in the column
// model.
class ColumnRangeModel : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool frozenBlock READ frozenBlock WRITE setFrozenBlock NOTIFY rangeChanged)
    // The stretch in block coordinates; columns that overlap it are in.
    Q_PROPERTY(qreal from READ from WRITE setFrom NOTIFY rangeChanged)
    Q_PROPERTY(qreal to READ to WRITE setTo NOTIFY rangeChanged)

public:
    // Past the column model's own roles.
    static constexpr int ColumnRole = Qt::UserRole + 1000;

    explicit ColumnRangeModel(QObject *parent = nullptr);

    bool frozenBlock() const { return m_frozenBlock; }
    void setFrozenBlock(bool frozen);
    qreal from() const { return m_from; }
    void setFrom(qreal from);
    qreal to() const { return m_to; }
    void setTo(qreal to);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void rangeChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void changed();

    bool m_frozenBlock = false;
    qreal m_from = 0;
    qreal m_to = 0;
};

} // namespace tabulo
