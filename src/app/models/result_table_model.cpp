/*
 * Holds a result in m_rows and lays three overlays over it, all addressed by row * columns +
 * column: the user's edits, the cells the last refresh changed, and marks set from outside.
 * setRows() decides how new rows arrive: as a plain swap when nothing differs, as a layout change
 * through refreshRows(), or as a reset. Reads of cell text pass through cellText(), which prefers
 * an edit to the result; data() then puts the derived views and the shortening on top for display.
 * Because the overlays are addressed by position, they have to be cleared or rebuilt whenever rows
 * move.
 */
#include "app/models/result_table_model.h"

#include "app/models/delta_columns.h"

#include "core/parser_factory.h"
#include "core/utf8_stream.h"

#include <exception>

namespace tabulo {

ResultTableModel::ResultTableModel(QObject *parent)
    : QAbstractTableModel(parent), m_deltas(new DeltaColumns(this))
{
    // A new choice changes what every cell shows, not the rows.
    const auto redraw = [this] {
        // An empty table has no last cell: index(-1, ...) would be invalid, and so would the
        // announced range.
        if (rowTotal() > 0 && columnTotal() > 0)
            emit dataChanged(index(0, 0), index(rowTotal() - 1, columnTotal() - 1),
                             {Qt::DisplayRole, SinceStartRole});
    };
    connect(m_deltas, &DeltaColumns::viewsChanged, this, redraw);
    // New ticks to compare with change the cells only where a column shows a difference or a
    // rate: otherwise a tick that changed nothing would still redraw the whole grid. (Whether
    // a cell changed since the start only changes with the cell, which the refresh announces.)
    connect(m_deltas, &DeltaColumns::baselineChanged, this, [this, redraw] {
        if (m_deltas->anyDerived())
            redraw();
    });
}

void ResultTableModel::setRows(ResultRows rows, bool refresh, std::shared_ptr<const RefreshMatch> match)
{
    if (refresh) {
        // A match made on another thread counts only if it was made from exactly the rows shown
        // now and the rows arriving. If another result came in between, its row numbers would
        // point at the wrong rows, so it is made again here.
        if (!match || !match->before.sharesData(m_rows) || !match->after.sharesData(rows))
            match = std::make_shared<const RefreshMatch>(matchRefresh(m_rows, rows));
        if (match->same) {
            m_rows = std::move(rows);
            // The marks say what the last refresh changed: this one changed nothing.
            clearChanges();
            return;
        }
        // A layout change needs the same titles in the same order, since persistent indexes and
        // cell keys keep their column. Going from or to an empty result has no rows to follow, so
        // it takes the reset below.
        if (!m_rows.empty() && !rows.empty() && rows.keys() == m_rows.keys()) {
            refreshRows(std::move(rows), *match);
            emit resultChanged();
            return;
        }
    }
    beginResetModel();
    m_rows = std::move(rows);
    m_edits.clear();
    m_changed.clear();
    m_marks.clear();
    endResetModel();
    emit resultChanged();
}

void ResultTableModel::refreshRows(ResultRows rows, const RefreshMatch &match)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    const std::size_t oldTotal = m_rows.size(), newTotal = rows.size();
    const std::size_t columns = rows.columnCount();
    // The match compares the old rows as they came; a cell the user edited showed the edit,
    // and the new text is news only where it differs from that.
    std::vector<char> changed = match.changed;
    // Above the limit the edits are not compared, which avoids allocating one byte per cell just
    // for them.
    if (newTotal * columns <= kMarkedCellLimit) {
        for (const auto &[key, text] : m_edits) {
            // A key splits back into row and column by the column count: with 5 columns, key 13 is
            // row 2, column 3. This has to happen while m_rows still holds the old rows. A
            // negative new row means that the edited row is gone, and its edit with it.
            const std::int32_t row = match.newRow(std::size_t(key / m_rows.columnCount()));
            if (row < 0)
                continue;
            const std::size_t column = std::size_t(key % m_rows.columnCount());
            const bool differs = rows.cell(std::size_t(row), column) != text;
            // No array yet means that no cell is marked, so one is made only for a cell that does
            // differ.
            if (changed.empty() && !differs)
                continue;
            if (changed.empty())
                changed.assign(newTotal * columns, 0);
            changed[std::size_t(row) * columns + column] = differs ? 1 : 0;
        }
    }

