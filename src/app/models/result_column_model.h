#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tabulo {

class ResultProxyModel;

// The columns of the result grid, one row each in the order the proxy shows them: what the
// header draws and what the grid lays its cells out by. The columns leading the order up to
// frozenCount are frozen (they stay at the leading edge while the rest scrolls); a hidden
// column keeps its place with no width. Order, sort and filters belong to the proxy and are
// mirrored here as roles; freezing, hiding and widths belong here. All of it starts fresh
// with every new result of the proxy.
class ResultColumnModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("app/models/result_proxy_model.h")
    Q_PROPERTY(tabulo::ResultProxyModel *proxy READ proxy WRITE setProxy NOTIFY proxyChanged)
    Q_PROPERTY(int count READ columnTotal NOTIFY countChanged)
    Q_PROPERTY(int frozenCount READ frozenCount NOTIFY geometryChanged)
    Q_PROPERTY(int hiddenCount READ hiddenCount NOTIFY geometryChanged)
    // The widths of the frozen block and of the scrolling block.
    Q_PROPERTY(qreal frozenWidth READ frozenWidth NOTIFY geometryChanged)
    Q_PROPERTY(qreal scrollingWidth READ scrollingWidth NOTIFY geometryChanged)

public:
    enum Role
    {
        TitleRole = Qt::UserRole + 1,
        SourceColumnRole,
        ColumnWidthRole, // as drawn: 0 for a hidden column
        ColumnXRole,     // the leading edge within the column's block
        FrozenRole,
        HiddenRole,
        SortStateRole, // 0 unsorted, 1 ascending, 2 descending
        FilterTextRole,
    };
    Q_ENUM(Role)

    explicit ResultColumnModel(QObject *parent = nullptr);

    ResultProxyModel *proxy() const { return m_proxy; }
    void setProxy(ResultProxyModel *proxy);

    int columnTotal() const { return static_cast<int>(m_x.size()); }
    int frozenCount() const { return m_frozen; }
    int hiddenCount() const;
    qreal frozenWidth() const { return m_frozenWidth; }
    qreal scrollingWidth() const { return m_scrollingWidth; }

    Q_INVOKABLE QString title(int column) const;
    Q_INVOKABLE bool isFrozen(int column) const { return column >= 0 && column < m_frozen; }
    // A frozen column joins the end of the frozen block; an unfrozen one leads the rest.
    Q_INVOKABLE void setFrozen(int column, bool frozen);
    // Moves a column within its block (frozen or scrolling); returns false when nothing moved.
    Q_INVOKABLE bool moveColumn(int from, int to);
    Q_INVOKABLE bool isHidden(int column) const;
    // Refuses (returns false) to hide the last visible column.
    Q_INVOKABLE bool setHidden(int column, bool hidden);
    Q_INVOKABLE void showAll();
    // The width set for a column, hidden or not; 0 until one is set.
    Q_INVOKABLE qreal width(int column) const;
    Q_INVOKABLE void setWidth(int column, qreal width);
    // Every column's width at once (by column, as many as given): the views lay their
    // columns out once, not once a column, after the current event.
    Q_INVOKABLE void setWidths(const QList<qreal> &widths);
    // As drawn: 0 for a hidden column.
    Q_INVOKABLE qreal shownWidth(int column) const;
    Q_INVOKABLE qreal columnX(int column) const;
    // The shown column of a block that covers `x` (block coordinates), or -1.
    Q_INVOKABLE int columnAt(qreal x, bool frozenBlock) const;
    // The widest cell text of a column in `font`, measured on a sample of the shown rows.
    Q_INVOKABLE qreal sampledTextWidth(int column, const QFont &font) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void proxyChanged();
    void countChanged();
    // Any change of a width, of hiding or of freezing: the views lay their columns out again.
    void geometryChanged();

private:
    int sourceColumn(int column) const;
    void resetState();
    void relayout();
    void geometryLater();
    // Sets one column's width; false when it is no column, no width, or the width it has.
    bool storeWidth(int column, qreal width);
    void rolesChanged(const QList<int> &roles);

    QPointer<ResultProxyModel> m_proxy;
    std::vector<QMetaObject::Connection> m_connections;
    bool m_geometryPending = false;
    std::vector<qreal> m_widths; // by source column
    std::vector<char> m_hidden;  // by source column
    std::vector<qreal> m_x;      // by column of the proxy
    int m_frozen = 0;
    qreal m_frozenWidth = 0;
    qreal m_scrollingWidth = 0;
};

} // namespace tabulo
