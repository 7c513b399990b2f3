/*
 * Holds the records, the selection, the checked rows and the groups in memory, and writes changes
 * back through coroutines that run file work away from the caller. An edit changes the lists,
 * emits the matching signals, routes the selection again and then starts a save. Edits that arrive
 * before the stored list has been read are held in memory: save() notes them and starts the load,
 * which merges them behind the stored records and saves the result. Checked rows are matched by
 * object identity, while selected servers are matched with sameServer, because routing puts copies
 * into the selection. Coroutines that outlive a call hold a QPointer to the store and test it
 * before touching members again.
 */
#include "app/models/server_store.h"
#include "services/shown_text.h"

#include "app/viewmodels/notice_queue.h"
#include "services/file_utils.h"
#include "services/ssh_config_store.h"
#include "services/ssh_route.h"
#include "services/ssh_service.h"
#include "services/storage_thread.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <tuple>

namespace tabulo {

namespace {

// Builds the key of m_hostKeys as well as the text of a row, so the code that fills the table and
// the code that reads it must both go through here. For "root", "web1" and 22 it gives
// "root@web1:22".
QString addressOf(const QString &username, const QString &host, qint64 port)
{
    return username + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port);
}

QString authLabel(SSHConfig::Auth auth)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when one is added. Password leaves the switch and shares the final return, which also
    // gives the function a result for a value outside the enumeration.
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
    // Created once on the first call and not deleted here, so no static destructor tears the store
    // down at exit while coroutines may still refer to it.
    static auto *store = new ServerStore(nullptr);
    return store;
}

ServerStore *ServerStore::create(QQmlEngine *, QJSEngine *)
{
    auto *store = instance();
    // The QML engine would otherwise take ownership of the object it gets from create() and delete
    // it along with the engine, while C++ callers still hold the same pointer from instance().
    QJSEngine::setObjectOwnership(store, QJSEngine::CppOwnership);
    return store;
}

int ServerStore::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant ServerStore::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and rows past the end, so the at() below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SSHConfigPtr &record = m_records.at(index.row());
    switch (role) {
    // What the rows show: a record read from a file may hold line breaks or other controls.
    case Qt::DisplayRole:
    case NameRole:
        return shownText(record->name);
    case HostRole:
        return shownText(record->host);
    case UsernameRole:
        return shownText(record->username);
    case PortRole:
        return record->port;
    case SubtitleRole:
        // The whole line is escaped after it is put together, so the user name, host and jump host
        // are covered at once. A record that goes through "gate" reads "root@web1:22 via gate".
        return shownText(
            record->jumpHost.isEmpty()
                ? addressOf(record->username, record->host, record->port)
                : tr("%1 via %2")
                      .arg(addressOf(record->username, record->host, record->port), record->jumpHost));
    case AuthRole:
        return authLabel(record->auth);
    case HostKeyRole:
        // Empty until a refresh has found a key for this address, since value() returns an empty
        // text for a missing entry.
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
    // The comparison is exact and case-sensitive: "web1" and "WEB1" count as two hosts.
    return std::any_of(m_records.begin(), m_records.end(), [&](const SSHConfigPtr &record) {
        return record->username == username && record->host == host && record->port == port;
    });
}

void ServerStore::load()
{
    // The flag is set before the reading starts, so a second call during the wait does nothing.
    // m_loaded turns true much later, when the stored list has been merged.
    if (!std::exchange(m_loadStarted, true))
        _load();
}

