#include "app/models/command_list_model.h"

#include <QHash>

namespace tabulo {

CommandListModel::CommandListModel(QObject *parent) : QAbstractListModel(parent) {}

void CommandListModel::update(const QStringList &commands, const OrderedStringSet &favorites)
{
    const int before = count();
    // How often each line still occurs in the part of `commands` not yet placed. A history
    // file written by hand may hold a line twice, so this counts rather than marks.
    QHash<QString, int> remaining;
    for (const QString &command : commands)
        ++remaining[command];
    const auto stillWanted = [&remaining](const QString &command) { return remaining.value(command) > 0; };

    // Rows before `row` equal commands before `next`. Each step keeps a row, removes a run
    // of rows that no later line asks for, or inserts the run of lines that comes before
    // the current row; a reordering is thus a removal and an insertion, which the history
    // never does on its own.
    qsizetype row = 0;
    qsizetype next = 0;
    const qsizetype total = commands.size();
    while (next < total) {
        const qsizetype rows = qsizetype(m_rows.size());
        if (row < rows && m_rows[row].command == commands[next]) {
            const bool favorite = favorites.contains(commands[next]);
            if (m_rows[row].favorite != favorite) {
                m_rows[row].favorite = favorite;
                const QModelIndex changed = index(int(row));
                emit dataChanged(changed, changed, {FavoriteRole});
            }
            --remaining[commands[next]];
            ++row;
            ++next;
            continue;
        }
        if (row < rows && !stillWanted(m_rows[row].command)) {
            qsizetype last = row;
            while (last + 1 < rows && !stillWanted(m_rows[last + 1].command))
                ++last;
            beginRemoveRows({}, int(row), int(last));
            m_rows.erase(m_rows.begin() + row, m_rows.begin() + last + 1);
            endRemoveRows();
            continue;
        }
        // The current row (if any) is wanted further on: the lines up to it are new here.
        qsizetype end = next + 1;
        if (row < rows) {
            while (end < total && commands[end] != m_rows[row].command)
                ++end;
        } else {
            end = total;
        }
        std::vector<Row> inserted;
        inserted.reserve(size_t(end - next));
        for (qsizetype k = next; k < end; ++k) {
            inserted.push_back({commands[k], favorites.contains(commands[k])});
            --remaining[commands[k]];
        }
        beginInsertRows({}, int(row), int(row + (end - next) - 1));
        m_rows.insert(m_rows.begin() + row, inserted.begin(), inserted.end());
        endInsertRows();
        row += end - next;
        next = end;
    }
    if (row < qsizetype(m_rows.size())) {
        beginRemoveRows({}, int(row), count() - 1);
        m_rows.erase(m_rows.begin() + row, m_rows.end());
        endRemoveRows();
    }
    if (count() != before)
        emit countChanged();
}

QStringList CommandListModel::commands() const
{
    QStringList out;
    out.reserve(count());
    for (const Row &row : m_rows)
        out.append(row.command);
    return out;
}

int CommandListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant CommandListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case CommandRole:
        return row.command;
    case FavoriteRole:
        return row.favorite;
    default:
        return {};
    }
}

QHash<int, QByteArray> CommandListModel::roleNames() const
{
    return {{CommandRole, "command"}, {FavoriteRole, "favorite"}};
}

} // namespace tabulo
