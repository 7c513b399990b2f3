#pragma once

#include "services/tick_store.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tabulo {

// The recorded watch sessions, newest first, for the sessions screen: read and deleted on the
// storage thread. A session that cannot be read is listed with its problem, so that it can
// still be deleted.
class WatchSessionModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role
    {
        CommandRole = Qt::UserRole + 1,
        ServersRole,
        StartedRole, // "2024-03-05 14:07"
        TicksRole,
        SizeRole, // "1.2 MB"
        ProblemRole,
        PathRole,
    };
    Q_ENUM(Role)

    explicit WatchSessionModel(QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    int count() const { return int(m_sessions.size()); }
    // Reads the list again; `directory` empty means the data folder's.
    Q_INVOKABLE void reload();
    // Deletes the session file of that row, then reads the list again.
    Q_INVOKABLE void remove(int row);
    void setDirectory(const QString &directory) { m_directory = directory; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void loadingChanged();
    void countChanged();
    // After each reload, also a failed one.
    void loaded();

private:
    QCoro::Task<> read(QString removing);
    std::vector<SessionInfo> m_sessions;
    QString m_directory;
    bool m_loading = false;
};

} // namespace tabulo
