// Starting a command as a process of its own: its group, its pipes, its defaults.
#include "services/process_spawn.h"

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace tabulo::process {

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

namespace {

// The file execvp would run for `name`: itself when it names a path, else the first
// executable regular file of that name in PATH.
QByteArray searchPath(const QByteArray &name)
{
    if (name.contains('/'))
        return name;
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray &dir : (path.isEmpty() ? QByteArray("/bin:/usr/bin") : path).split(':')) {
        const QByteArray candidate = (dir.isEmpty() ? QByteArray(".") : dir) + '/' + name;
        struct stat info
        {
        };
        if (::stat(candidate.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.constData(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace

// posix_spawnp (a vfork-like clone) rather than fork: a fork marks every page of this large
// process copy-on-write, and the window paid for it in page faults after each start, a
// watch's every tick. A file without a "#!" line runs under /bin/sh, as execvp runs it.
Spawned spawn(const QString &executable, const QStringList &arguments)
{
    Spawned spawned;
    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(arguments.size()) + 1);
    encoded.push_back(QFile::encodeName(executable));
    for (const QString &argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : encoded)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0 || ::pipe2(outPipe, O_CLOEXEC) < 0 || ::pipe2(errPipe, O_CLOEXEC) < 0) {
        spawned.error = errno;
        for (int fd : {input, outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            closeFd(fd);
        return spawned;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Signals this program ignores or handles start at their defaults in the command, none
    // blocked; the command leads a process group of its own, which Stop signals as a whole.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    if (error == ENOEXEC) {
        const QByteArray file = searchPath(encoded.front());
        std::vector<char *> shell{const_cast<char *>("/bin/sh"), const_cast<char *>(file.constData())};
        shell.insert(shell.end(), argv.begin() + 1, argv.end());
        error = file.isEmpty() ? ENOEXEC
                               : ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, shell.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    int unused = input;
    closeFd(unused);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (error != 0) {
        spawned.error = error;
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        return spawned;
    }
    ::fcntl(outPipe[0], F_SETFL, ::fcntl(outPipe[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, ::fcntl(errPipe[0], F_GETFL) | O_NONBLOCK);
    spawned.pid = pid;
    spawned.out = outPipe[0];
    spawned.err = errPipe[0];
    return spawned;
}

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#else
    Q_UNUSED(pid);
#endif
    return -1;
}

} // namespace tabulo::process
