#pragma once

#include "services/ssh_config.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace tabulo {

// The list of server records as "ssh_config.json" and the secret store keep it.
class SSHConfigStore
{
public:
    // Never fails: a missing, unreadable, too large or malformed file, or one that is not a
    // regular file, gives an empty list. The file is read on the storage thread. Passwords
    // that the file does not hold come from the secret store; an entry that is missing or
    // out of reach gives the empty password.
    static QCoro::Task<QList<SSHConfigPtr>> loadAll(QString path);
    // Writes every password to the secret store, then replaces the file (see AtomicSave),
    // then removes the entries of username, host and port triples that the previous file had
    // and the list no longer has. A store failure ends the save before the file is touched.
    // Saves run one after the other. Yields the path where an unusable old file was set
    // aside, or the empty text. Throws SecretStoreError or FileError.
    static QCoro::Task<QString> saveAll(QString path, QList<SSHConfigPtr> configs);
};

} // namespace tabulo
