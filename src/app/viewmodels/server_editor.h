#pragma once

#include "services/ssh_config.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <optional>

namespace tabulo {

class ServerStore;

// The settings screen's form: the nine fields of a record as typed, which record it edits,
// and the checks of the primary button, which stores the record in the server store.
class ServerEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The form, as typed: nothing is trimmed except the port when a record is made.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY formChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY formChanged)
    // 0 password, 1 SSH agent, 2 key file (SSHConfig::Auth).
    Q_PROPERTY(int auth READ auth WRITE setAuth NOTIFY formChanged)
    Q_PROPERTY(QString identityFile READ identityFile WRITE setIdentityFile NOTIFY formChanged)
    Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY formChanged)
    // The name of the record to go through, or empty for a direct connection.
    Q_PROPERTY(QString jumpHost READ jumpHost WRITE setJumpHost NOTIFY formChanged)
    // Why the jump host was refused by the last press of the primary button (itself, not
    // saved, a loop), or empty.
    Q_PROPERTY(QString jumpHostProblem READ jumpHostProblem NOTIFY checksChanged)
    // Whether the form shows the password: always for a password record; for a key or agent
    // record only when the record holds one, so that it can be seen and cleared.
    Q_PROPERTY(bool passwordShown READ passwordShown NOTIFY formChanged)
    // "Required" or "Cannot read" for the key file after the last press of the primary
    // button (once the file has been looked at, off the GUI thread); empty when it is fine
    // or not used.
    Q_PROPERTY(QString identityFileProblem READ identityFileProblem NOTIFY checksChanged)
    // Set by the last press of the primary button; cleared when the form is cleared or filled.
    Q_PROPERTY(bool nameMissing READ nameMissing NOTIFY checksChanged)
    Q_PROPERTY(bool hostMissing READ hostMissing NOTIFY checksChanged)
    Q_PROPERTY(bool usernameMissing READ usernameMissing NOTIFY checksChanged)
    // Why the last press refused the name, host or user as typed (a line break, a tab or
    // another control character, which would show as two lines or a forged entry wherever
    // the record is listed), or empty. Set and cleared as the missing flags are.
    Q_PROPERTY(QString nameProblem READ nameProblem NOTIFY checksChanged)
    Q_PROPERTY(QString hostProblem READ hostProblem NOTIFY checksChanged)
    Q_PROPERTY(QString usernameProblem READ usernameProblem NOTIFY checksChanged)
    // The row being edited, or -1 while the form creates a new record.
    Q_PROPERTY(int editingIndex READ editingIndex NOTIFY editingChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)

public:
    // Edits the application's server store.
    explicit ServerEditor(QObject *parent = nullptr);
    ServerEditor(ServerStore *store, QObject *parent = nullptr);
    ~ServerEditor() override;

    QString name() const { return m_name; }
    void setName(const QString &text) { setField(m_name, text); }
    QString host() const { return m_host; }
    void setHost(const QString &text) { setField(m_host, text); }
    QString username() const { return m_username; }
    void setUsername(const QString &text) { setField(m_username, text); }
    QString password() const { return m_password; }
    void setPassword(const QString &text) { setField(m_password, text); }
    QString port() const { return m_port; }
    void setPort(const QString &text) { setField(m_port, text); }
    int auth() const { return int(m_auth); }
    void setAuth(int value);
    QString identityFile() const { return m_identityFile; }
    void setIdentityFile(const QString &text) { setField(m_identityFile, text); }
    QString passphrase() const { return m_passphrase; }
    void setPassphrase(const QString &text) { setField(m_passphrase, text); }
    QString jumpHost() const { return m_jumpHost; }
    void setJumpHost(const QString &text) { setField(m_jumpHost, text); }
    QString jumpHostProblem() const { return m_jumpHostProblem; }
    bool passwordShown() const { return m_auth == SSHConfig::Auth::Password || m_passwordShown; }
    QString identityFileProblem() const { return m_identityFileProblem; }
    bool nameMissing() const { return m_nameMissing; }
    bool hostMissing() const { return m_hostMissing; }
    bool usernameMissing() const { return m_usernameMissing; }
    QString nameProblem() const { return m_nameProblem; }
    QString hostProblem() const { return m_hostProblem; }
    QString usernameProblem() const { return m_usernameProblem; }
    int editingIndex() const { return m_editingIndex.value_or(-1); }
    bool editing() const { return m_editingIndex.has_value(); }

    // "Required" when a key record names no file, "Cannot read" when it names something that
    // is not a regular file that can be opened ("~" is the home folder), otherwise the empty
    // text. Opens the file: never call it on the GUI thread. Never waits for a FIFO's writer.
    static QString keyFileProblem(const QString &identityFile);
    // The port a form text stands for: a whole number (trimmed; decimal with an optional
    // sign, or "0x" and hex digits) that fits in 64 bits, otherwise 22. No range test.
    static qint64 portFrom(const QString &text);

    // The primary button. Checks the form; with a required field empty it only shows the
    // messages and returns false. Otherwise it appends a new record, or replaces the one
    // being edited in its place, clears the form and starts saving. A key record's file is
    // looked at on the storage thread first: then it returns true at once, and the record is
    // stored (or "Cannot read" shown) when the check is back, unless the form changed in
    // between. A press while a check runs is refused. submitted() tells how every press ended.
    Q_INVOKABLE bool addOrUpdateConfig();
    // Empties the form, sets the port to "22" and ends any editing.
    Q_INVOKABLE void clearForm();
    // Fills the form from a record and edits it.
    Q_INVOKABLE void loadToForm(int row);

signals:
    void formChanged();
    void checksChanged();
    void editingChanged();
    // A press of the primary button has ended: with the record stored, or refused.
    void submitted(bool stored);

private:
    void setField(QString &field, const QString &text);
    void setChecks(bool name, bool host, bool username);
    // The control character checks of the name, host and user; true when one was refused.
    bool setTextProblems(bool check);
    void setEditingIndex(std::optional<qsizetype> index);
    void formEdited();
    void setIdentityFileProblem(const QString &problem);
    void setJumpHostProblem(const QString &problem);
    QString jumpHostProblemOf(const QString &name, const QString &jumpHost) const;
    void storeForm();
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    QCoro::Task<> _checkKeyFileAndStore(QString identityFile, bool fieldsMissing);

    QPointer<ServerStore> m_store;
    QString m_name;
    QString m_host;
    QString m_username;
    QString m_password;
    // A new form reads as a cleared one: the usual port, whichever way the screen opened.
    QString m_port = QString::number(SSHConfig::defaultPort);
    SSHConfig::Auth m_auth = SSHConfig::Auth::Password;
    QString m_identityFile;
    QString m_passphrase;
    QString m_jumpHost;
    QString m_jumpHostProblem;
    bool m_passwordShown = false;
    QString m_identityFileProblem;
    bool m_checkingKeyFile = false;
    // Counts the form's changes, so that a check that comes back after one is dropped.
    quint64 m_formRevision = 0;
    bool m_nameMissing = false;
    bool m_hostMissing = false;
    bool m_usernameMissing = false;
    QString m_nameProblem;
    QString m_hostProblem;
    QString m_usernameProblem;
    // Follows its record as rows come and go in the store.
    std::optional<qsizetype> m_editingIndex;
};

} // namespace tabulo