QCoro::Task<> ServerStore::_load()
{
    // The store may be destroyed while a read is awaited. The pointer is tested after the last
    // wait, before any member is touched.
    QPointer<ServerStore> self(this);
    SavedServers stored;
    SavedSelection savedSelection;
    try {
        // If this read throws, the selection is not read either and both stay empty, yet loading
        // still completes. If the second read throws, the records already in `stored` are used.
        stored = co_await SSHConfigStore::loadServers(FileUtils::getSSHConfigFilePath(), true);
        savedSelection = co_await SSHConfigStore::loadSelection(FileUtils::getSelectionFilePath());
    } catch (const std::exception &) {
        // No home directory to find the file in: nothing stored. Saving will say why.
    }
    if (!self)
        co_return;
    if (!stored.problem.isEmpty()) {
        // Told at once: an empty list would otherwise look as if the servers were gone.
        m_fileProblem = stored.aside.isEmpty()
                            ? tr("Servers file unreadable: %1; left as it is").arg(stored.problem)
                            : tr("Servers file unreadable: %1; kept as %2")
                                  .arg(stored.problem, QFileInfo(stored.aside).fileName());
        NoticeQueue::instance()->show(NoticeQueue::Severity::Warning, m_fileProblem);
        emit fileProblemChanged();
    }

    // Whatever was added meanwhile goes after the stored records, as if it had been added
    // after loading; saving it earlier would have replaced the stored list.
    if (!stored.records.isEmpty()) {
        // The stored records go in front, so the view must be told of an insertion at row 0. With
        // three stored records and one added early, rows 0 to 2 are new and the early one moves
        // from row 0 to row 3.
        beginInsertRows(QModelIndex(), 0, int(stored.records.size()) - 1);
        m_records = stored.records + m_records;
        endInsertRows();
        emit countChanged();
        emit namesChanged();
    }
    if (!stored.groups.isEmpty()) {
        // A group made before loading wins over a stored one of the same name, which keeps group
        // names unique after the merge.
        for (const SavedGroup &group : std::as_const(m_groups))
            stored.groups.removeIf([&group](const SavedGroup &old) { return old.name == group.name; });
        m_groups = stored.groups + m_groups;
        emit groupsChanged();
    }
    // Must come before the save() at the end: while this is false, save() only notes the change
    // and calls load(), which does nothing a second time.
    m_loaded = true;
    emit loadedChanged();
    // A selection set early was routed without the stored records, so its jump hosts are looked up
    // again now that they are here.
    if (!m_selectionSet)
        applySavedSelection(savedSelection);
    else
        routeSelection();
    // Follows the selection step because it checks the rows of whatever is selected by then.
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
    // The last row is inclusive: two records added to a list of five are rows 5 and 6.
    beginInsertRows(QModelIndex(), first, first + int(records.size()) - 1);
    m_records.append(records);
    endInsertRows();
    emit countChanged();
    emit namesChanged();
    // A jump host that was missing may be here now.
    routeSelection();
    save();
    refreshHostKeys();
}

void ServerStore::replace(int row, SSHConfigPtr record)
{
    if (row < 0 || row >= m_records.size() || !record)
        return;
    bool selected = false;
    // Puts `next` in the row's place; a checked or selected record stays so.
    const auto put = [this, &selected](int at, SSHConfigPtr next) {
        // The old object is kept in `before`, because the checked list is searched for that very
        // pointer and the selection is compared with its server.
        const SSHConfigPtr before = std::exchange(m_records[at], std::move(next));
        const qsizetype checked = m_checked.indexOf(before);
        if (checked >= 0)
            m_checked[checked] = m_records[at];
        emit dataChanged(index(at), index(at));
        // The selection may hold this server's record from an earlier reading of the file:
        // the same server, another object.
        for (auto &chosen : m_selection) {
            if (chosen->sameServer(*before)) {
                chosen = m_records[at];
                selected = true;
            }
        }
        return before;
    };
    const SSHConfigPtr before = put(row, std::move(record));
    const QString oldName = before->name;
    const QString newName = m_records[row]->name;
    // A rename carries the groups and the records that go through this one along, unless
    // another record still has the old name.
    const QStringList now = names();
    if (oldName != newName && !now.contains(oldName)) {
        bool groupsEdited = false;
        for (SavedGroup &group : m_groups)
            for (QString &member : group.members)
                if (member == oldName) {
                    member = newName;
                    groupsEdited = true;
                }
        if (groupsEdited)
            emit groupsChanged();
        // Records are immutable, so each one that goes through the renamed server is replaced by a
        // copy with the new jump host. Using `put` keeps its check mark and its place in the
        // selection. These copies keep their own names, so nothing further has to follow.
        for (int at = 0; at < m_records.size(); ++at)
            if (m_records[at]->jumpHost == oldName)
                put(at, std::make_shared<const SSHConfig>(m_records[at]->withJumpHost(newName)));
    }
    if (oldName != newName)
        emit namesChanged();
    // Runs after every replacement above, so that the routes are built from the final records and
    // listeners of selectionChanged see them.
    routeSelection();
    if (selected) {
        emit selectionChanged(false);
        saveSelection();
    }
    save();
    refreshHostKeys();
}

