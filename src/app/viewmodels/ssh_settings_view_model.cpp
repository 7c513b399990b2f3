/*
 * Keeps a list model of server records in step with a form, a stored file and the known host keys.
 * The constructor starts loading the stored list; a press of the primary button, an import or a
 * deletion then changes the list in memory first and hands a copy of it to a save that nobody
 * waits for. File and key reads run on a storage thread inside coroutines, which hold a QPointer
 * to the model and look at it again after waiting, because the model may be gone by then. Saves
 * asked for before loading ends are held back until the stored records are in place. Counters for
 * form changes and host key requests let answers that come too late be dropped.
 */
#include "app/viewmodels/ssh_settings_view_model.h"

#include "app/utils/text_input.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/notice_queue.h"
#include "services/file_utils.h"
#include "services/ssh_client_config.h"
#include "services/ssh_config_store.h"
#include "services/ssh_service.h"
#include "services/storage_thread.h"

#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <tuple>

#include <exception>

#include <pwd.h>
#include <unistd.h>

namespace tabulo {

namespace {

const QString kRequired = QStringLiteral("Required");
const QString kCannotRead = QStringLiteral("Cannot read");

// Serves both as the subtitle and as the key of m_hostKeys, so the lookup in data() and the
// insertion in _refreshHostKeys() must build it the same way: user "ann", host "box" and port 22
// give "ann@box:22".
QString addressOf(const QString &username, const QString &host, qint64 port)
{
    return username + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port);
}

// Password leaves the switch for the last return, which also answers for a value outside the enum.
QString authLabel(SSHConfig::Auth auth)
{
    switch (auth) {
    case SSHConfig::Auth::Agent:
        return QStringLiteral("SSH agent");
    case SSHConfig::Auth::Key:
        return QStringLiteral("Key file");
    case SSHConfig::Auth::Password:
        break;
    }
    return QStringLiteral("Password");
}

QString localUser()
{
    // getpwuid() hands back storage that a later call may overwrite, so the name is copied into a
    // QString at once. Without an entry for the user, the USER variable is taken.
    if (const passwd *entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace

SSHSettingsViewModel::SSHSettingsViewModel(QObject *parent) : QAbstractListModel(parent)
{
    // The coroutine runs up to its first wait within the constructor; the list stays empty until
    // the stored records arrive.
    _loadConfigs();
}

SSHSettingsViewModel::~SSHSettingsViewModel() = default;

int SSHSettingsViewModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_configs.size());
}

QVariant SSHSettingsViewModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SSHConfig &config = *m_configs.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return config.name;
    case HostRole:
        return config.host;
    case UsernameRole:
        return config.username;
    case PortRole:
        return config.port;
    case SubtitleRole:
        return addressOf(config.username, config.host, config.port);
    case AuthRole:
        return authLabel(config.auth);
    case HostKeyRole:
        return m_hostKeys.value(addressOf(config.username, config.host, config.port));
    case CheckedRole:
        // Looks for the record object itself, not for equal contents, so two rows with the same
        // address are checked independently.
        return m_checked.contains(m_configs.at(index.row()));
    default:
        return {};
    }
}

QHash<int, QByteArray> SSHSettingsViewModel::roleNames() const
{
    return {{NameRole, "name"},       {HostRole, "host"},         {UsernameRole, "username"},
            {PortRole, "port"},       {SubtitleRole, "subtitle"}, {AuthRole, "authLabel"},
            {HostKeyRole, "hostKey"}, {CheckedRole, "checked"}};
}

qint64 SSHSettingsViewModel::portFrom(const QString &text)
{
    // Text that is no whole number becomes the default port instead of an error, which is why the
    // port has no "missing" flag beside name, host and user name.
    return parseWholeNumber(text).value_or(SSHConfig::defaultPort);
}