    // Taken after the signal above, because a proxy such as RowGroupingModel creates persistent
    // indexes on this model while it handles that signal, and those must be moved too.
    const QModelIndexList before = persistentIndexList();
    // The swap comes before the loop below because index() checks its row against the current
    // rows; oldTotal was kept for checking the old ones.
    m_rows = std::move(rows);
    m_edits.clear();
    m_changed = std::move(changed);
    m_marks.clear();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before) {
        const std::int32_t row =
            i.row() >= 0 && std::size_t(i.row()) < oldTotal ? match.newRow(std::size_t(i.row())) : -1;
        after.push_back(row < 0 ? QModelIndex() : index(row, i.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

bool ResultTableModel::isChanged(int row, int column) const
{
    if ((m_changed.empty() && m_marks.empty()) || row < 0 || column < 0 || row >= rowTotal() ||
        column >= columnTotal())
        return false;
    const quint64 key = cellKey(row, column);
    // Either array may be empty while the other is not, so each is checked for size before it is
    // read.
    return (key < m_changed.size() && m_changed[key] != 0) || (key < m_marks.size() && m_marks[key] != 0);
}

void ResultTableModel::setMarks(std::vector<char> marks)
{
    if (marks.empty() && m_marks.empty())
        return;
    m_marks = std::move(marks);
    if (rowTotal() > 0 && columnTotal() > 0)
        emit dataChanged(index(0, 0), index(rowTotal() - 1, columnTotal() - 1), {ChangedRole});
}

// Clears what the refresh marked and leaves the marks of setMarks() alone; a cell carrying both
// still reads as changed.
void ResultTableModel::clearChanges()
{
    if (m_changed.empty())
        return;
    m_changed.clear();
    if (rowTotal() > 0 && columnTotal() > 0)
        emit dataChanged(index(0, 0), index(rowTotal() - 1, columnTotal() - 1), {ChangedRole});
}

QString ResultTableModel::loadText(const QString &commandLine, const QString &outputText, bool refresh)
{
    try {
        // The parser throws before setRows() is entered, which is why unparsable output leaves the
        // current rows in place.
        setRows(ParserFactory::parse(commandLine.toStdString(), outputText.toStdString()), refresh);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

std::string_view ResultTableModel::cellText(int row, int column) const
{
    if (!m_edits.empty()) {
        // The view returned for an edit points into the map's own string. An unordered_map keeps
        // its elements in place when it grows, so edits to other cells do not invalidate it.
        const auto it = m_edits.find(cellKey(row, column));
        if (it != m_edits.end())
            return it->second;
    }
    return m_rows.cell(static_cast<std::size_t>(row), static_cast<std::size_t>(column));
}

bool ResultTableModel::columnSnapshot(int column, ColumnSnapshot &out) const
{
    if (column < 0 || column >= columnTotal())
        return false;
    out.rows = m_rows;
    out.column = static_cast<std::size_t>(column);
    out.order.clear();
    out.edits.clear();
    const quint64 columns = m_rows.columnCount();
    // Edits are picked by column and keyed by row alone: with 4 columns, keys 1, 5 and 9 become
    // rows 0, 1 and 2 of column 1. `out` may come from an earlier call, hence the clearing above.
    for (const auto &[key, text] : m_edits)
        if (static_cast<int>(key % columns) == column)
            out.edits.emplace(static_cast<std::uint32_t>(key / columns), text);
    return true;
}

int ResultTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowTotal();
}

int ResultTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal();
}

QVariant ResultTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == ChangedRole)
        return isChanged(index.row(), index.column());
    if (role == SinceStartRole)
        return m_deltas->changedSinceStart(m_rows, index.row(), index.column());
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // The editor and the copies take the cell's own text; the grid shows the chosen view.
    if (role == Qt::DisplayRole) {
        if (auto derived = m_deltas->derivedText(m_rows, index.row(), index.column()))
            return *derived;
    }
    const std::string_view text = cellText(index.row(), index.column());
    if (role == Qt::DisplayRole && text.size() > kShownCellBytes) {
        const std::string_view shown = shownPart(text);
        return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())) + QChar(0x2026);
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string_view ResultTableModel::shownPart(std::string_view text)
{
    if (text.size() <= kShownCellBytes)
        return text;
    const std::string_view start = text.substr(0, kShownCellBytes);
    // The cut may fall inside a character. If a three-byte character starts at offset 4095, only
    // its first byte fits into the 4096, and the result is 4095 bytes long.
    return start.substr(0, utf8::completeLength(start));
}

bool ResultTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    std::string text = value.toString().toStdString();
    if (text == cellText(index.row(), index.column()))
        return true;
    const quint64 key = cellKey(index.row(), index.column());
    // Typing the result's own text back removes the edit, so m_edits holds only cells that differ
    // from the result.
    if (text == m_rows.cell(static_cast<std::size_t>(index.row()), static_cast<std::size_t>(index.column())))
        m_edits.erase(key);
    else
        m_edits[key] = std::move(text);
    if (!m_changed.empty())
        m_changed[key] = 0; // the user's own change is no news
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Row headers count from 1, while sections count from 0.
    if (orientation == Qt::Vertical)
        return section >= 0 && section < rowTotal() ? QVariant(section + 1) : QVariant();
    if (section < 0 || section >= columnTotal())
        return {};
    const std::string_view key = keyText(section);
    const std::string_view shown = shownPart(key);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())) +
           (shown.size() < key.size() ? QString(QChar(0x2026)) : QString());
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> ResultTableModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractTableModel::roleNames();
    names.insert(ChangedRole, "changed");
    names.insert(SinceStartRole, "changedSinceStart");
    return names;
}

} // namespace tabulo