void ServerStore::remove(int row)
{
    if (row < 0 || row >= m_records.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    // Holding the removed record keeps it alive for the comparisons and the notice below.
    const SSHConfigPtr gone = m_records.takeAt(row);
    endRemoveRows();
    emit countChanged();
    emit namesChanged();
    if (m_checked.removeAll(gone) > 0)
        emit checkedChanged();
    // Groups keep only names that still stand for a record.
    const QStringList left = names();
    bool groupsEdited = false;
    // The removal is on the right of |=, which does not short-circuit, so every group is cleaned
    // even after one has changed. A group that loses its last member stays in the list.
    for (SavedGroup &group : m_groups)
        groupsEdited |=
            group.members.removeIf([&left](const QString &member) { return !left.contains(member); }) > 0;
    if (groupsEdited)
        emit groupsChanged();
    // A server that went through this one now fails with the reason when it runs.
    routeSelection();
    // Compared by server rather than by pointer, since a selected server with a jump host is a
    // routed copy. The notice is built after the removal, so isEmpty() tells whether other servers
    // remain selected.
    if (m_selection.removeIf([&gone](const SSHConfigPtr &chosen) { return chosen->sameServer(*gone); }) > 0) {
        NoticeQueue::instance()->show(
            m_selection.isEmpty()
                ? tr("Server %1 deleted: no server is selected").arg(shownText(gone->name))
                : tr("Server %1 deleted: it left the selected servers").arg(shownText(gone->name)));
        emit selectionChanged(false);
        saveSelection();
    }
    save();
}

void ServerStore::open()
{
    // A count rather than a flag: if a second screen opens before the first closes, it goes 1, 2,
    // 1 and confirmations continue.
    ++m_openScreens;
    // Every opening starts from the window's selection; a single server is not shown checked.
    if (!m_checked.isEmpty()) {
        m_checked.clear();
        if (!m_records.isEmpty())
            emit dataChanged(index(0), index(int(m_records.size()) - 1), {CheckedRole});
        emit checkedChanged();
    }
    // Before loading there are no stored rows to check, so the wish is noted and _load() carries
    // it out, followed by its own refresh of the host keys.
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
    // With one server or none selected, no row is checked.
    if (m_selection.size() < 2)
        return;
    for (int row = 0; row < m_records.size(); ++row) {
        const SSHConfig &record = *m_records.at(row);
        // The selected objects may be routed copies, which m_checked would not recognise, so the
        // matching row is found by server and the row's own record is checked.
        if (std::any_of(m_selection.begin(), m_selection.end(),
                        [&](const SSHConfigPtr &chosen) { return chosen->sameServer(record); }))
            setChecked(row, true);
    }
}

QString ServerStore::selectedConfigName() const
{
    if (m_selection.size() > 1)
        return tr("%1 servers").arg(m_selection.size());
    return m_selection.isEmpty() ? QString() : shownText(m_selection.first()->name);
}

QStringList ServerStore::selectedServerNames() const
{
    QStringList names;
    for (const auto &config : m_selection)
        names.append(shownText(config->name));
    return names;
}

void ServerStore::setSelection(QList<SSHConfigPtr> records)
{
    // The empty group matters: servers set one by one no longer stand for a group, so
    // m_selectedGroup is cleared.
    setSelectionOf(std::move(records), false, {});
}

void ServerStore::choose(QList<SSHConfigPtr> records)
{
    // The members must be set first, as saveSelection() reads them. setSelection() leaves the file
    // alone.
    setSelectionOf(std::move(records), true, {});
    saveSelection();
}

void ServerStore::setSelectionOf(QList<SSHConfigPtr> records, bool chosen, QString group)
{
    // Null records go first, because the code that walks the selection dereferences its entries
    // without a test.
    records.removeAll(SSHConfigPtr());
    // Set even for an empty list, so a stored selection that arrives later does not overwrite this
    // one.
    m_selectionSet = true;
    m_selection = std::move(records);
    // Servers, group and routes are all in place before the one signal, since the properties for
    // both servers and group are read again on it.
    m_selectedGroup = std::move(group);
    routeSelection();
    emit selectionChanged(chosen);
}

void ServerStore::routeSelection()
{
    // A server with a jump host becomes a new object carrying its route, and the record in
    // m_records stays untouched. One without a jump host is left as it is.
    for (SSHConfigPtr &chosen : m_selection)
        if (!chosen->jumpHost.isEmpty())
            chosen = std::make_shared<const SSHConfig>(withRoute(*chosen, m_records));
}

void ServerStore::applySavedSelection(const SavedSelection &saved)
{
    QList<SSHConfigPtr> records;
    QString group;
    // A group that still exists is resolved to its present members, so edits made to it count.
    if (!saved.group.isEmpty() && std::any_of(m_groups.begin(), m_groups.end(),
                                              [&](const SavedGroup &g) { return g.name == saved.group; })) {
        group = saved.group;
        records = groupRecords(group);
    } else {
        // Servers that are no longer saved are left out.
        for (const SSHConfigPtr &server : saved.servers) {
            const auto found =
                std::find_if(m_records.begin(), m_records.end(),
                             [&](const SSHConfigPtr &record) { return record->sameServer(*server); });
            if (found != m_records.end())
                records.append(*found);
        }
    }
    // Returning here leaves m_selectionSet false and the current selection as it was.
    if (records.isEmpty())
        return;
    // Restored, not chosen: the window still starts running here.
    setSelectionOf(std::move(records), false, std::move(group));
}

void ServerStore::saveSelection()
{
    SavedSelection saved;
    saved.group = m_selectedGroup;
    // Either the group's name or the servers are written, not both. With a group, its members are
    // looked up again at the next start.
    if (saved.group.isEmpty())
        saved.servers = m_selection;
    // The lambda captures nothing and takes its data as a parameter. The closure object is gone
    // once this statement ends, while a parameter lives in the coroutine's own frame across the
    // wait.
    [](SavedSelection selection) -> QCoro::Task<> {
        QString failure;
        try {
            co_await SSHConfigStore::saveSelection(FileUtils::getSelectionFilePath(), std::move(selection));
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isEmpty())
            NoticeQueue::instance()->show(
                NoticeQueue::Severity::Failure,
                tr("Selected servers not kept for the next start: %1").arg(failure));
    }(std::move(saved));
}

QString ServerStore::shown(const QString &text) const
{
    return shownText(text);
}

QStringList ServerStore::names() const
{
    QStringList all;
    for (const SSHConfigPtr &record : m_records)
        all.append(record->name);
    return all;
}

QStringList ServerStore::checkedNames() const
{
    QStringList checked;
    // Walking the records rather than m_checked gives list order, whatever order the rows were
    // checked in.
    for (const SSHConfigPtr &record : m_records)
        if (m_checked.contains(record))
            checked.append(record->name);
    return checked;
}

QVariantList ServerStore::groupsForQml() const
{
    QVariantList list;
    // `name` and `members` stay unescaped because they are handed back to find groups and records;
    // `label` and `summary` are for display.
    for (const SavedGroup &group : m_groups)
        list.append(
            QVariantMap{{QStringLiteral("name"), group.name},
                        {QStringLiteral("label"), shownText(group.name)},
                        {QStringLiteral("members"), group.members},
                        {QStringLiteral("summary"), shownText(group.members.join(QStringLiteral(", ")))}});
    return list;
}

QList<SSHConfigPtr> ServerStore::groupRecords(const QString &name) const
{
    QList<SSHConfigPtr> records;
    const auto group =
        std::find_if(m_groups.begin(), m_groups.end(), [&](const SavedGroup &g) { return g.name == name; });
    if (group == m_groups.end())
        return records;
    // Names need not be unique, so one member brings in every record with that name. With members
    // "web, db" and records web, db, web, the result is web, web, db. The contains() test stops a
    // record from being added twice.
    for (const QString &member : group->members)
        for (const SSHConfigPtr &record : m_records)
            if (record->name == member && !records.contains(record))
                records.append(record);
    return records;
}

QString ServerStore::saveGroup(const QString &oldName, const QString &name, const QStringList &members)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return tr("A group needs a name");
    // Keeping its own name is allowed when a group is edited. The name is compared after trimming,
    // so " web " clashes with "web".
    if (trimmed != oldName &&
        std::any_of(m_groups.begin(), m_groups.end(), [&](const SavedGroup &g) { return g.name == trimmed; }))
        return tr("Another group is named %1").arg(trimmed);
    QStringList kept;
    const QStringList known = names();
    // Unknown names and repeats are dropped without a message; the group is refused only if
    // nothing is left. No member of the store has changed up to that point.
    for (const QString &member : members)
        if (known.contains(member) && !kept.contains(member))
            kept.append(member);
    if (kept.isEmpty())
        return tr("A group needs at least one server");
    const auto existing = std::find_if(m_groups.begin(), m_groups.end(),
                                       [&](const SavedGroup &g) { return g.name == oldName; });
    // An old name that matches no group is treated like a new group and appended, while an edited
    // group keeps its place in the order.
    if (oldName.isEmpty() || existing == m_groups.end())
        m_groups.append({trimmed, kept});
    else
        *existing = {trimmed, kept};
    emit groupsChanged();
    // The selected group follows its edit.
    if (!oldName.isEmpty() && m_selectedGroup == oldName) {
        // The group list already holds the edit, so the records are looked up under the new name.
        // Passing false marks this as a follow-up, not as a choice of the user.
        setSelectionOf(groupRecords(trimmed), false, trimmed);
        saveSelection();
    }
    save();
    return {};
}

