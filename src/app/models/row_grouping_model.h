#pragma once

#include "app/models/cell_text_source.h"
#include "app/models/result_table_model.h"

#include <QAbstractProxyModel>
#include <QPersistentModelIndex>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

namespace tabulo {

// The merged rows of a run on several servers as the grid shows them when the user asks
// which servers differ: folded ("Group identical": one row per distinct answer, its servers'
// set and their number), and with the rows and cells that differ from a reference server
// marked ("Show differences", as ResultTableModel::ChangedRole). Any table whose first
// column is titled "Server" can be folded; any other passes through untouched.
//
// Unfolded, the proxy passes its source's rows and cells through and only adds the marks.
// Folded, it shows a table of its own, built from the source's rows (the result's own texts
// for a ResultTableModel, the shown texts of any other model) and refreshed with them, so a
// folded view keeps its sort and filters from tick to tick; a folded row maps to the first
// source row it stands for, and the Count column to none. Edits of folded cells stay in the
// folded table. Folding or unfolding changes the columns: that is a reset.
class RowGroupingModel : public QAbstractProxyModel, public CellTextSource
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool grouped READ grouped WRITE setGrouped NOTIFY groupedChanged)
    // The label of the reference server, as the merged table's first column has it; empty:
    // no differences are shown.
    Q_PROPERTY(QString reference READ reference WRITE setReference NOTIFY referenceChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    // Rows of this model that differ from the reference.
    Q_PROPERTY(int differing READ differing NOTIFY differingChanged)
    // The source holds rows of several servers (its first column is "Server").
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    explicit RowGroupingModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *model) override;

    bool grouped() const { return m_grouped; }
    void setGrouped(bool grouped);
    QString reference() const { return m_reference; }
    void setReference(const QString &reference);
    bool active() const { return m_grouped || !m_reference.isEmpty(); }
    int differing() const { return m_differing; }
    bool available() const { return m_available; }
    // Whether the rows shown are the folded table's.
    bool folding() const { return m_folding; }
    // The folded rows while folding, else none.
    ResultRows foldedRows() const { return m_folding ? m_folded->resultRows() : ResultRows(); }
    // The table that holds the texts shown: the folded one, or the source when it is one.
    const ResultTableModel *shownTable() const;

    // A server of this model's row `row` (its first one when the row folds several): what a
    // click on "Show differences" takes as the reference.
    Q_INVOKABLE QString serverOfViewRow(int row) const;
    // The same for a row of the source.
    Q_INVOKABLE QString serverOfSourceRow(int row) const;

    bool hasCellText() const override;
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
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // Through data(): the default reads the mapped source cell, not the folded one.
    QMap<int, QVariant> itemData(const QModelIndex &index) const override
    {
        return QAbstractItemModel::itemData(index);
    }
    QModelIndex buddy(const QModelIndex &index) const override { return index; }
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void groupedChanged();
    void referenceChanged();
    void activeChanged();
    void differingChanged();
    void availableChanged();

private:
    void connectSource();
    void connectFolded();
    void beginSourceReset();
    void endSourceReset();
    void beginSourceLayoutChange();
    void endSourceLayoutChange();
    // Starts the layout change of a model whose cells this one shows at the same places
    // (the source unfolded, the folded table folded), and ends it.
    void beginMirroredLayoutChange(const QAbstractItemModel *model);
    void endMirroredLayoutChange();
    // The source's rows: its result for a ResultTableModel, else its texts.
    ResultRows sourceRows() const;
    // Works out what is shown from the source as it is now (inside a reset, or as a refresh
    // of the folded table).
    void rebuild(bool refresh);
    // Sets the marks of differences from the reference anew, and announces them.
    void updateMarks();
    void setAvailable(bool available);
    int foldedRowOf(int sourceRow) const;
    bool sourceAvailable() const;
    // The text of a source cell as the result has it (not as edited).
    std::string sourceText(int row, int column) const;

    std::vector<QMetaObject::Connection> m_connections;
    ResultTableModel *m_folded; // the folded rows, with their edits and marks
    bool m_grouped = false;
    bool m_available = false;
    bool m_folding = false;
    QString m_reference;
    int m_differing = 0;
    int m_resetDepth = 0;
    bool m_foldedResetting = false; // the folded table's reset is this model's
    bool m_layoutChanging = false;
    QModelIndexList m_layoutBefore;
    std::vector<QPersistentModelIndex> m_layoutCells;
    int m_columns = 0; // unfolded: the source's columns, as of the last reset or layout change
    // For each folded row, the source rows it stands for; empty when the rows were too many
    // to fold and the folded table holds the source's rows as they are.
    std::vector<std::vector<std::uint32_t>> m_members;
    mutable std::vector<std::int32_t> m_foldedOf; // source row -> folded row, built on demand
    std::vector<char> m_marks;                    // unfolded: by row * columns + column
};

} // namespace tabulo
