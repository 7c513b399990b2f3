#include "app/models/server_store.h"

#include "app/viewmodels/notice_queue.h"
#include "services/file_utils.h"
#include "services/ssh_config_store.h"
#include "services/ssh_service.h"
#include "services/storage_thread.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <tuple>

namespace tabulo {

namespace {

QString addressOf(const QString &username, const QString &host, qint64 port)
{
    return username + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port);
}

QString authLabel(SSHConfig::Auth auth)
{
    switch (auth) {
    case SSHConfig::Auth::Agent:
        return ServerStore::tr("SSH agent");
    case SSHConfig::Auth::Key:
        return ServerStore::tr("Key file");
    case SSHConfig::Auth::Password:
        break;
    }
    return ServerStore::tr("Password");
}

} // namespace

ServerStore::ServerStore(QObject *parent) : QAbstractListModel(parent) {}

ServerStore::~ServerStore() = default;

ServerStore *ServerStore::instance()
{
    static auto *store = new ServerStore(nullptr);
    return store;
}

ServerStore *ServerStore::create(QQmlEngine *, QJSEngine *)
{
    auto *store = instance();
    QJSEngine::setObjectOwnership(store, QJSEngine::CppOwnership);
    return store;
}

int ServerStore::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant ServerStore::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SSHConfigPtr &record = m_records.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return record->name;
    case HostRole:
        return record->host;
    case UsernameRole:
        return record->username;
    case PortRole:
        return record->port;
    case SubtitleRole:
        return addressOf(record->username, record->host, record->port);
    case AuthRole:
        return authLabel(record->auth);
    case HostKeyRole:
        return m_hostKeys.value(addressOf(record->username, record->host, record->port));
    case CheckedRole:
        return m_checked.contains(record);
    default:
        return {};
    }
}

QHash<int, QByteArray> ServerStore::roleNames() const
{
    return {{NameRole, "name"},       {HostRole, "host"},         {UsernameRole, "username"},
            {PortRole, "port"},       {SubtitleRole, "subtitle"}, {AuthRole, "authLabel"},
            {HostKeyRole, "hostKey"}, {CheckedRole, "checked"}};
}

bool ServerStore::contains(const QString &username, const QString &host, qint64 port) const
{
    return std::any_of(m_records.begin(), m_records.end(), [&](const SSHConfigPtr &record) {
        return record->username == username && record->host == host && record->port == port;
    });
}

void ServerStore::load()
{
    if (!std::exchange(m_loadStarted, true))
        _load();
}

QCoro::Task<> ServerStore::_load()
{
    QPointer<ServerStore> self(this);
    QList<SSHConfigPtr> stored;
    try {
        stored = co_await SSHConfigStore::loadAll(FileUtils::getSSHConfigFilePath());
    } catch (const std::exception &) {
        // No home directory to find the file in: nothing stored. Saving will say why.
    }
    if (!self)
        co_return;

    // Whatever was added meanwhile goes after the stored records, as if it had been added
    // after loading; saving it earlier would have replaced the stored list.
    if (!stored.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, int(stored.size()) - 1);
        m_records = stored + m_records;
        endInsertRows();
        emit countChanged();
    }
    m_loaded = true;
    emit loadedChanged();
    if (std::exchange(m_checkAtLoad, false))
        checkSelection();
    refreshHostKeys();
    if (std::exchange(m_changedBeforeLoad, false))
        save();
}

void ServerStore::append(const QList<SSHConfigPtr> &records)
{
    if (records.isEmpty())
        return;
    const int first = int(m_records.size());
    beginInsertRows(QModelIndex(), first, first + int(records.size()) - 1);
    m_records.append(records);
    endInsertRows();
    emit countChanged();
    save();
    refreshHostKeys();
}

void ServerStore::replace(int row, SSHConfigPtr record)
{
    if (row < 0 || row >= m_records.size() || !record)
        return;
    const SSHConfigPtr before = std::exchange(m_records[row], std::move(record));
    const qsizetype checked = m_checked.indexOf(before);
    if (checked >= 0)
        m_checked[checked] = m_records[row];
    emit dataChanged(index(row), index(row));
    // The selection may hold this server's record from an earlier reading of the file: the
    // same server, another object.
    bool selected = false;
    for (auto &chosen : m_selection) {
        if (chosen->sameServer(*before)) {
            chosen = m_records[row];
            selected = true;
        }
    }
    if (selected)
        emit selectionChanged(false);
    save();
    refreshHostKeys();
}

