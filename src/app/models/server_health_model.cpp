#include "app/models/server_health_model.h"

namespace tabulo {

ServerHealthModel::ServerHealthModel(QObject *parent) : QAbstractListModel(parent) {}

void ServerHealthModel::setServers(std::vector<ServerHealth> servers)
{
    const int before = count();
    beginResetModel();
    m_servers = std::move(servers);
    m_rows.clear();
    for (const ServerState state : {ServerState::Answered, ServerState::Empty, ServerState::Stale,
                                    ServerState::Failed, ServerState::Stopped}) {
        Row row{state, {}};
        for (const ServerHealth &server : m_servers) {
            if (server.state != state)
                continue;
            row.servers.append(
                state == ServerState::Failed || state == ServerState::Stale
                    ? QStringLiteral("%1 (%2)").arg(server.label,
                                                    server.retry.isEmpty()
                                                        ? server.reason
                                                        : server.reason + QStringLiteral(", ") + server.retry)
                    : server.label);
        }
        if (!row.servers.isEmpty())
            m_rows.push_back(std::move(row));
    }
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
