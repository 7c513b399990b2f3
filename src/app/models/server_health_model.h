#pragma once

#include "services/server_health.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tabulo {

// The servers of the last run on several servers by how they came out: one row per state
// that some server is in (answered, empty, stale, failed, stopped, in that order), with the count
// and the servers, failed ones with their reason. The strip above the grid shows the rows;
// each opens its list of servers. Empty after a run on one server or here.
class ServerHealthModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by CommandViewModel")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role
    {
        StateRole = Qt::UserRole + 1, // "health": "answered", "empty", "stale", "failed", "stopped"
        CountRole,
        ServersRole, // QStringList: "web1", or "db3 (timed out)" for a failed one
        TextRole,    // "summary": "47 answered"
    };
    Q_ENUM(Role)

    explicit ServerHealthModel(QObject *parent = nullptr);

    void setServers(std::vector<ServerHealth> servers);
    void clear() { setServers({}); }
    const std::vector<ServerHealth> &servers() const { return m_servers; }
    int count() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    struct Row
    {
        ServerState state;
        QStringList servers;
        bool operator==(const Row &) const = default;
    };
    std::vector<ServerHealth> m_servers;
    std::vector<Row> m_rows;
};

} // namespace tabulo
