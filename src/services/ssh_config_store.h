#pragma once

#include "services/ssh_config.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace tabulo {

// A named set of servers to run on together: the names of its records, in the order given.
struct SavedGroup
{
    QString name;
    QStringList members;
    bool operator==(const SavedGroup &other) const = default;
};

// What the server file holds: the records and the groups.
struct SavedServers
{
    QList<SSHConfigPtr> records;
    QList<SavedGroup> groups;
    // Why a file that is there could not be used ("not valid JSON", "not a regular file (a
    // FIFO)", "Permission denied"…), or the empty text.
    QString problem;
    // Where that file was set aside, or the empty text (also when it was left alone).
    QString aside;
};

// Which servers the window runs on, kept across restarts: a group by its name, or the
// servers themselves (records without secrets, matched by SSHConfig::sameServer).
struct SavedSelection
{
    QString group;
    QList<SSHConfigPtr> servers;
};

// The list of server records as "ssh_config.json" and the secret store keep it.
class SSHConfigStore
{
public:
    // Never fails: a missing, unreadable, too large or malformed file, or one that is not a
    // regular file, gives an empty list (loadServers says why). The file is read on the storage thread.
    // Passwords that the file does not hold come from the secret store; an entry that is missing or out of
    // reach gives the empty password.
    static QCoro::Task<QList<SSHConfigPtr>> loadAll(QString path);
    // The same, with the groups. Without groups the file is the JSON array of the records that
    // every version reads; with groups it is {"servers":[…],"groups":[{"name":…,"members":[…]}]}.
    // A group that is not an object with a string name and an array of string members makes
    // the whole file unusable, as a malformed record does.
    // A file that cannot be used gives no records and says why in `problem`; with
    // `setAside` a regular one is also set aside at once (see AtomicSave), and `aside` names
    // the copy. The set-aside is done in the same storage-thread job as the read. Something
    // that is not a regular file, or a file the link rule refuses, is left where it is.
    static QCoro::Task<SavedServers> loadServers(QString path, bool setAside = false);
    // Writes every password to the secret store, then replaces the file (see AtomicSave),
    // then removes the entries of username, host and port triples that the previous file had
    // and the list no longer has. A store failure ends the save before the file is touched.
    // Saves run one after the other. Yields the path where an unusable old file was set
    // aside, or the empty text. Throws SecretStoreError or FileError.
    static QCoro::Task<QString> saveAll(QString path, QList<SSHConfigPtr> configs,
                                        QList<SavedGroup> groups = {});

    // The selection file, {"group":…} or {"servers":[records]}: never fails, a missing or
    // malformed file is no selection. Both run on the storage thread, saves in order.
    static QCoro::Task<SavedSelection> loadSelection(QString path);
    // Replaces the file (see AtomicSave). Throws FileError.
    static QCoro::Task<> saveSelection(QString path, SavedSelection selection);
};

} // namespace tabulo
