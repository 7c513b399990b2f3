#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace tabulo::process {

// A started command: its leader, the reading ends of its output pipes (non-blocking), or why
// it did not start.
struct Spawned
{
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    int error = 0; // errno of a failed start
};

// Starts `executable` (looked up in PATH) with `arguments` as they are, no shell: standard
// input from /dev/null, the leader of a process group of its own, every signal at its default.
Spawned spawn(const QString &executable, const QStringList &arguments);
// A descriptor that becomes readable when `pid` ends, or -1 where the kernel has none.
int openPidFd(pid_t pid);
// Closes `fd` if open and marks it closed.
void closeFd(int &fd);

} // namespace tabulo::process
