#pragma once

#include "services/outcome.h"
#include "services/ssh_config.h"
#include "services/ssh_config_store.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

namespace tabulo {

// The application's one list of server records, and which of them a run goes to. Whatever
// shows, edits or runs on servers reads this store: the settings screen's list, its editor,
// import and forget-host-key, and the window's view model. Records are immutable objects
// (SSHConfigPtr): an edit replaces one, so a run that already holds a record keeps it.
//
// The list is read from the file (and the keyring) when the settings screen first opens, off
// the GUI thread; every change is saved at once, in the order made. A save ends with
// saveFinished: one that completes while the screen is open also shows "SSH Config Saved";
// one that fails shows a notice starting with "✗" that names the failure, always (the user
// would otherwise find the servers gone at the next start). The list keeps the change for
// the next save.
//
// Two kinds of choice live here: the selection (the servers the next run goes to) and the
// checked rows of the settings screen (servers the user is gathering to run on together,
// until "Run on N servers" makes them the selection). A selected server follows its record:
// an edit replaces it, a deletion takes it out with a notice. The selection carries each
// server's jump host route as the records make it now (withRoute), and a choice of the user
// is kept in the selection file for the next start.
//
// Groups are named lists of record names, saved in the server file with the records. They
// follow renames of their records; a deleted record leaves them.
class ServerStore : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // How many rows are checked, to run on together.
    Q_PROPERTY(int checkedCount READ checkedCount NOTIFY checkedChanged)
    // [{name, label: the name as shown, members: [record names], summary: "web1, web2"}], in the
    // order they were made.
    Q_PROPERTY(QVariantList groups READ groupsForQml NOTIFY groupsChanged)
    // The group the selection came from, or the empty text.
    Q_PROPERTY(QString selectedGroup READ selectedGroup NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelectedConfig READ hasSelectedConfig NOTIFY selectionChanged)
    // The selected server's name, or "3 servers" when several are selected.
    Q_PROPERTY(QString selectedConfigName READ selectedConfigName NOTIFY selectionChanged)
    // The names of the selected servers, in the order they run and their rows come.
    Q_PROPERTY(QStringList selectedServerNames READ selectedServerNames NOTIFY selectionChanged)
    Q_PROPERTY(int selectedServerCount READ selectedServerCount NOTIFY selectionChanged)
    // The same names as one text, "web1, web2, db": the title bar's tooltip.
    Q_PROPERTY(QString selectedServersText READ selectedServersText NOTIFY selectionChanged)
    // The names of the records, in list order, for choosing members and jump hosts.
    Q_PROPERTY(QStringList names READ names NOTIFY namesChanged)
    // What was wrong with the servers file when it was read ("Servers file unreadable: …"),
    // or the empty text.
    Q_PROPERTY(QString fileProblem READ fileProblem NOTIFY fileProblemChanged)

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

    // Empty and not loading: load() reads the file. No default argument: QML must ask
    // create() for the application's one store instead of building its own.
    explicit ServerStore(QObject *parent);
    ~ServerStore() override;

    // The application's one store, made on first use; QML gets the same one.
    static ServerStore *instance();
    static ServerStore *create(QQmlEngine *, QJSEngine *);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool loaded() const { return m_loaded; }
    int count() const { return int(m_records.size()); }
    const QList<SSHConfigPtr> &records() const { return m_records; }
    // The record of a row, or none.
    SSHConfigPtr record(int row) const { return m_records.value(row); }
    // Whether a record reaches this user, host and port (the same server, whatever its name).
    bool contains(const QString &username, const QString &host, qint64 port) const;

    // Starts reading the stored list, the first time only. Records added before it has been
    // read go after the stored ones, as if added after loading. A file that cannot be used is
    // set aside at once and named in a notice and in fileProblem.
    void load();
    // Adds records at the end and starts one save; empty adds nothing.
    void append(const QList<SSHConfigPtr> &records);
    // Puts a record in a row's place and starts saving. A checked or selected record stays so
    // as what replaced it.
    void replace(int row, SSHConfigPtr record);
    // Removes a record without asking and starts saving. Rows that do not exist are ignored.
    Q_INVOKABLE void remove(int row);

