#include "app/models/result_table_model.h"

#include "app/models/delta_columns.h"

#include "core/merge_rows.h"
#include "core/parser_factory.h"

#include <exception>

namespace tabulo {

namespace {

// Results at most this large have their changed cells marked: matching every row of a
// refresh costs a hash look-up a row and a comparison a cell.
constexpr std::size_t kMarkedCellLimit = 2'000'000;

// "server\x1fkey" for each row: the server's name and the key column's text.
std::vector<std::string> joinedIdentities(const ResultRows &rows, std::size_t key)
{
    std::vector<std::string> joined;
    joined.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string_view server = rows.cell(r, 0), text = rows.cell(r, key);
        std::string id;
        id.reserve(server.size() + 1 + text.size());
        id.append(server).append(1, '\x1f').append(text);
        joined.push_back(std::move(id));
    }
    return joined;
}

// Whether two results hold the same cells: a refresh that changes nothing changes nothing
// in the view either (no layout change, nothing redrawn).
bool sameCells(const ResultRows &a, const ResultRows &b)
{
    if (a.size() != b.size() || a.keys() != b.keys())
        return false;
    const std::size_t columns = a.columnCount();
    for (std::size_t r = 0; r < a.size(); ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (a.cell(r, c) != b.cell(r, c))
                return false;
        }
    }
    return true;
}

} // namespace

ResultTableModel::ResultTableModel(QObject *parent)
    : QAbstractTableModel(parent), m_deltas(new DeltaColumns(this))
{
    // A new choice changes what every cell shows, not the rows.
    const auto redraw = [this] {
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

void ResultTableModel::setRows(ResultRows rows, bool refresh)
{
    if (refresh && sameCells(rows, m_rows)) {
        m_rows = std::move(rows);
        // The marks say what the last refresh changed: this one changed nothing.
        clearChanges();
        return;
    }
    if (refresh && !m_rows.empty() && !rows.empty() && rows.keys() == m_rows.keys()) {
        refreshRows(std::move(rows));
        emit resultChanged();
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    m_edits.clear();
    m_changed.clear();
    m_marks.clear();
    endResetModel();
    emit resultChanged();
}

void ResultTableModel::refreshRows(ResultRows rows)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    // Old row -> new row by the identity text; the n-th old row with a text matches the
    // n-th new one, so repeated texts (or a column without identity) still pair up in order.
    const int key = static_cast<int>(rows.identityColumn());
    const std::size_t oldTotal = m_rows.size(), newTotal = rows.size();
    // A merged result of several servers leads with their names: a PID or a file system is
    // only unique on its own machine, so the server is part of the identity.
    const bool byServer = key != 0 && rows.keys().front() == kServerColumnTitle;
    std::vector<std::string> oldJoined, newJoined;
    if (byServer) {
        oldJoined = joinedIdentities(m_rows, static_cast<std::size_t>(key));
        newJoined = joinedIdentities(rows, static_cast<std::size_t>(key));
    }
    const auto oldIdentity = [&](std::size_t r) -> std::string_view {
        return byServer ? std::string_view(oldJoined[r]) : m_rows.cell(r, static_cast<std::size_t>(key));
    };
    const auto newIdentity = [&](std::size_t r) -> std::string_view {
        return byServer ? std::string_view(newJoined[r]) : rows.cell(r, static_cast<std::size_t>(key));
    };
    std::unordered_map<std::string_view, std::uint32_t> firstNew;
    firstNew.reserve(newTotal);
    std::vector<std::int32_t> nextNew(newTotal, -1);
    {
        std::unordered_map<std::string_view, std::uint32_t> lastNew;
        lastNew.reserve(newTotal);
        for (std::size_t r = 0; r < newTotal; ++r) {
            const std::string_view text = newIdentity(r);
            const auto [it, added] = lastNew.try_emplace(text, static_cast<std::uint32_t>(r));
            if (added) {
                firstNew.emplace(text, static_cast<std::uint32_t>(r));
            } else {
                nextNew[it->second] = static_cast<std::int32_t>(r);
                it->second = static_cast<std::uint32_t>(r);
            }
        }
    }
    std::vector<std::int32_t> newOfOld(oldTotal, -1);
    std::vector<std::int32_t> oldOfNew(newTotal, -1);
    for (std::size_t r = 0; r < oldTotal; ++r) {
        const auto it = firstNew.find(oldIdentity(r));
        if (it == firstNew.end() || it->second == UINT32_MAX)
            continue;
        const std::uint32_t match = it->second;
        newOfOld[r] = static_cast<std::int32_t>(match);
        oldOfNew[match] = static_cast<std::int32_t>(r);
        it->second = nextNew[match] < 0 ? UINT32_MAX : static_cast<std::uint32_t>(nextNew[match]);
    }

    const std::size_t columns = rows.columnCount();
    std::vector<char> changed;
    if (newTotal * columns <= kMarkedCellLimit) {
        changed.assign(newTotal * columns, 0);
        bool any = false;
        for (std::size_t r = 0; r < newTotal; ++r) {
            const std::int32_t old = oldOfNew[r];
            for (std::size_t c = 0; c < columns; ++c) {
                const bool differs = old < 0 || rows.cell(r, c) != cellText(old, static_cast<int>(c));
                changed[r * columns + c] = differs ? 1 : 0;
                any = any || differs;
            }
        }
        if (!any)
            changed.clear();
    }

    const QModelIndexList before = persistentIndexList();
    m_rows = std::move(rows);
    m_edits.clear();
    m_changed = std::move(changed);
    m_marks.clear();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before) {
        const std::int32_t row = i.row() >= 0 && static_cast<std::size_t>(i.row()) < oldTotal
                                     ? newOfOld[static_cast<std::size_t>(i.row())]
                                     : -1;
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
        setRows(ParserFactory::parse(commandLine.toStdString(), outputText.toStdString()), refresh);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

std::string_view ResultTableModel::cellText(int row, int column) const
{
    if (!m_edits.empty()) {
        const auto it = m_edits.find(cellKey(row, column));
        if (it != m_edits.end())
            return it->second;
    }
    return m_rows.cell(static_cast<std::size_t>(row), static_cast<std::size_t>(column));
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
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
    if (orientation == Qt::Vertical)
        return section >= 0 && section < rowTotal() ? QVariant(section + 1) : QVariant();
    if (section < 0 || section >= columnTotal())
        return {};
    const std::string_view key = keyText(section);
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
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
