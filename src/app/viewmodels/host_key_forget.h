#pragma once

#include "services/ssh_config.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

namespace tabulo {

class ServerStore;

// Forgetting a server's host key, which is how a key that changed for a known reason is
// accepted: prepare() shows the known key and asks the server for the one it presents, and
// forget() records exactly that key, after the user has seen both.
class HostKeyForget : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // Filled by prepare(): the row, and the known and presented fingerprints.
    Q_PROPERTY(int row READ row NOTIFY changed)
    Q_PROPERTY(QString known READ known NOTIFY changed)
    Q_PROPERTY(QString presented READ presented NOTIFY changed)
    // Whether the server showed a key that forgetting would record (not a failure to ask it).
    Q_PROPERTY(bool keyPresented READ keyPresented NOTIFY changed)

public:
    // Forgets keys of the application's server store's records.
    explicit HostKeyForget(QObject *parent = nullptr);
    HostKeyForget(ServerStore *store, QObject *parent = nullptr);
    ~HostKeyForget() override;

    int row() const { return m_row; }
    QString known() const { return m_known; }
    QString presented() const { return m_presented; }
    bool keyPresented() const { return !m_presented.isEmpty() && !m_presentedEntry.isEmpty(); }

    // Reads the row's known key and asks the server for the one it presents; changed tells
    // when both are there, for the confirmation.
    Q_INVOKABLE void prepare(int row);
    // After the confirmation: the key prepare() showed for the row becomes the one recorded
    // for its server, in place of the keys recorded before. Does nothing unless that key is
    // in view for that row.
    Q_INVOKABLE void forget(int row);

signals:
    void changed();

private:
    QCoro::Task<> _prepare(SSHConfigPtr record);
    QCoro::Task<> _forget(SSHConfigPtr record, QString fingerprint, QByteArray entry);

    QPointer<ServerStore> m_store;
    int m_row = -1;
    // Counts prepare() calls: only the last one's answers are shown.
    quint64 m_request = 0;
    // The record asked about, to find its row when the answer comes.
    SSHConfigPtr m_record;
    QString m_known;
    QString m_presented;
    QByteArray m_presentedEntry; // the shown key as it is recorded
};

} // namespace tabulo