bool SSHSettingsViewModel::addOrUpdateConfig()
{
    // Only one check may be under way, since its answer stores whatever the form holds then. The
    // refused press still emits submitted(), so a caller waiting for the outcome gets one.
    if (m_checkingKeyFile) {
        emit submitted(false);
        return false;
    }
    // Not trimmed: a name of blanks is a name.
    setChecks(m_name.isEmpty(), m_host.isEmpty(), m_username.isEmpty());
    // Kept in a local because the check of the key file ends later and needs the result of this
    // press.
    const bool fieldsMissing = m_nameMissing || m_hostMissing || m_usernameMissing;
    if (m_auth == SSHConfig::Auth::Key && !m_identityFile.trimmed().isEmpty()) {
        // Also with a field missing, so that every message of this press shows.
        _checkKeyFileAndStore(m_identityFile, fieldsMissing);
        // True here means only that the press was accepted; whether the record was stored comes
        // with submitted().
        return !fieldsMissing;
    }
    // A key record gets here only with a blank path, hence "Required". For the other kinds this
    // clears a message left by an earlier press.
    setIdentityFileProblem(m_auth == SSHConfig::Auth::Key ? kRequired : QString());
    if (fieldsMissing || !m_identityFileProblem.isEmpty()) {
        emit submitted(false);
        return false;
    }
    storeForm();
    emit submitted(true);
    return true;
}

// The path is taken by value: the coroutine outlives the call, and the member it came from may be
// edited while the file is being opened.
QCoro::Task<> SSHSettingsViewModel::_checkKeyFileAndStore(QString identityFile, bool fieldsMissing)
{
    QPointer<SSHSettingsViewModel> self(this);
    // Noted before the wait and compared after it. If the revision is 7 here and a field is edited
    // meanwhile, it is 8 on return and nothing is stored.
    const quint64 revision = m_formRevision;
    m_checkingKeyFile = true;
    auto task = StorageThread::run([identityFile] { return keyFileProblem(identityFile); });
    QString problem;
    try {
        problem = co_await std::move(task);
    } catch (const std::exception &) {
        problem = kCannotRead;
    }
    if (!self)
        co_return;
    // Reset before the revision is compared, so that a dropped press does not leave the button
    // refusing all later ones.
    m_checkingKeyFile = false;
    // The answer is about a form that is no longer on screen: the press is dropped.
    if (m_formRevision != revision) {
        emit submitted(false);
        co_return;
    }
    // Set even when other fields are missing, so this message appears beside theirs; only storing
    // depends on both.
    setIdentityFileProblem(problem);
    const bool stored = !fieldsMissing && problem.isEmpty();
    if (stored)
        storeForm();
    emit submitted(stored);
}

void SSHSettingsViewModel::storeForm()
{
    // A hidden field is not part of the record: a key or agent record keeps a password only
    // when the form shows it.
    const bool key = m_auth == SSHConfig::Auth::Key;
    // Records are const and shared, so an edit builds a new object instead of changing one that a
    // save or the window may still hold.
    auto record = std::make_shared<const SSHConfig>(
        m_name, m_host, m_username, passwordShown() ? m_password : QString(), portFrom(m_port), m_auth,
        key ? m_identityFile : QString(), key ? m_passphrase : QString());
    // Deletions keep the editing place on its record, so it always names a row here.
    if (m_editingIndex && *m_editingIndex < m_configs.size()) {
        const int row = int(*m_editingIndex);
        // The old pointer is kept for finding the record in m_checked and for telling
        // recordReplaced() which object went away.
        const SSHConfigPtr before = std::exchange(m_configs[row], std::move(record));
        // A checked record stays checked as what replaced it.
        const qsizetype checked = m_checked.indexOf(before);
        if (checked >= 0)
            m_checked[checked] = m_configs[row];
        emit dataChanged(index(row), index(row));
        emit recordReplaced(QVariant::fromValue(before), QVariant::fromValue(m_configs[row]));
    } else {
        const int row = int(m_configs.size());
        beginInsertRows(QModelIndex(), row, row);
        m_configs.append(std::move(record));
        endInsertRows();
        emit countChanged();
    }
    // Comes after the row was chosen, because clearing also ends editing; done earlier, an edit
    // would be appended as a new record.
    clearForm();
    _saveConfigs();
    // The stored address may match an import host, and may have no key looked up yet, so both are
    // brought up to date.
    markPresentImports();
    _refreshHostKeys();
}

// Writes the members directly instead of through the setters, so the screen gets one formChanged()
// for the whole form. formEdited() also raises the revision, which makes a key file check still
// under way drop its answer.
void SSHSettingsViewModel::clearForm()
{
    m_name.clear();
    m_host.clear();
    m_username.clear();
    m_password.clear();
    m_port = QString::number(SSHConfig::defaultPort);
    m_auth = SSHConfig::Auth::Password;
    m_identityFile.clear();
    m_passphrase.clear();
    m_passwordShown = false;
    m_identityFileProblem.clear();
    formEdited();
    setChecks(false, false, false);
    setEditingIndex(std::nullopt);
}