void ServerStore::removeGroup(const QString &name)
{
    if (m_groups.removeIf([&](const SavedGroup &g) { return g.name == name; }) == 0)
        return;
    emit groupsChanged();
    // Its servers stay selected, as servers.
    if (m_selectedGroup == name) {
        // Cleared before saving, because saveSelection() writes the servers themselves only when
        // no group is set.
        m_selectedGroup.clear();
        emit selectionChanged(false);
        saveSelection();
    }
    save();
}

void ServerStore::chooseGroup(const QString &name)
{
    QList<SSHConfigPtr> records = groupRecords(name);
    // An unknown group, or one whose members match no record, leaves the selection as it was.
    if (records.isEmpty())
        return;
    setSelectionOf(std::move(records), true, name);
    saveSelection();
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
    // A row already in the wanted state is skipped, so no record is listed twice in m_checked and
    // no signal is sent for nothing.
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
    // The addresses are copied into plain values here, so the work on the storage thread does not
    // touch m_records while the list may change.
    for (const SSHConfigPtr &record : std::as_const(m_records))
        servers.append({record->username, record->host, record->port});
    auto task = StorageThread::run([servers] {
        QHash<QString, QString> keys;
        for (const auto &[user, host, port] : servers) {
            // Keys are looked up by host and port alone. Two users on one host therefore get the
            // same fingerprints under separate entries.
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
        // The table from the previous refresh stays in place.
        co_return; // no home folder: nothing to show
    }
    if (!self)
        co_return;
    // The whole table is replaced, which also drops addresses that no longer belong to a record.
    // The row range below uses the list as it is now, since it may have changed during the wait.
    m_hostKeys = std::move(keys);
    if (!m_records.isEmpty())
        emit dataChanged(index(0), index(int(m_records.size()) - 1), {HostKeyRole});
}

void ServerStore::save()
{
    // Writing now would replace the stored list with just the early changes. _load() merges them
    // and calls save() again once m_loaded is true.
    if (!m_loaded) {
        m_changedBeforeLoad = true;
        // Saved on top of the stored list once it is there.
        load();
        return;
    }
    // Records and groups are passed by value, so edits made during the write do not alter what
    // this save stores; each edit starts a save of its own. As in saveSelection(), parameters take
    // the place of captures.
    [](QPointer<ServerStore> self, QList<SSHConfigPtr> records, QList<SavedGroup> groups) -> QCoro::Task<> {
        QString failure;
        try {
            const QString aside = co_await SSHConfigStore::saveAll(FileUtils::getSSHConfigFilePath(),
                                                                   std::move(records), std::move(groups));
            // A returned name means the write succeeded but the earlier file was put aside, so
            // this warning is separate from the outcome below.
            if (!aside.isEmpty())
                NoticeQueue::instance()->show(
                    NoticeQueue::Severity::Warning,
                    tr("Server list file was unreadable; kept as %1").arg(QFileInfo(aside).fileName()));
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = tr("unknown error");
        }
        if (failure.isEmpty()) {
            const QString notice = tr("SSH Config Saved");
            // With the store gone there is nobody to signal, and a successful save ends silently.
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
        const QString notice = tr("SSH Config not saved: %1").arg(failure);
        NoticeQueue::instance()->show(NoticeQueue::Severity::Failure, notice);
        // The notice above does not depend on the store, but the signal needs it to be alive.
        if (self)
            emit self->saveFinished(Outcome::Failed, notice);
    }(this, m_records, m_groups);
}

} // namespace tabulo
