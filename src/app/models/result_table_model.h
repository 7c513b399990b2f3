#pragma once

#include "core/result_row.h"

#include <QAbstractTableModel>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace tabulo {

// The rows of the last result as a table: one column per key, one row per ResultRow.
// Cells can be edited; an edit lives only in this model, on top of the result, and is
// dropped with the next result.
class ResultTableModel : public QAbstractTableModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int rows READ rowTotal NOTIFY resultChanged)
    Q_PROPERTY(int columns READ columnTotal NOTIFY resultChanged)

public:
    explicit ResultTableModel(QObject *parent = nullptr);

    // Replaces the whole result; every edit is dropped.
    void setRows(ResultRows rows);
    const ResultRows &resultRows() const { return m_rows; }

    // Parses `outputText` as the output of `commandLine` and shows the rows. Returns the
    // parser's error text (and keeps the current rows) when the output cannot be parsed,
    // or the empty text.
    Q_INVOKABLE QString loadText(const QString &commandLine, const QString &outputText);

    int rowTotal() const { return static_cast<int>(m_rows.size()); }
    int columnTotal() const { return static_cast<int>(m_rows.columnCount()); }

    // The UTF-8 text a cell shows: the edited text where the user edited it. The view
    // stays valid until the cell is edited again or the result is replaced.
    std::string_view cellText(int row, int column) const;
    std::string_view keyText(int column) const { return m_rows.keys()[static_cast<std::size_t>(column)]; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void resultChanged();

private:
    quint64 cellKey(int row, int column) const
    {
        return static_cast<quint64>(row) * m_rows.columnCount() + static_cast<quint64>(column);
    }

    ResultRows m_rows;
    std::unordered_map<quint64, std::string> m_edits;
};

} // namespace tabulo
