#pragma once

#include "services/ssh_config.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace tabulo {

// What the server settings screen holds while it is open: the server records as stored, the
// five texts of its form and which record the form is editing. The screen makes one when it
// opens and drops it when it closes, so every opening starts afresh from the file.
//
// Every change to the list is saved at once, without waiting. A save that completes while the
// screen is open shows "SSH Config Saved"; one that fails shows a notice starting with "✗"
// that names the failure (also after the screen has closed), and the list on screen keeps
// the change for the next save.
class SSHSettingsViewModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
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
    // Whether the form shows the password: always for a password record; for a key or agent
    // record only when the record holds one, so that it can be seen and cleared.
    Q_PROPERTY(bool passwordShown READ passwordShown NOTIFY formChanged)
    // "Required" or "Cannot read" for the key file after the last press of the primary
    // button (once the file has been looked at, off the GUI thread); empty when it is fine
    // or not used.
    Q_PROPERTY(QString identityFileProblem READ identityFileProblem NOTIFY checksChanged)
    // The concrete hosts of ~/.ssh/config, once loadImport() has read them: maps with
    // alias, hostName, user, port, identityFile and present (already a record).
    Q_PROPERTY(QVariantList importHosts READ importHosts NOTIFY importChanged)
    Q_PROPERTY(QStringList importNotes READ importNotes NOTIFY importChanged)
    Q_PROPERTY(bool importLoading READ importLoading NOTIFY importChanged)
    // Filled by prepareForget(): the row, and the known and presented fingerprints.
    Q_PROPERTY(int forgetRow READ forgetRow NOTIFY forgetChanged)
    Q_PROPERTY(QString forgetKnown READ forgetKnown NOTIFY forgetChanged)
    Q_PROPERTY(QString forgetPresented READ forgetPresented NOTIFY forgetChanged)
    // Whether the server showed a key that forgetting would record (not a failure to ask it).
    Q_PROPERTY(bool forgetKeyPresented READ forgetKeyPresented NOTIFY forgetChanged)
    // Set by the last press of the primary button; cleared when the form is cleared or filled.
    Q_PROPERTY(bool nameMissing READ nameMissing NOTIFY checksChanged)
    Q_PROPERTY(bool hostMissing READ hostMissing NOTIFY checksChanged)
    Q_PROPERTY(bool usernameMissing READ usernameMissing NOTIFY checksChanged)
    // The row being edited, or -1 while the form creates a new record.
    Q_PROPERTY(int editingIndex READ editingIndex NOTIFY editingChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)
    // How many records are checked, to run on together.
    Q_PROPERTY(int checkedCount READ checkedCount NOTIFY checkedChanged)

public:
    enum Role
    {
        NameRole = Qt::UserRole + 1,
        HostRole,
        UsernameRole,
        PortRole,
        SubtitleRole,
        AuthRole,    // "Password", "SSH agent" or "Key file"
        HostKeyRole, // the stored key's fingerprints, or the empty text
        CheckedRole, // checked to run on together with the other checked records
    };

    // Starts loading the stored list at once.
    explicit SSHSettingsViewModel(QObject *parent = nullptr);
    ~SSHSettingsViewModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool loaded() const { return m_loaded; }
    int count() const { return int(m_configs.size()); }
    const QList<SSHConfigPtr> &configs() const { return m_configs; }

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
    bool passwordShown() const { return m_auth == SSHConfig::Auth::Password || m_passwordShown; }
    QString identityFileProblem() const { return m_identityFileProblem; }
    QVariantList importHosts() const { return m_importHosts; }
    QStringList importNotes() const { return m_importNotes; }
    bool importLoading() const { return m_importLoading; }
    int forgetRow() const { return m_forgetRow; }
    QString forgetKnown() const { return m_forgetKnown; }
    QString forgetPresented() const { return m_forgetPresented; }
    bool forgetKeyPresented() const
    {
        return !m_forgetPresented.isEmpty() && !m_forgetPresentedEntry.isEmpty();
    }

    // "Required" when a key record names no file, "Cannot read" when it names something that
    // is not a regular file that can be opened ("~" is the home folder), otherwise the empty
    // text. Opens the file: never call it on the GUI thread. Never waits for a FIFO's writer.
    static QString keyFileProblem(const QString &identityFile);

    // Reads ~/.ssh/config off the GUI thread and fills importHosts and importNotes.
    Q_INVOKABLE void loadImport();
    // Adds the chosen rows of importHosts as records, passing over those already present;
    // returns how many were added.
    Q_INVOKABLE int importChosen(const QVariantList &rows);
    // Reads the row's known key and asks the server for the one it presents; forgetChanged
    // tells when both are there, for the confirmation.
    Q_INVOKABLE void prepareForget(int row);
    // After the confirmation: the key prepareForget() showed for the row becomes the one
    // recorded for its server, in place of the keys recorded before. Does nothing unless that
    // key is in view for that row.
    Q_INVOKABLE void forgetHostKey(int row);

    bool nameMissing() const { return m_nameMissing; }
    bool hostMissing() const { return m_hostMissing; }
    bool usernameMissing() const { return m_usernameMissing; }
    int editingIndex() const { return m_editingIndex.value_or(-1); }
    bool editing() const { return m_editingIndex.has_value(); }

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
    // Removes a record without asking and starts saving. Editing follows its record: it ends
    // when that record is deleted, and moves up when an earlier one is.
    Q_INVOKABLE void deleteConfig(int row);
    // The very record object of a row, as a QVariant holding an SSHConfigPtr, for handing to
    // the home screen; an invalid QVariant for a row that does not exist.
    Q_INVOKABLE QVariant recordAt(int row) const;

    int checkedCount() const { return int(m_checked.size()); }
    Q_INVOKABLE void setChecked(int row, bool checked);
    // Checks the rows that stand for these records (QVariants holding SSHConfigPtrs), as
    // soon as the stored list is there: the selection the window holds.
    Q_INVOKABLE void checkRecords(const QVariantList &records);
    // The checked records in the order of the list, for the window's selection.
    Q_INVOKABLE QVariantList checkedRecords() const;

    // The port a form text stands for: a whole number (trimmed; decimal with an optional
    // sign, or "0x" and hex digits) that fits in 64 bits, otherwise 22. No range test.
    static qint64 portFrom(const QString &text);

