/*
 * Offers the hosts of the user's SSH client configuration and turns the chosen ones into server
 * records. load() reads the file on the storage thread and fills m_hosts with one map per host,
 * whose position is the row number that addChosen() takes. markPresent() keeps each map's mark in
 * step with the store, after a load and on each change of the store. A server counts as the same
 * when user, host name and port agree, whatever it is called.
 */
#include "app/viewmodels/server_import.h"

#include "app/models/server_store.h"
#include "services/file_utils.h"
#include "services/ssh_client_config.h"
#include "services/storage_thread.h"

#include <QHash>
#include <QVariantMap>

#include <exception>

#include <pwd.h>
#include <unistd.h>

namespace tabulo {

namespace {

QString localUser()
{
    // The account entry of the real user id comes first; the environment variable serves only when
    // there is none.
    if (const passwd *entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

// Keys of the host maps: _load() writes them, markPresent() and addChosen() read them back, so the
// spelling must be shared.
const QString kAlias = QStringLiteral("alias");
const QString kHostName = QStringLiteral("hostName");
const QString kUser = QStringLiteral("user");
const QString kPort = QStringLiteral("port");
const QString kIdentityFile = QStringLiteral("identityFile");
const QString kPresent = QStringLiteral("present");
const QString kJumpHost = QStringLiteral("jumpHost");

} // namespace

ServerImport::ServerImport(QObject *parent) : ServerImport(ServerStore::instance(), parent) {}

ServerImport::ServerImport(ServerStore *store, QObject *parent) : QObject(parent), m_store(store)
{
    // The marks follow the store, whoever changes it.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(store, signal, this, &ServerImport::markPresent);
    // These two signals have other parameter lists than the row signals, so they cannot join the
    // loop's list.
    connect(store, &QAbstractItemModel::dataChanged, this, &ServerImport::markPresent);
    connect(store, &QAbstractItemModel::modelReset, this, &ServerImport::markPresent);
}

ServerImport::~ServerImport() = default;

void ServerImport::load()
{
    if (!m_loading)
        _load();
}

QCoro::Task<> ServerImport::_load()
{
    QPointer<ServerImport> self(this);
    m_loading = true;
    emit changed();
    SshClientConfig read;
    try {
        const QString home = FileUtils::home();
        auto task = StorageThread::run([home, user = localUser()] {
            return readSshClientConfig(home + QStringLiteral("/.ssh/config"), home, user);
        });
        read = co_await std::move(task);
    } catch (const std::exception &e) {
        // A failure, also one of finding the home folder, leaves the list without hosts and its
        // message among the notes.
        read.notes.append(QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    // The previous list stays in place until the new one has been read.
    m_hosts.clear();
    for (const SshHostEntry &host : read.hosts)
        m_hosts.append(QVariantMap{{kAlias, host.alias},
                                   {kHostName, host.hostName},
                                   {kUser, host.user},
                                   {kPort, host.port},
                                   {kIdentityFile, host.identityFile},
                                   {kJumpHost, host.jumpHost},
                                   {kPresent, false}});
    m_notes = read.notes;
    // Reset before the signals below, so that listeners find the loading finished. The last signal
    // is needed even when markPresent() sent one or found nothing to mark, since hosts and notes
    // are new.
    m_loading = false;
    markPresent();
    emit changed();
}

void ServerImport::markPresent()
{
    if (!m_store)
        return;
    bool marked = false;
    for (QVariant &item : m_hosts) {
        // toMap() gives a copy, so a changed map has to be put back into the list.
        QVariantMap host = item.toMap();
        const bool present = m_store->contains(host.value(kUser).toString(), host.value(kHostName).toString(),
                                               host.value(kPort).toLongLong());
        if (host.value(kPresent).toBool() != present) {
            host.insert(kPresent, present);
            item = host;
            marked = true;
        }
    }
    if (marked)
        emit changed();
}

int ServerImport::addChosen(const QVariantList &rows)
{
    if (!m_store)
        return 0;
    // A chosen host's jump hosts come along: without them it could not be reached.
    QHash<QString, int> rowOfAlias;
    for (int at = 0; at < m_hosts.size(); ++at)
        rowOfAlias.insert(m_hosts.at(at).toMap().value(kAlias).toString(), at);
    QList<int> wanted;
    for (const QVariant &row : rows) {
        int at = row.toInt();
        // Walks from a pick along its jump hosts. If row 3 goes through row 1 and row 1 is direct,
        // picking 3 gives 3, 1. Stopping at a row already wanted ends loops as well as chains that
        // share a tail.
        while (at >= 0 && at < m_hosts.size() && !wanted.contains(at)) {
            wanted.append(at);
            const QString jump = m_hosts.at(at).toMap().value(kJumpHost).toString();
            at = jump.isEmpty() ? -1 : rowOfAlias.value(jump, -1);
        }
    }
    // The name each host has in the store: that of a record already reaching its server, or
    // its alias.
    const auto nameOf = [this](const QVariantMap &host) {
        const QString user = host.value(kUser).toString();
        const QString hostName = host.value(kHostName).toString();
        const qint64 port = host.value(kPort).toLongLong();
        // If the store knows the server of alias "gate" as "Office", records going through it must
        // name "Office". A host added in this same call is not in the store yet and gets its
        // alias, the name it is stored under.
        for (const SSHConfigPtr &record : m_store->records())
            if (record->username == user && record->host == hostName && record->port == port)
                return record->name;
        return host.value(kAlias).toString();
    };

    QList<SSHConfigPtr> added;
    for (const int at : std::as_const(wanted)) {
        const QVariantMap host = m_hosts.at(at).toMap();
        const QString user = host.value(kUser).toString();
        const QString hostName = host.value(kHostName).toString();
        const qint64 port = host.value(kPort).toLongLong();
        // Checked against the picks so far too, so that one pick given twice adds one record.
        const auto sameServer = [&](const SSHConfigPtr &record) {
            return record->username == user && record->host == hostName && record->port == port;
        };
        if (m_store->contains(user, hostName, port) || std::any_of(added.begin(), added.end(), sameServer))
            continue;
        const QString jump = host.value(kJumpHost).toString();
        const int jumpRow = jump.isEmpty() ? -1 : rowOfAlias.value(jump, -1);
        // Without an IdentityFile, ssh itself would offer the agent's keys.
        const QString keyFile = host.value(kIdentityFile).toString();
        added.append(std::make_shared<const SSHConfig>(
            host.value(kAlias).toString(), hostName, user, QString(), port,
            keyFile.isEmpty() ? SSHConfig::Auth::Agent : SSHConfig::Auth::Key, keyFile, QString(),
            jumpRow >= 0 ? nameOf(m_hosts.at(jumpRow).toMap()) : QString()));
    }
    // Appended in one go after the loop, so the store's list stays the same while names are looked
    // up. The count includes jump hosts brought along and leaves out servers already stored: one
    // pick through a stored jump host returns 1.
    m_store->append(added);
    return int(added.size());
}

} // namespace tabulo
