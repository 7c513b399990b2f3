#pragma once

// Small file helpers shared by the storage tests.

#include "coro_wait.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <exception>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The file's bytes, or a null array when there is no file.
inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray bytes = file.readAll();
    return bytes.isNull() ? QByteArray("") : bytes;
}

// Names of the entries of a directory, sorted, hidden ones and FIFOs included.
inline QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

// Every regular file below `root` whose bytes contain `needle`.
inline QStringList filesContaining(const QString &root, const QByteArray &needle)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readBytes(path).contains(needle))
            found << path;
    }
    return found;
}

// Waits for a task and hands back its failure, or null when it succeeded.
template <typename T> std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        waitForTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Why this process cannot mount file systems of its own, or the empty text when it can.
// Set by enterOwnMountNamespace().
inline QString &mountUnavailableReason()
{
    static QString reason = QStringLiteral("the test did not enter a mount namespace of its own");
    return reason;
}

// Moves the whole process into a mount namespace of its own, where what the tests mount is
// seen by nobody else and vanishes with the process. Call at the very start of main(),
// while the process has one thread: a namespace entered later would be the calling
// thread's alone, and the storage thread would not see the mounts.
inline void enterOwnMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        mountUnavailableReason() = QStringLiteral("cannot make a mount namespace (needs root): ") +
                                   QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        mountUnavailableReason() =
            QStringLiteral("cannot make the mounts private: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    mountUnavailableReason().clear();
}

// Mounts a tmpfs of `size` (as mount(8) takes it, e.g. "64k") at `directory`: a real file
// system that really fills up. The reason when it cannot, or the empty text.
inline QString mountSmallFileSystem(const QString &directory, const QByteArray &size)
{
    if (!mountUnavailableReason().isEmpty())
        return mountUnavailableReason();
    QDir().mkpath(directory);
    const QByteArray options = "size=" + size + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(directory).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0)
        return QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

// Fills the file system that holds `directory` to the last byte with a file of its own.
inline void fillFileSystem(const QString &directory)
{
    QFile filler(directory + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(512, 'f');
    while (filler.write(block) == block.size()) {
    }
    // What is left is smaller than a block; take it byte by byte.
    while (filler.write("f", 1) == 1) {
    }
}

// Mounts a small tmpfs at `directory` inside a test function. Where that is impossible the
// test is skipped with the reason, except in CI, which runs as root: there it fails.
#define TABULO_MOUNT_SMALL_FS(directory, size)                                                               \
    do {                                                                                                     \
        const QString reason_ = mountSmallFileSystem((directory), (size));                                   \
        if (!reason_.isEmpty()) {                                                                            \
            if (qEnvironmentVariableIsSet("CI"))                                                             \
                QFAIL(qPrintable(QStringLiteral("CI must run the full-disk test, but ") + reason_));         \
            QSKIP(qPrintable(QStringLiteral("Skipping the full-disk test: ") + reason_));                    \
        }                                                                                                    \
    } while (false)

// The permission bits of what is at `path`, not following a link; -1 when nothing is there.
inline int modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// An account other than the one running the tests ("nobody"), to own files of someone else.
constexpr uid_t kOtherUser = 65534;

// Tests of who owns a link need files of another account, which only root can make. CI runs as
// root; elsewhere such a test fails rather than passing unseen.
#define TABULO_REQUIRE_ROOT()                                                                                \
    do {                                                                                                     \
        if (::geteuid() != 0)                                                                                \
            QFAIL("this test makes files of another account and must run as root (as CI does)");             \
    } while (false)

// A symbolic link at `link` naming `target`, owned by `owner`; false when it cannot be made.
inline bool plantLink(const QString &target, const QString &link, uid_t owner)
{
    const QByteArray native = QFile::encodeName(link);
    return ::symlink(QFile::encodeName(target).constData(), native.constData()) == 0 &&
           ::lchown(native.constData(), owner, owner) == 0;
}

inline bool chownPath(const QString &path, uid_t owner)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, owner) == 0;
}
