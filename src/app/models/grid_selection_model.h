#pragma once

#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tabulo {

class ResultColumnModel;

// The cell selection of the result grid: one QItemSelectionModel over the proxy that both
// of the grid's table views (frozen and scrolling) share, so that each cell learns from it
// whether it is selected or current. The additions are the moves a spreadsheet makes —
// stretching the last range from its anchor, adding a range beside the others, widening a
// range to whole rows or columns — and copying the selection as text.
class GridSelectionModel : public QItemSelectionModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("app/models/result_column_model.h")
    // Hidden columns are skipped when copying.
    Q_PROPERTY(tabulo::ResultColumnModel *columns READ columns WRITE setColumns NOTIFY columnsChanged)
    Q_PROPERTY(int currentRow READ currentRow NOTIFY currentCellChanged)
    Q_PROPERTY(int currentColumn READ currentColumn NOTIFY currentCellChanged)

public:
    explicit GridSelectionModel(QObject *parent = nullptr);

    ResultColumnModel *columns() const { return m_columns; }
    void setColumns(ResultColumnModel *columns);
    int currentRow() const { return m_currentRow; }
    int currentColumn() const { return m_currentColumn; }

    // Makes (row, column) current. `extend` stretches the last range from the anchor to it;
    // `add` starts another range beside the ones there are; otherwise the cell alone is
    // selected and becomes the anchor.
    Q_INVOKABLE void selectCell(int row, int column, bool extend = false, bool add = false);
    Q_INVOKABLE void selectAllCells();
    // Widens the last range to whole columns (top to bottom) or to whole rows.
    Q_INVOKABLE void selectWhole(bool columns);
    Q_INVOKABLE bool isCellSelected(int row, int column) const;
    // The selected ranges as rects in cells (x = column, y = row).
    Q_INVOKABLE QVariantList selectedRanges() const;

    Q_INVOKABLE QString selectedText() const;
    // Puts selectedText() on the clipboard; returns false when nothing was selected.
    Q_INVOKABLE bool copy() const;

public slots:
    // Clears the selection and the current cell; the current row and column are
    // properties, so unlike QItemSelectionModel's this says they changed.
    void reset() override;

signals:
    void columnsChanged();
    void currentCellChanged();

private:
    void checkCurrent();
    void selectLast(const QModelIndex &topLeft, const QModelIndex &bottomRight, SelectionFlags command);

    QPointer<ResultColumnModel> m_columns;
    QPersistentModelIndex m_anchor;
    // The range made last, which Shift stretches and Ctrl+Space widens; its corners follow
    // their cells like every other range of the selection.
    QItemSelectionRange m_last;
    std::vector<QMetaObject::Connection> m_modelConnections;
    int m_currentRow = -1; // as last announced
    int m_currentColumn = -1;
};

} // namespace tabulo
