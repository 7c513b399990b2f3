#include "app/viewmodels/server_import.h"

#include "app/models/server_store.h"
#include "services/file_utils.h"
#include "services/ssh_client_config.h"
#include "services/storage_thread.h"

#include <QVariantMap>

#include <exception>

#include <pwd.h>
#include <unistd.h>

namespace tabulo {

namespace {

QString localUser()
{
    if (const passwd *entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

const QString kAlias = QStringLiteral("alias");
const QString kHostName = QStringLiteral("hostName");
const QString kUser = QStringLiteral("user");
const QString kPort = QStringLiteral("port");
const QString kIdentityFile = QStringLiteral("identityFile");
const QString kPresent = QStringLiteral("present");

} // namespace

ServerImport::ServerImport(QObject *parent) : ServerImport(ServerStore::instance(), parent) {}

ServerImport::ServerImport(ServerStore *store, QObject *parent) : QObject(parent), m_store(store)
{
    // The marks follow the store, whoever changes it.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(store, signal, this, &ServerImport::markPresent);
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
        read.notes.append(QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    m_hosts.clear();
    for (const SshHostEntry &host : read.hosts)
        m_hosts.append(QVariantMap{{kAlias, host.alias},
                                   {kHostName, host.hostName},
                                   {kUser, host.user},
                                   {kPort, host.port},
                                   {kIdentityFile, host.identityFile},
                                   {kPresent, false}});
    m_notes = read.notes;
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
    QList<SSHConfigPtr> added;
    for (const QVariant &row : rows) {
        const int at = row.toInt();
        if (at < 0 || at >= m_hosts.size())
            continue;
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
        // Without an IdentityFile, ssh itself would offer the agent's keys.
        const QString keyFile = host.value(kIdentityFile).toString();
        added.append(std::make_shared<const SSHConfig>(
            host.value(kAlias).toString(), hostName, user, QString(), port,
            keyFile.isEmpty() ? SSHConfig::Auth::Agent : SSHConfig::Auth::Key, keyFile));
    }
    m_store->append(added);
    return int(added.size());
}

} // namespace tabulo
