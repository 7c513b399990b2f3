/*
 * Holds one record's form, checks it on a press of the primary button and writes it to the store.
 * A press runs the field checks at once; a key record that names a file then goes through a
 * coroutine that tries the file on the storage thread, and both paths end in storeForm() and
 * submitted(). m_formRevision ties such a check to the form it was started for, and
 * m_checkingKeyFile keeps a second press out meanwhile. The editing index is moved by the store's
 * row signals, so that it stays on its record.
 */
#include "app/viewmodels/server_editor.h"
#include "services/shown_text.h"

#include "app/models/server_store.h"
#include "app/utils/text_input.h"
#include "services/file_utils.h"
#include "services/ssh_route.h"
#include "services/storage_thread.h"

#include <exception>

namespace tabulo {

namespace {

QString required()
{
    return ServerEditor::tr("Required");
}

QString cannotRead()
{
    return ServerEditor::tr("Cannot read");
}

QString controlProblemOf(const QString &text)
{
    return hasControlCharacter(text) ? ServerEditor::tr("No line breaks, tabs or other control characters")
                                     : QString();
}

} // namespace

ServerEditor::ServerEditor(QObject *parent) : ServerEditor(ServerStore::instance(), parent) {}

ServerEditor::ServerEditor(ServerStore *store, QObject *parent) : QObject(parent), m_store(store)
{
    connect(store, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { rowsInserted(first, last); });
    connect(store, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { rowsRemoved(first, last); });
}

ServerEditor::~ServerEditor() = default;

qint64 ServerEditor::portFrom(const QString &text)
{
    return parseWholeNumber(text).value_or(SSHConfig::defaultPort);
}

QString ServerEditor::keyFileProblem(const QString &identityFile)
{
    // Trimming serves only this test for blanks; the path is opened as typed.
    if (identityFile.trimmed().isEmpty())
        return required();
    try {
        if (FileUtils::openRegularFile(FileUtils::expandHome(identityFile)).valid())
            return {};
    } catch (const std::exception &) {
        // Not a regular file, not readable, or no home folder for "~".
    }
    return cannotRead();
}

bool ServerEditor::addOrUpdateConfig()
{
    // A refused press leaves the messages of the press before it as they are.
    if (m_checkingKeyFile || !m_store) {
        emit submitted(false);
        return false;
    }
    // Not trimmed: a name of blanks is a name.
    setChecks(m_name.isEmpty(), m_host.isEmpty(), m_username.isEmpty());
    // Checked trimmed because storeForm() stores it trimmed, so the check and the record agree.
    setJumpHostProblem(jumpHostProblemOf(m_name, m_jumpHost.trimmed()));
    // Called on its own line: inside the || chain below it would be skipped once a field is
    // missing, and its messages would not show.
    const bool controls = setTextProblems(true);
    const bool fieldsMissing =
        m_nameMissing || m_hostMissing || m_usernameMissing || !m_jumpHostProblem.isEmpty() || controls;
    if (m_auth == SSHConfig::Auth::Key && !m_identityFile.trimmed().isEmpty()) {
        // Also with a field missing, so that every message of this press shows.
        _checkKeyFileAndStore(m_identityFile, fieldsMissing);
        // True here means only that the check has started; submitted() brings the result.
        return !fieldsMissing;
    }
    // A key record gets here only with a blank file name. For the other kinds this clears a
    // message left from an earlier press.
    setIdentityFileProblem(m_auth == SSHConfig::Auth::Key ? required() : QString());
    if (fieldsMissing || !m_identityFileProblem.isEmpty()) {
        emit submitted(false);
        return false;
    }
    storeForm();
    emit submitted(true);
    return true;
}

QCoro::Task<> ServerEditor::_checkKeyFileAndStore(QString identityFile, bool fieldsMissing)
{
    // The editor may be destroyed during the wait, so no member may be touched afterwards before
    // this pointer is tested. The arguments are taken by value for the same reason.
    QPointer<ServerEditor> self(this);
    const quint64 revision = m_formRevision;
    // The coroutine runs up to its co_await before the caller gets control back, so the next press
    // already finds this set.
    m_checkingKeyFile = true;
    // The lambda captures the path alone and calls a static method, so the storage thread never
    // reads the form.
    auto task = StorageThread::run([identityFile] { return keyFileProblem(identityFile); });
    QString problem;
    try {
        problem = co_await std::move(task);
    } catch (const std::exception &) {
        problem = cannotRead();
    }
    if (!self)
        co_return;
    // Reset before the early exit below; left set, it would refuse every later press.
    m_checkingKeyFile = false;
    // The answer is about a form that is no longer on screen: the press is dropped.
    if (m_formRevision != revision || !m_store) {
        emit submitted(false);
        co_return;
    }
    setIdentityFileProblem(problem);
    // With a field missing the file was looked at only for its message, and nothing is stored.
    const bool stored = !fieldsMissing && problem.isEmpty();
    if (stored)
        storeForm();
    emit submitted(stored);
}

void ServerEditor::storeForm()
{
    // A hidden field is not part of the record: a key or agent record keeps a password only
    // when the form shows it.
    const bool key = m_auth == SSHConfig::Auth::Key;
    // For example, a password typed into a new form that is then switched to the agent is dropped:
    // passwordShown() is false by then.
    auto record = std::make_shared<const SSHConfig>(
        m_name, m_host, m_username, passwordShown() ? m_password : QString(), portFrom(m_port), m_auth,
        key ? m_identityFile : QString(), key ? m_passphrase : QString(), m_jumpHost.trimmed());
    // Deletions keep the editing place on its record, so it always names a row here.
    const std::optional<qsizetype> row = m_editingIndex;
    // Clearing also ends the editing, so the record and the row are taken first. It comes before
    // the store changes, so the row handlers find no index to move.
    clearForm();
    if (row && *row < m_store->count())
        m_store->replace(int(*row), std::move(record));
    else
        m_store->append({std::move(record)});
}

void ServerEditor::clearForm()
{
    m_name.clear();
    m_host.clear();
    m_username.clear();
    m_password.clear();
    m_port = QString::number(SSHConfig::defaultPort);
    m_auth = SSHConfig::Auth::Password;
    m_identityFile.clear();
    m_passphrase.clear();
    m_jumpHost.clear();
    m_jumpHostProblem.clear();
    m_passwordShown = false;
    m_identityFileProblem.clear();
    // The fields above are written directly, not through setField(), so one call announces them
    // together. It also raises the revision, which drops a key file check still under way.
    formEdited();
    setChecks(false, false, false);
    setTextProblems(false);
    setEditingIndex(std::nullopt);
}

void ServerEditor::loadToForm(int row)
{
    const SSHConfigPtr record = m_store ? m_store->record(row) : SSHConfigPtr();
    // A row without a record leaves the form and the editing place untouched.
    if (!record)
        return;
    m_name = record->name;
    m_host = record->host;
    m_username = record->username;
    m_password = record->password;
    m_port = QString::number(record->port);
    m_auth = record->auth;
    m_identityFile = record->identityFile;
    m_passphrase = record->passphrase;
    m_jumpHost = record->jumpHost;
    m_jumpHostProblem.clear();
    // Settled when the record is loaded, so the field stays in view while its text is being
    // deleted.
    m_passwordShown = !record->password.isEmpty();
    m_identityFileProblem.clear();
    formEdited();
    setChecks(false, false, false);
    setTextProblems(false);
    setEditingIndex(row);
}

// With row 2 being edited, inserting rows 0 to 1 moves the index to 4; rows inserted behind it
// change nothing.
void ServerEditor::rowsInserted(int first, int last)
{
    // The stored list arriving goes before records added meanwhile.
    if (m_editingIndex && *m_editingIndex >= first)
        setEditingIndex(*m_editingIndex + (last - first + 1));
}

// With row 5 being edited, removing rows 1 to 2 moves the index to 3. Neither row handler raises
// the form revision, so a running key file check still stores its record: at the moved row, or as
// a new one if its row was removed.
void ServerEditor::rowsRemoved(int first, int last)
{
    if (!m_editingIndex)
        return;
    // The form keeps what was typed; with its record gone, the primary button creates.
    if (*m_editingIndex >= first && *m_editingIndex <= last)
        setEditingIndex(std::nullopt);
    else if (*m_editingIndex > last)
        setEditingIndex(*m_editingIndex - (last - first + 1));
}

void ServerEditor::setAuth(int value)
{
    // The range test relies on Password being the lowest value of the enum and Key the highest.
    if (value < int(SSHConfig::Auth::Password) || value > int(SSHConfig::Auth::Key) || value == int(m_auth))
        return;
    m_auth = SSHConfig::Auth(value);
    formEdited();
}

void ServerEditor::setField(QString &field, const QString &text)
{
    // Writing back the same text is no change; counting it would drop a running key file check.
    if (field == text)
        return;
    field = text;
    formEdited();
}

void ServerEditor::formEdited()
{
    ++m_formRevision;
    emit formChanged();
}

QString ServerEditor::jumpHostProblemOf(const QString &name, const QString &jumpHost) const
{
    if (!m_store)
        return {};
    // The chain is followed through the list as it will be, with this record in its place.
    QList<SSHConfigPtr> records = m_store->records();
    // The stored version must go, or the chain could be followed through its old jump host. If A
    // went through B and the form now says C, only A through C is in the list. The list is a local
    // one, so the store is not altered.
    if (m_editingIndex && *m_editingIndex < records.size())
        records.removeAt(*m_editingIndex);
    // Name and jump host are the form's; the other values are mere fillers.
    records.append(std::make_shared<const SSHConfig>(
        name, QString(), QString(), QString(), 0, SSHConfig::Auth::Password, QString(), QString(), jumpHost));
    return tabulo::jumpHostProblem(name, jumpHost, records);
}

void ServerEditor::setJumpHostProblem(const QString &problem)
{
    if (problem == m_jumpHostProblem)
        return;
    m_jumpHostProblem = problem;
    emit checksChanged();
}

void ServerEditor::setIdentityFileProblem(const QString &problem)
{
    if (problem == m_identityFileProblem)
        return;
    m_identityFileProblem = problem;
    emit checksChanged();
}

bool ServerEditor::setTextProblems(bool check)
{
    // With check false all three texts become empty, which is how the form's messages are cleared.
    const QString name = check ? controlProblemOf(m_name) : QString();
    const QString host = check ? controlProblemOf(m_host) : QString();
    const QString username = check ? controlProblemOf(m_username) : QString();
    if (name != m_nameProblem || host != m_hostProblem || username != m_usernameProblem) {
        m_nameProblem = name;
        m_hostProblem = host;
        m_usernameProblem = username;
        emit checksChanged();
    }
    return !name.isEmpty() || !host.isEmpty() || !username.isEmpty();
}

void ServerEditor::setChecks(bool name, bool host, bool username)
{
    if (name == m_nameMissing && host == m_hostMissing && username == m_usernameMissing)
        return;
    m_nameMissing = name;
    m_hostMissing = host;
    m_usernameMissing = username;
    emit checksChanged();
}

void ServerEditor::setEditingIndex(std::optional<qsizetype> index)
{
    if (index == m_editingIndex)
        return;
    m_editingIndex = index;
    emit editingChanged();
}

} // namespace tabulo