signals:
    void loadedChanged();
    void countChanged();
    void formChanged();
    void checksChanged();
    void editingChanged();
    void importChanged();
    void forgetChanged();
    // A press of the primary button has ended: with the record stored, or refused.
    void submitted(bool stored);
    void checkedChanged();
    // An edit replaced a record, or a record was deleted (QVariants holding SSHConfigPtrs):
    // whoever holds the record can follow it.
    void recordReplaced(const QVariant &before, const QVariant &after);
    void recordRemoved(const QVariant &record);
    // A save that this screen started has ended (in the order the saves were started), with
    // the notice that it showed.
    void saveFinished(bool succeeded, const QString &notice);

private:
    void setField(QString &field, const QString &text);
    void setChecks(bool name, bool host, bool username);
    void setEditingIndex(std::optional<qsizetype> index);
    void formEdited();
    void setIdentityFileProblem(const QString &problem);
    void storeForm();
    QCoro::Task<> _checkKeyFileAndStore(QString identityFile, bool fieldsMissing);
    QCoro::Task<> _loadConfigs();
    void _saveConfigs();
    QCoro::Task<> _refreshHostKeys();
    QCoro::Task<> _loadImport();
    QCoro::Task<> _prepareForget(int row);
    QCoro::Task<> _forget(int row, QString fingerprint, QByteArray entry);
    void markPresentImports();

    QList<SSHConfigPtr> m_configs;
    bool m_loaded = false;
    // Changes made before the stored list arrived; they are laid on top of it and saved then.
    bool m_changedBeforeLoad = false;

    QString m_name;
    QString m_host;
    QString m_username;
    QString m_password;
    // A new form reads as a cleared one: the usual port, whichever way the screen opened.
    QString m_port = QString::number(SSHConfig::defaultPort);
    SSHConfig::Auth m_auth = SSHConfig::Auth::Password;
    QString m_identityFile;
    QString m_passphrase;
    bool m_passwordShown = false;
    QString m_identityFileProblem;
    bool m_checkingKeyFile = false;
    // Counts the form's changes, so that a check that comes back after one is dropped.
    quint64 m_formRevision = 0;
    QHash<QString, QString> m_hostKeys; // by "user@host:port"
    QVariantList m_importHosts;
    QStringList m_importNotes;
    bool m_importLoading = false;
    int m_forgetRow = -1;
    // Counts prepareForget() calls: only the last one's answers are shown.
    quint64 m_forgetRequest = 0;
    QString m_forgetKnown;
    QString m_forgetPresented;
    QByteArray m_forgetPresentedEntry; // the shown key as it is recorded
    bool m_nameMissing = false;
    bool m_hostMissing = false;
    bool m_usernameMissing = false;
    std::optional<qsizetype> m_editingIndex;
    QList<SSHConfigPtr> m_checked; // the very record objects of the checked rows
    QList<SSHConfigPtr> m_toCheck; // records to check once the stored list is there
    void applyChecks();
};

} // namespace tabulo