    // The settings screen opened: reads the list the first time, the host keys afresh, and
    // checks the selected servers when several are selected. Until close(), saves that
    // complete are confirmed with a notice.
    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    // Reads the fingerprints of the known host keys of every record, off the GUI thread.
    Q_INVOKABLE void refreshHostKeys();

    // The servers the next run goes to, in the order they run.
    const QList<SSHConfigPtr> &selection() const { return m_selection; }
    bool hasSelectedConfig() const { return !m_selection.isEmpty(); }
    QString selectedConfigName() const;
    // Shown, and written as a watch's servers: a name from the file may hold controls.
    QStringList selectedServerNames() const;
    int selectedServerCount() const { return int(m_selection.size()); }
    QString selectedServersText() const { return selectedServerNames().join(QStringLiteral(", ")); }
    // Sets the selection (null records left out), as a program does.
    void setSelection(QList<SSHConfigPtr> records);
    // The user chose these servers to run on (selectionChanged tells it was a choice).
    void choose(QList<SSHConfigPtr> records);
    // Connect: the row's record, as stored, becomes the selection.
    Q_INVOKABLE void chooseRow(int row);
    // "Run on N servers": the checked records, in the order of the list.
    Q_INVOKABLE void chooseChecked();

    int checkedCount() const { return int(m_checked.size()); }
    Q_INVOKABLE void setChecked(int row, bool checked);

    // The names of the checked records, in list order: a new group starts with them.
    Q_INVOKABLE QStringList checkedNames() const;
    const QList<SavedGroup> &groups() const { return m_groups; }
    QVariantList groupsForQml() const;
    QString selectedGroup() const { return m_selectedGroup; }
    QStringList names() const;
    QString fileProblem() const { return m_fileProblem; }
    // A name from the records as the screen shows it (control characters escaped, see
    // shownText), for lists whose values must stay the names themselves.
    Q_INVOKABLE QString shown(const QString &text) const;
    // Makes a group (`oldName` empty) or changes one, and starts saving. Returns why it was
    // refused (no name, a name another group has, no members), or the empty text.
    Q_INVOKABLE QString saveGroup(const QString &oldName, const QString &name, const QStringList &members);
    Q_INVOKABLE void removeGroup(const QString &name);
    // The group's records, in the group's order, become the selection (a user's choice).
    Q_INVOKABLE void chooseGroup(const QString &name);
    // The records a group's member names stand for, in the group's order.
    QList<SSHConfigPtr> groupRecords(const QString &name) const;

signals:
    void loadedChanged();
    void countChanged();
    void groupsChanged();
    void namesChanged();
    void fileProblemChanged();
    void checkedChanged();
    // `chosen` when the user chose the servers, not when a record they stand for changed.
    void selectionChanged(bool chosen);
    // A save has ended (in the order the saves were started), with its message: the notice
    // of a completed save or the failure's.
    void saveFinished(tabulo::Outcome outcome, const QString &message);

private:
    QCoro::Task<> _load();
    QCoro::Task<> _refreshHostKeys();
    void save();
    void checkSelection();
    // Gives each selected server its route through the records as they are now.
    void routeSelection();
    // Keeps the user's choice for the next start.
    void saveSelection();
    void applySavedSelection(const SavedSelection &saved);
    void setSelectionOf(QList<SSHConfigPtr> records, bool chosen, QString group);

    QList<SSHConfigPtr> m_records;
    bool m_loadStarted = false;
    bool m_loaded = false;
    // Changes made before the stored list arrived; they are laid on top of it and saved then.
    bool m_changedBeforeLoad = false;
    int m_openScreens = 0; // a closing screen may go after the next one opened
    // The screen opened before the list was read: the selected servers are checked then.
    bool m_checkAtLoad = false;
    QHash<QString, QString> m_hostKeys; // by "user@host:port"
    QList<SSHConfigPtr> m_selection;
    QList<SSHConfigPtr> m_checked; // the very record objects of the checked rows
    QList<SavedGroup> m_groups;
    QString m_selectedGroup;
    QString m_fileProblem;
    // The selection was set before the stored one was read: the stored one is not applied.
    bool m_selectionSet = false;
};

} // namespace tabulo

Q_DECLARE_METATYPE(tabulo::Outcome)
