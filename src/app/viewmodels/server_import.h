#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

namespace tabulo {

class ServerStore;

// Import from ~/.ssh/config: its concrete hosts, read off the GUI thread, offered to be added
// to the server store; those the store already reaches are marked and never added twice.
class ServerImport : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // Maps with alias, hostName, user, port, identityFile, jumpHost (an alias, from ProxyJump)
    // and present (already a record), once
    // load() has read the file.
    Q_PROPERTY(QVariantList hosts READ hosts NOTIFY changed)
    Q_PROPERTY(QStringList notes READ notes NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)

public:
    // Adds to the application's server store.
    explicit ServerImport(QObject *parent = nullptr);
    ServerImport(ServerStore *store, QObject *parent = nullptr);
    ~ServerImport() override;

    QVariantList hosts() const { return m_hosts; }
    QStringList notes() const { return m_notes; }
    bool loading() const { return m_loading; }

    // Reads ~/.ssh/config afresh; a read in progress is not started twice.
    Q_INVOKABLE void load();
    // Adds the chosen rows of hosts, and the jump hosts they go through, as records, passing
    // over those already present; returns how many were added (saved together).
    Q_INVOKABLE int addChosen(const QVariantList &rows);

signals:
    void changed();

private:
    QCoro::Task<> _load();
    void markPresent();

    QPointer<ServerStore> m_store;
    QVariantList m_hosts;
    QStringList m_notes;
    bool m_loading = false;
};

} // namespace tabulo
