#pragma once

#include "services/ssh_config.h"

#include <QCoroTask>
#include <QString>

namespace tabulo {

// Runs one command line on a remote server over a connection of its own and hands back
// what the command printed. Each run connects, checks the server's host key against the
// keys recorded in the data directory (and the user's own ~/.ssh/known_hosts, read only),
// logs in by password, runs the command on one exec channel and disconnects again.
//
// The blocking SSH work happens on a thread of its own per run, so the event loop stays
// free and several runs can be in flight at once; the result arrives back on the loop.
class SSHService
{
public:
    explicit SSHService(SSHConfig config);

    // Yields standard output alone when nothing was written to standard error, otherwise
    // "STDERR:\n" + stderr + "\n\nSTDOUT:\n" + stdout. Never throws: every failure comes
    // back as "✗ SSH Error: " + error text. The result does not depend on this object
    // staying alive once the call has been made.
    QCoro::Task<QString> runCommand(QString commandLine);

private:
    SSHConfig _config;
};

} // namespace tabulo