void ServerStore::remove(int row)
{
    if (row < 0 || row >= m_records.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    const SSHConfigPtr gone = m_records.takeAt(row);
    endRemoveRows();
    emit countChanged();
    if (m_checked.removeAll(gone) > 0)
        emit checkedChanged();
    if (m_selection.removeIf([&gone](const SSHConfigPtr &chosen) { return chosen->sameServer(*gone); }) > 0) {
        NoticeQueue::instance()->show(
            m_selection.isEmpty() ? tr("Server %1 deleted: no server is selected").arg(gone->name)
                                  : tr("Server %1 deleted: it left the selected servers").arg(gone->name));
        emit selectionChanged(false);
    }
    save();
}

void ServerStore::open()
{
    ++m_openScreens;
    // Every opening starts from the window's selection; a single server is not shown checked.
    if (!m_checked.isEmpty()) {
        m_checked.clear();
        if (!m_records.isEmpty())
            emit dataChanged(index(0), index(int(m_records.size()) - 1), {CheckedRole});
        emit checkedChanged();
    }
    if (m_loaded) {
        checkSelection();
        refreshHostKeys();
    } else {
        m_checkAtLoad = true;
        load();
    }
}

void ServerStore::close()
{
    m_openScreens = std::max(0, m_openScreens - 1);
}

void ServerStore::checkSelection()
{
    if (m_selection.size() < 2)
        return;
    for (int row = 0; row < m_records.size(); ++row) {
        const SSHConfig &record = *m_records.at(row);
        if (std::any_of(m_selection.begin(), m_selection.end(),
                        [&](const SSHConfigPtr &chosen) { return chosen->sameServer(record); }))
            setChecked(row, true);
    }
}

void ServerStore::setSelection(QList<SSHConfigPtr> records)
{
    records.removeAll(SSHConfigPtr());
    m_selection = std::move(records);
    emit selectionChanged(false);
}

void ServerStore::choose(QList<SSHConfigPtr> records)
{
    records.removeAll(SSHConfigPtr());
    m_selection = std::move(records);
    emit selectionChanged(true);
}

void ServerStore::chooseRow(int row)
{
    if (row >= 0 && row < m_records.size())
        choose({m_records.at(row)});
}

void ServerStore::chooseChecked()
{
    QList<SSHConfigPtr> checked;
    for (const auto &record : std::as_const(m_records)) {
        if (m_checked.contains(record))
            checked.append(record);
    }
    choose(std::move(checked));
}

void ServerStore::setChecked(int row, bool checked)
{
    if (row < 0 || row >= m_records.size() || m_checked.contains(m_records.at(row)) == checked)
        return;
    if (checked)
        m_checked.append(m_records.at(row));
    else
        m_checked.removeAll(m_records.at(row));
    emit dataChanged(index(row), index(row), {CheckedRole});
    emit checkedChanged();
}

void ServerStore::refreshHostKeys()
{
    _refreshHostKeys();
}

QCoro::Task<> ServerStore::_refreshHostKeys()
{
    QPointer<ServerStore> self(this);
    QList<std::tuple<QString, QString, qint64>> servers;
    for (const SSHConfigPtr &record : std::as_const(m_records))
        servers.append({record->username, record->host, record->port});
    auto task = StorageThread::run([servers] {
        QHash<QString, QString> keys;
        for (const auto &[user, host, port] : servers) {
            const QStringList known = SSHService::knownHostKeys(host, port);
            if (!known.isEmpty())
                keys.insert(addressOf(user, host, port), known.join(QStringLiteral(", ")));
        }
        return keys;
    });
    QHash<QString, QString> keys;
    try {
        keys = co_await std::move(task);
    } catch (const std::exception &) {
        co_return; // no home folder: nothing to show
    }
    if (!self)
        co_return;
    m_hostKeys = std::move(keys);
    if (!m_records.isEmpty())
        emit dataChanged(index(0), index(int(m_records.size()) - 1), {HostKeyRole});
}

void ServerStore::save()
{
    if (!m_loaded) {
        m_changedBeforeLoad = true;
        // Saved on top of the stored list once it is there.
        load();
        return;
    }
    [](QPointer<ServerStore> self, QList<SSHConfigPtr> records) -> QCoro::Task<> {
        QString failure;
        try {
            const QString aside =
                co_await SSHConfigStore::saveAll(FileUtils::getSSHConfigFilePath(), std::move(records));
            if (!aside.isEmpty())
                NoticeQueue::instance()->show(
                    tr("Server list file was unreadable; kept as %1").arg(QFileInfo(aside).fileName()));
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = tr("unknown error");
        }
        if (failure.isEmpty()) {
            const QString notice = tr("SSH Config Saved");
            if (!self)
                co_return;
            // Only while the screen is open: a confirmation for a screen that is gone is noise.
            if (self->m_openScreens > 0)
                NoticeQueue::instance()->show(notice);
            emit self->saveFinished(Outcome::Ok, notice);
            co_return;
        }
        // Always told, even after the screen has closed: otherwise the user believes the
        // servers are stored and finds them gone at the next start.
        const QString notice = tr("✗ SSH Config not saved: %1").arg(failure);
        NoticeQueue::instance()->show(notice);
        if (self)
            emit self->saveFinished(Outcome::Failed, notice);
    }(this, m_records);
}

} // namespace tabulo
