#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tabulo {

// One concrete host of the user's OpenSSH client configuration, resolved as the ssh client
// resolves it: the first value of each option wins, defaults fill the rest.
struct SshHostEntry
{
    QString alias;        // the name after "Host"
    QString hostName;     // HostName, "%h" replaced; the alias when not set
    QString user;         // User; the local user when not set
    qint64 port = 22;     // Port
    QString identityFile; // the first IdentityFile, "~" and "%d %u %h %r %%" expanded; empty when none
    // ProxyJump, when it names one other Host of the file (its alias); a jump that names
    // anything else, or several hops, is left out with a note.
    QString jumpHost;

    bool operator==(const SshHostEntry &other) const = default;
};

struct SshClientConfig
{
    QList<SshHostEntry> hosts; // in the order their first Host line appears
    QStringList notes;         // what was passed over and why, one short line each
};

// Reads `path` (usually ~/.ssh/config) and the files it includes. Host patterns ("*", "?",
// "!") name no concrete host and are not listed, but their options apply to the hosts they
// match; Match blocks are passed over with a note. Never fails: a missing file gives no
// hosts, an unreadable one a note. Blocking file I/O: call it off the GUI thread.
SshClientConfig readSshClientConfig(const QString &path, const QString &home, const QString &localUser);

} // namespace tabulo
