/*
 * Groups servers by state into list rows, leaving out states that no server has. setServers()
 * builds the new rows beside the shown ones and swaps them in within a model reset, but only if
 * they differ. The view then reads them through data() under the role names given here.
 */
#include "app/models/server_health_model.h"

namespace tabulo {

ServerHealthModel::ServerHealthModel(QObject *parent) : QAbstractListModel(parent) {}

void ServerHealthModel::setServers(std::vector<ServerHealth> servers)
{
    std::vector<Row> rows;
    // The order of this list is the order of the rows; within a row, servers keep their input
    // order.
    for (const ServerState state : {ServerState::Answered, ServerState::Empty, ServerState::Stale,
                                    ServerState::Failed, ServerState::Stopped}) {
        Row row{state, {}};
        for (const ServerHealth &server : servers) {
            if (server.state != state)
                continue;
            // Label "a" with reason "timeout" and retry "5 s" gives "a (timeout, 5 s)"; without a
            // retry, "a (timeout)".
            row.servers.append(
                state == ServerState::Failed || state == ServerState::Stale
                    ? QStringLiteral("%1 (%2)").arg(server.label,
                                                    server.retry.isEmpty()
                                                        ? server.reason
                                                        : server.reason + QStringLiteral(", ") + server.retry)
                    : server.label);
        }
        if (!row.servers.isEmpty())
            rows.push_back(std::move(row));
    }
    // Stored before the early return, since servers can differ in details that no row shows. The
    // loop above must be done reading them before the move.
    m_servers = std::move(servers);
    // A watch tick that changes no server's state leaves the strip alone: no frame for it.
    if (rows == m_rows)
        return;
    // Taken before the swap, so that countChanged is emitted only when the number really changed.
    const int before = count();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (before != count())
        emit countChanged();
}

int ServerHealthModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ServerHealthModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, foreign and out-of-range indexes before the row is used as a subscript.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case StateRole:
        return stateName(row.state);
    case CountRole:
        return int(row.servers.size());
    case ServersRole:
        return row.servers;
    case Qt::DisplayRole:
    case TextRole:
        return QStringLiteral("%1 %2").arg(row.servers.size()).arg(stateName(row.state));
    default:
        return {};
    }
}

QHash<int, QByteArray> ServerHealthModel::roleNames() const
{
    return {{StateRole, "health"}, {CountRole, "count"}, {ServersRole, "servers"}, {TextRole, "summary"}};
}

} // namespace tabulo
