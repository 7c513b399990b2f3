#pragma once

#include "app/models/result_table_model.h"
#include "core/group_rows.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

namespace tabulo {

// The merged rows of a run on several servers as the grid shows them when the user asks
// which servers differ: folded ("Group identical": one row per distinct answer, its servers'
// set and their number), and with the rows and cells that differ from a reference server
// marked ("Show differences"). It follows its source, the view model's table, and fills a
// table of its own, `view`, which the grid shows while `active`; sort, filters, export and
// Copy work on it as on any result. Nothing is written back to the source.
class RowGroupingModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tabulo::ResultTableModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool grouped READ grouped WRITE setGrouped NOTIFY groupedChanged)
    // The label of the reference server, as the merged table's first column has it; empty:
    // no differences are shown.
    Q_PROPERTY(QString reference READ reference WRITE setReference NOTIFY referenceChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(tabulo::ResultTableModel *view READ view CONSTANT)
    // Rows of the view that differ from the reference.
    Q_PROPERTY(int differing READ differing NOTIFY viewChanged)
    // The source holds rows of several servers (its first column is "Server").
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    explicit RowGroupingModel(QObject *parent = nullptr);

    ResultTableModel *source() const { return m_source; }
    void setSource(ResultTableModel *source);
    bool grouped() const { return m_grouped; }
    void setGrouped(bool grouped);
    QString reference() const { return m_reference; }
    void setReference(const QString &reference);
    bool active() const { return m_grouped || !m_reference.isEmpty(); }
    ResultTableModel *view() const { return m_view; }
    int differing() const { return m_differing; }
    bool available() const { return m_available; }

    // A server of the view's row `row` (its first one when the row folds several): what a
    // click on "Show differences" takes as the reference.
    Q_INVOKABLE QString serverOfViewRow(int row) const;
    // The same for a row of the source.
    Q_INVOKABLE QString serverOfSourceRow(int row) const;

signals:
    void sourceChanged();
    void groupedChanged();
    void referenceChanged();
    void activeChanged();
    void viewChanged();
    void availableChanged();

private:
    void rebuild(bool refresh);

    QPointer<ResultTableModel> m_source;
    QMetaObject::Connection m_connection;
    ResultTableModel *m_view;
    bool m_grouped = false;
    bool m_available = false;
    QString m_reference;
    int m_differing = 0;
    // For each row of the view when grouped, the source rows it stands for.
    std::vector<std::vector<std::uint32_t>> m_members;
};

} // namespace tabulo
