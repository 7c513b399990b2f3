#pragma once

#include "app/models/cell_text_source.h"
#include "core/refresh_match.h"
#include "core/result_row.h"

#include <QAbstractTableModel>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tabulo {

class DeltaColumns;

// The rows of the last result as a table: one column per key, one row per ResultRow.
// Cells can be edited; an edit lives only in this model, on top of the result, and is
// dropped with the next result.
//
// A refresh (the same command run again with the same columns, as watch mode does) is not
// a new result for the views: the model announces a layout change instead of a reset, so
// that sort, filters, column state, scrolling and selection stay, and persistent indexes
// follow their rows by identity: the text of the row's identity column,
// the one its parser declares (ResultRows::identityColumn). Cells whose text
// differs from their row's previous text are marked changed until the next refresh: a
// static mark costs no frames of its own (a fading one drew dozens per tick), and it says
// what the last refresh changed for as long as its result is on screen.
class ResultTableModel : public QAbstractTableModel, public CellTextSource
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int rows READ rowTotal NOTIFY resultChanged)
    Q_PROPERTY(int columns READ columnTotal NOTIFY resultChanged)
    // What numeric columns show in a watch (a value, or how it moved), and the cells changed
    // since the watch's first tick.
    Q_PROPERTY(tabulo::DeltaColumns *deltas READ deltas CONSTANT)

public:
    enum Role
    {
        ChangedRole = Qt::UserRole + 1,
        SinceStartRole, // the text differs from the watch's first tick's
    };
    Q_ENUM(Role)

    explicit ResultTableModel(QObject *parent = nullptr);

    // Replaces the whole result; every edit is dropped. With `refresh` and the same column
    // titles as now, the rows are replaced as a refresh (see above); otherwise the views
    // start fresh. `match`, made off this thread for the rows shown now and `rows`, spares
    // this thread the matching of a large refresh; without it (or for other rows) it is made
    // here.
    void setRows(ResultRows rows, bool refresh = false, std::shared_ptr<const RefreshMatch> match = {});
    bool isChanged(int row, int column) const;
    // Cells marked as changed until the next result, by row * columns + column (a view that
    // shows how rows differ from a reference); an empty vector unmarks them.
    void setMarks(std::vector<char> marks);
    const ResultRows &resultRows() const { return m_rows; }
    DeltaColumns *deltas() const { return m_deltas; }

    // Parses `outputText` as the output of `commandLine` and shows the rows. Returns the
    // parser's error text (and keeps the current rows) when the output cannot be parsed,
    // or the empty text. `refresh` as for setRows().
    Q_INVOKABLE QString loadText(const QString &commandLine, const QString &outputText, bool refresh = false);

    int rowTotal() const { return static_cast<int>(m_rows.size()); }
    int columnTotal() const { return static_cast<int>(m_rows.columnCount()); }

    // The UTF-8 text a cell shows: the edited text where the user edited it. The view
    // stays valid until the cell is edited again or the result is replaced.
    std::string_view cellText(int row, int column) const final;
    // The most of a cell's text the grid lays out (a column is at most a screen wide): a cell
    // of a 50 MB line is shown by its start and "…"; editing, copies and exports take it whole.
    static constexpr std::size_t kShownCellBytes = 4096;
    // The start of `text` that the grid lays out: at most kShownCellBytes, in whole characters.
    static std::string_view shownPart(std::string_view text);
    // The user's edits, by row * columnTotal() + column.
    const std::unordered_map<quint64, std::string> &editedCells() const { return m_edits; }
    std::string_view keyText(int column) const { return m_rows.keys()[static_cast<std::size_t>(column)]; }
    std::string_view titleText(int column) const final { return keyText(column); }
    bool columnSnapshot(int column, ColumnSnapshot &out) const final;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    void clearChanges();

signals:
    void resultChanged();

private:
    quint64 cellKey(int row, int column) const
    {
        return static_cast<quint64>(row) * m_rows.columnCount() + static_cast<quint64>(column);
    }

    void refreshRows(ResultRows rows, const RefreshMatch &match);

    ResultRows m_rows;
    std::unordered_map<quint64, std::string> m_edits;
    std::vector<char> m_changed; // by cellKey(); empty when nothing is marked
    std::vector<char> m_marks;   // setMarks(), the same way
    DeltaColumns *m_deltas;
};

} // namespace tabulo