void SSHSettingsViewModel::loadToForm(int row)
{
    if (row < 0 || row >= m_configs.size())
        return;
    const SSHConfig &config = *m_configs.at(row);
    m_name = config.name;
    m_host = config.host;
    m_username = config.username;
    m_password = config.password;
    m_port = QString::number(config.port);
    m_auth = config.auth;
    m_identityFile = config.identityFile;
    m_passphrase = config.passphrase;
    // Decided once, when the record is loaded. Were it worked out from the text, emptying the
    // password of a key or agent record would hide the field in the middle of the edit.
    m_passwordShown = !config.password.isEmpty();
    m_identityFileProblem.clear();
    formEdited();
    setChecks(false, false, false);
    // Set last, when the form already holds the record that the index names.
    setEditingIndex(row);
}

void SSHSettingsViewModel::deleteConfig(int row)
{
    if (row < 0 || row >= m_configs.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    // The pointer keeps the record alive after its row is gone, for the search in m_checked and
    // for recordRemoved().
    const SSHConfigPtr removed = m_configs.takeAt(row);
    endRemoveRows();
    emit countChanged();
    if (m_checked.removeAll(removed) > 0)
        emit checkedChanged();
    emit recordRemoved(QVariant::fromValue(removed));
    // With row 4 being edited, deleting row 1 moves the index to 3, deleting row 4 ends editing,
    // and deleting row 6 leaves it alone.
    if (m_editingIndex) {
        // The form keeps what was typed; with its record gone, the primary button creates.
        if (*m_editingIndex == row)
            setEditingIndex(std::nullopt);
        else if (*m_editingIndex > row)
            setEditingIndex(*m_editingIndex - 1);
    }
    _saveConfigs();
}

void SSHSettingsViewModel::setChecked(int row, bool checked)
{
    // A row already in the wanted state is passed over, so repeated calls neither add a record to
    // m_checked twice nor emit signals.
    if (row < 0 || row >= m_configs.size() || m_checked.contains(m_configs.at(row)) == checked)
        return;
    if (checked)
        m_checked.append(m_configs.at(row));
    else
        m_checked.removeAll(m_configs.at(row));
    emit dataChanged(index(row), index(row), {CheckedRole});
    emit checkedChanged();
}

void SSHSettingsViewModel::checkRecords(const QVariantList &records)
{
    for (const auto &record : records) {
        // A QVariant that holds no record pointer gives null here and is skipped.
        if (const auto config = record.value<SSHConfigPtr>())
            m_toCheck.append(config);
    }
    // Before the list is loaded the records wait in m_toCheck, and _loadConfigs() applies them.
    if (m_loaded)
        applyChecks();
}

void SSHSettingsViewModel::applyChecks()
{
    // Takes the waiting records and empties the queue in one step, so each request is applied
    // once; records that match no row are forgotten.
    const QList<SSHConfigPtr> wanted = std::exchange(m_toCheck, {});
    for (int row = 0; row < m_configs.size(); ++row) {
        const SSHConfig &config = *m_configs.at(row);
        // Compared by server and not by pointer: loading from the file makes new objects, so
        // records held elsewhere are never the same ones as these.
        if (std::any_of(wanted.begin(), wanted.end(),
                        [&](const SSHConfigPtr &w) { return w->sameServer(config); }))
            setChecked(row, true);
    }
}

QVariantList SSHSettingsViewModel::checkedRecords() const
{
    QVariantList records;
    // Walks the list and not m_checked, which is in the order of checking: row 3 checked before
    // row 1 still comes out after it.
    for (const auto &config : m_configs) {
        if (m_checked.contains(config))
            records.append(QVariant::fromValue(config));
    }
    return records;
}

QVariant SSHSettingsViewModel::recordAt(int row) const
{
    if (row < 0 || row >= m_configs.size())
        return {};
    return QVariant::fromValue<SSHConfigPtr>(m_configs.at(row));
}

void SSHSettingsViewModel::setAuth(int value)
{
    // The range test relies on Password being the lowest and Key the highest value of the enum; a
    // kind added outside them would be refused.
    if (value < int(SSHConfig::Auth::Password) || value > int(SSHConfig::Auth::Key) || value == int(m_auth))
        return;
    m_auth = SSHConfig::Auth(value);
    formEdited();
}

// Static, so it can run on the storage thread without touching the model's members.
QString SSHSettingsViewModel::keyFileProblem(const QString &identityFile)
{
    if (identityFile.trimmed().isEmpty())
        return kRequired;
    try {
        if (FileUtils::openRegularFile(FileUtils::expandHome(identityFile)).valid())
            return {};
    } catch (const std::exception &) {
        // Not a regular file, not readable, or no home folder for "~".
    }
    return kCannotRead;
}

void SSHSettingsViewModel::loadImport()
{
    // _loadImport() sets this flag before its first wait, so a second call finds it set and
    // returns.
    if (!m_importLoading)
        _loadImport();
}

QCoro::Task<> SSHSettingsViewModel::_loadImport()
{
    QPointer<SSHSettingsViewModel> self(this);
    m_importLoading = true;
    emit importChanged();
    SshClientConfig read;
    try {
        // Inside the try, so that a failure to find the home folder ends up as a note, like a
        // failure to read. The user name is also fetched here, before the work goes to the storage
        // thread.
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
    // Replaces the former result also after a failure: the list is then empty and the notes hold
    // the reason.
    m_importHosts.clear();
    for (const SshHostEntry &host : read.hosts)
        m_importHosts.append(QVariantMap{{QStringLiteral("alias"), host.alias},
                                         {QStringLiteral("hostName"), host.hostName},
                                         {QStringLiteral("user"), host.user},
                                         {QStringLiteral("port"), host.port},
                                         {QStringLiteral("identityFile"), host.identityFile},
                                         {QStringLiteral("present"), false}});
    m_importNotes = read.notes;
    // Cleared before the signals below, so whoever reads the state on importChanged() sees the
    // loading as finished.
    m_importLoading = false;
    markPresentImports();
    // Needed even though markPresentImports() may have emitted already: it does so only when a
    // mark changed, and an empty list or one with no known host changes none.
    emit importChanged();
}

void SSHSettingsViewModel::markPresentImports()
{
    bool changed = false;
    for (QVariant &item : m_importHosts) {
        // The map is a copy of what the QVariant holds, so a changed mark has to be written back
        // into the item.
        QVariantMap host = item.toMap();
        const QString user = host.value(QStringLiteral("user")).toString();
        const QString hostName = host.value(QStringLiteral("hostName")).toString();
        const qint64 port = host.value(QStringLiteral("port")).toLongLong();
        const bool present = std::any_of(m_configs.begin(), m_configs.end(), [&](const SSHConfigPtr &config) {
            return config->username == user && config->host == hostName && config->port == port;
        });
        if (host.value(QStringLiteral("present")).toBool() != present) {
            host.insert(QStringLiteral("present"), present);
            item = host;
            changed = true;
        }
    }
    if (changed)
        emit importChanged();
}

int SSHSettingsViewModel::importChosen(const QVariantList &rows)
{
    int added = 0;
    for (const QVariant &row : rows) {
        const int at = row.toInt();
        // Row numbers that no longer fit the list, for instance after it was read again, are
        // skipped.
        if (at < 0 || at >= m_importHosts.size())
            continue;
        const QVariantMap host = m_importHosts.at(at).toMap();
        const QString user = host.value(QStringLiteral("user")).toString();
        const QString hostName = host.value(QStringLiteral("hostName")).toString();
        const qint64 port = host.value(QStringLiteral("port")).toLongLong();
        // Checked against the list as it grows, so that one pick given twice adds one record.
        if (std::any_of(m_configs.begin(), m_configs.end(), [&](const SSHConfigPtr &config) {
                return config->username == user && config->host == hostName && config->port == port;
            }))
            continue;
        // Without an IdentityFile, ssh itself would offer the agent's keys.
        const QString keyFile = host.value(QStringLiteral("identityFile")).toString();
        // Each record is inserted on its own, since the check above must see the earlier ones: two
        // aliases for the same user, host and port add only the first.
        const int position = int(m_configs.size());
        beginInsertRows(QModelIndex(), position, position);
        m_configs.append(std::make_shared<const SSHConfig>(
            host.value(QStringLiteral("alias")).toString(), hostName, user, QString(), port,
            keyFile.isEmpty() ? SSHConfig::Auth::Agent : SSHConfig::Auth::Key, keyFile));
        endInsertRows();
        ++added;
    }
    // With nothing added, no file is written. Otherwise count, save and marks follow once for the
    // whole pick.
    if (added == 0)
        return 0;
    emit countChanged();
    _saveConfigs();
    markPresentImports();
    _refreshHostKeys();
    return added;
}

QCoro::Task<> SSHSettingsViewModel::_refreshHostKeys()
{
    QPointer<SSHSettingsViewModel> self(this);
    // Plain copies of the addresses go to the storage thread, so it never reads m_configs while
    // the GUI thread may be changing it.
    QList<std::tuple<QString, QString, qint64>> servers;
    for (const SSHConfigPtr &config : m_configs)
        servers.append({config->username, config->host, config->port});
    auto task = StorageThread::run([servers] {
        QHash<QString, QString> keys;
        for (const auto &[user, host, port] : servers) {
            const QStringList known = SSHService::knownHostKeys(host, port);
            // Servers without a known key get no entry, and data() then returns the empty text for
            // them.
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
    // The keys are found by address and not by row, so rows added or removed during the wait do
    // not shift them onto the wrong server.
    m_hostKeys = std::move(keys);
    if (!m_configs.isEmpty())
        emit dataChanged(index(0), index(int(m_configs.size()) - 1), {HostKeyRole});
}

void SSHSettingsViewModel::prepareForget(int row)
{
    if (row >= 0 && row < m_configs.size())
        _prepareForget(row);
}

QCoro::Task<> SSHSettingsViewModel::_prepareForget(int row)
{
    QPointer<SSHSettingsViewModel> self(this);
    // If row 2 is asked for and then row 5, the requests are 1 and 2; the answers for row 2 find 2
    // in m_forgetRequest and are dropped.
    const quint64 request = ++m_forgetRequest;
    // Fetched before any wait, as the row may name another record later; the shared pointer also
    // keeps this record alive.
    const SSHConfigPtr config = m_configs.at(row);
    // While this is -1, forgetHostKey() refuses every row, so nothing can be confirmed before the
    // server's answer is on screen.
    m_forgetRow = -1;
    m_forgetKnown = QStringLiteral("…");
    m_forgetPresented = QStringLiteral("…");
    m_forgetPresentedEntry.clear();
    emit forgetChanged();
    // The server is asked at once; its known keys are read from the files meanwhile.
    SSHService service(*config);
    QCoro::Task<PresentedHostKey> presentedTask = service.presentedHostKey();
    auto knownTask = StorageThread::run([host = config->host, port = config->port] {
        return SSHService::knownHostKeys(host, port).join(QStringLiteral(", "));
    });
    QString known;
    try {
        known = co_await std::move(knownTask);
    } catch (const std::exception &) {
        // Nothing could be read: none is known.
    }
    if (self && request == m_forgetRequest) {
        m_forgetKnown = known;
        emit forgetChanged();
    }
    // Awaited also when no longer wanted: the probe runs on until it is done.
    const PresentedHostKey presented = co_await std::move(presentedTask);
    if (!self || request != m_forgetRequest)
        co_return;
    // Row, fingerprint and entry are set together without a wait between them, so forgetHostKey()
    // cannot pair one request's row with another's key.
    m_forgetRow = row;
    m_forgetPresented = presented.fingerprint;
    m_forgetPresentedEntry = presented.entry;
    emit forgetChanged();
}

void SSHSettingsViewModel::forgetHostKey(int row)
{
    // Only the key the dialog showed for this row is accepted: forgetting alone would let the
    // next connection trust whatever key it meets, unseen.
    if (row >= 0 && row < m_configs.size() && row == m_forgetRow && !m_forgetPresentedEntry.isEmpty())
        _forget(row, m_forgetPresented, m_forgetPresentedEntry);
}

// Fingerprint and entry are copies: the members they come from are overwritten if prepareForget()
// runs during the wait.
QCoro::Task<> SSHSettingsViewModel::_forget(int row, QString fingerprint, QByteArray entry)
{
    QPointer<SSHSettingsViewModel> self(this);
    const SSHConfigPtr config = m_configs.at(row);
    auto task = StorageThread::run(
        [config, entry] { SSHService::replaceHostKey(config->host, config->port, entry); });
    try {
        co_await std::move(task);
        // The notice queue does not belong to this model, so the outcome is shown even if the
        // screen has closed meanwhile.
        NoticeQueue::instance()->show(QStringLiteral("Host key for %1:%2 is now the one shown: %3")
                                          .arg(config->host)
                                          .arg(config->port)
                                          .arg(fingerprint));
    } catch (const std::exception &e) {
        NoticeQueue::instance()->show(QStringLiteral("✗ Host key not forgotten: ") +
                                      QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    // After success and failure alike the row is withdrawn, so another attempt has to go through
    // prepareForget() and show the key again.
    m_forgetRow = -1;
    emit forgetChanged();
    _refreshHostKeys();
}

void SSHSettingsViewModel::setField(QString &field, const QString &text)
{
    // Writing back the same text does not count as an edit; otherwise it would raise the revision
    // and drop a running key file check.
    if (field == text)
        return;
    field = text;
    formEdited();
}

void SSHSettingsViewModel::formEdited()
{
    // Raised before the signal, so a handler already meets the new revision.
    ++m_formRevision;
    emit formChanged();
}

void SSHSettingsViewModel::setIdentityFileProblem(const QString &problem)
{
    if (problem == m_identityFileProblem)
        return;
    m_identityFileProblem = problem;
    emit checksChanged();
}

void SSHSettingsViewModel::setChecks(bool name, bool host, bool username)
{
    // One signal covers all three flags, and none is sent when a press finds the same fields
    // missing as before.
    if (name == m_nameMissing && host == m_hostMissing && username == m_usernameMissing)
        return;
    m_nameMissing = name;
    m_hostMissing = host;
    m_usernameMissing = username;
    emit checksChanged();
}

void SSHSettingsViewModel::setEditingIndex(std::optional<qsizetype> index)
{
    if (index == m_editingIndex)
        return;
    m_editingIndex = index;
    emit editingChanged();
}

QCoro::Task<> SSHSettingsViewModel::_loadConfigs()
{
    QPointer<SSHSettingsViewModel> self(this);
    QList<SSHConfigPtr> stored;
    try {
        stored = co_await SSHConfigStore::loadAll(FileUtils::getSSHConfigFilePath());
    } catch (const std::exception &) {
        // No home directory to find the file in: nothing stored. Saving will say why.
    }
    if (!self)
        co_return;

    // Whatever was created meanwhile goes after the stored records, as if it had been
    // created after loading; saving it earlier would have replaced the stored list.
    if (!stored.isEmpty()) {
        // Stored records go in front. With three stored and one created during loading, that one
        // moves from row 0 to row 3, and an editing index of 0 becomes 3 as well.
        beginInsertRows(QModelIndex(), 0, int(stored.size()) - 1);
        m_configs = stored + m_configs;
        endInsertRows();
        emit countChanged();
        if (m_editingIndex)
            setEditingIndex(*m_editingIndex + stored.size());
    }
    // Also set when nothing could be read, since checks and saves wait for it. It must come before
    // the held-back save below, which would otherwise only be put off again.
    m_loaded = true;
    emit loadedChanged();
    applyChecks();
    markPresentImports();
    _refreshHostKeys();
    if (m_changedBeforeLoad) {
        m_changedBeforeLoad = false;
        _saveConfigs();
    }
}

void SSHSettingsViewModel::_saveConfigs()
{
    if (!m_loaded) {
        // One flag is enough for any number of early changes, because the later save writes the
        // whole list.
        m_changedBeforeLoad = true;
        return;
    }
    // The lambda captures nothing and takes parameters, because the lambda object is gone at the
    // end of this statement while the coroutine runs on; parameters are kept in the coroutine's
    // own frame. The list is a snapshot, so later edits do not alter a save under way.
    [](QPointer<SSHSettingsViewModel> self, QList<SSHConfigPtr> configs) -> QCoro::Task<> {
        QString failure;
        try {
            const QString aside =
                co_await SSHConfigStore::saveAll(FileUtils::getSSHConfigFilePath(), std::move(configs));
            // A returned path means the former file was set aside; only its file name goes into
            // the notice.
            if (!aside.isEmpty())
                NoticeQueue::instance()->show(QStringLiteral("Server list file was unreadable; kept as ") +
                                              QFileInfo(aside).fileName());
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        if (failure.isEmpty()) {
            // Only while the screen is open: a confirmation for a screen that is gone is noise.
            if (self) {
                const QString notice = QStringLiteral("SSH Config Saved");
                NoticeQueue::instance()->show(notice);
                emit self->saveFinished(true, notice);
            }
            co_return;
        }
        // Always told, even after the screen has closed: otherwise the user believes the
        // servers are stored and finds them gone at the next start.
        const QString notice = QStringLiteral("✗ SSH Config not saved: ") + failure;
        NoticeQueue::instance()->show(notice);
        if (self)
            emit self->saveFinished(false, notice);
    }(this, m_configs);
}

} // namespace tabulo
