#include "services/file_utils.h"

#include "services/file_error.h"
#include "services/posix_file.h"
#include "services/storage_thread.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <vector>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tabulo {

namespace {

std::optional<QString> accountHome()
{
#ifdef Q_OS_UNIX
    // A desktop session can start us without HOME (some launchers and service managers do);
    // the password database still knows where the account lives.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    int rc;
    while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // An empty directory would put the data directory at the root of the file system.
    if (rc == 0 && found && found->pw_dir && *found->pw_dir)
        return QFile::decodeName(found->pw_dir);
#endif
    return std::nullopt;
}

std::optional<QString> findHome()
{
    // A variable set to the empty text counts as set.
    if (qEnvironmentVariableIsSet("HOME"))
        return qEnvironmentVariable("HOME");
    if (qEnvironmentVariableIsSet("USERPROFILE"))
        return qEnvironmentVariable("USERPROFILE");
    return accountHome();
}

// Creates `directory` 0700 unless a directory is already there, its missing parents first.
void makeDirectory(const QByteArray &directory)
{
    struct stat info
    {
    };
    if (::stat(directory.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return;
        throw FileError(QStringLiteral("create directory"), QFile::decodeName(directory),
                        posix::errorText(ENOTDIR));
    }
    const qsizetype slash = directory.lastIndexOf('/');
    if (slash > 0)
        makeDirectory(directory.left(slash));
    if (::mkdir(directory.constData(), 0700) != 0 && errno != EEXIST)
        throw FileError(QStringLiteral("create directory"), QFile::decodeName(directory),
                        posix::errorText(errno));
}

QString octal(mode_t mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// Takes group and other permissions away on the storage thread; the log line, or nothing.
QString tightenModes(const QString &directory)
{
    const QByteArray native = posix::native(directory);
    struct stat info
    {
    };
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return QString();
    QStringList parts;
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) == 0)
        parts << directory + QLatin1Char(' ') + octal(info.st_mode) + QStringLiteral(" → 0700");

    posix::Descriptor folder(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The listing gets a descriptor of its own, which closedir() closes.
    const int listed = folder.valid() ? ::dup(folder.get()) : -1;
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries && listed >= 0)
        ::close(listed);
    QStringList tightened;
    while (entries) {
        const dirent *entry = ::readdir(entries);
        if (!entry)
            break;
        struct stat file
        {
        };
        // Links are not followed: what they point to is not ours to change.
        if (::fstatat(folder.get(), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(file.st_mode) || (file.st_mode & 077) == 0)
            continue;
        if (::fchmodat(folder.get(), entry->d_name, 0600, 0) == 0)
            tightened << QFile::decodeName(entry->d_name) + QLatin1Char(' ') + octal(file.st_mode);
    }
    if (entries)
        ::closedir(entries);
    if (!tightened.isEmpty()) {
        tightened.sort();
        parts << tightened.join(QStringLiteral(", ")) + QStringLiteral(" → 0600");
    }
    if (parts.isEmpty())
        return QString();
    return QStringLiteral("Data folder made private: ") + parts.join(QStringLiteral("; "));
}

// Follows the links at `native` one by one (the way open() would) and refuses the first one
// that is not the effective user's, or a last file it does not own. A path that is no link
// passes whoever owns it: only a link can steer a write somewhere the user did not choose.
void refuseForeignLinkChain(const QString &path, QByteArray native)
{
    const uid_t self = ::geteuid();
    // As many links as the kernel follows in one path before it gives up (ELOOP).
    constexpr int kMaxLinks = 40;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat info
        {
        };
        if (::lstat(native.constData(), &info) != 0)
            return; // nothing there: nothing to follow
        if (!S_ISLNK(info.st_mode)) {
            if (links > 0 && info.st_uid != self)
                throw ForeignLinkError(path);
            return;
        }
        if (info.st_uid != self)
            throw ForeignLinkError(path);
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(native.constData(), target.data(), std::size_t(target.size()));
        if (length < 0)
            throw FileError(QStringLiteral("write"), path, posix::errorText(errno));
        target.truncate(length);
        if (!target.startsWith('/')) {
            const qsizetype slash = native.lastIndexOf('/');
            target.prepend(slash >= 0 ? native.left(slash + 1) : QByteArray());
        }
        native = target;
    }
    throw FileError(QStringLiteral("write"), path, posix::errorText(ELOOP));
}

QString zeroPadded(long long value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

QString localTimestampNow()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto seconds = floor<std::chrono::seconds>(now);
    const auto micro = duration_cast<microseconds>(now - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return FileUtils::formatTimestamp(local, static_cast<int>(micro));
}

} // namespace

QString FileUtils::home()
{
    static const std::optional<QString> value = findHome();
    if (!value)
        throw FileError(QStringLiteral("No home directory is known: neither HOME nor USERPROFILE is set, "
                                       "and the system has no home directory for this account"));
    return *value;
}

QString FileUtils::dataDirectory()
{
    return home() + QStringLiteral("/.tabulo_history");
}

QString FileUtils::getHistoryFilePath()
{
    return home() + QStringLiteral("/.tabulo_history/history.json");
}

QString FileUtils::getSSHConfigFilePath()
{
    return home() + QStringLiteral("/.tabulo_history/ssh_config.json");
}

QString FileUtils::getLogFilePath()
{
    return home() + QStringLiteral("/.tabulo_history/commands.log");
}

QString FileUtils::getSelectionFilePath()
{
    return home() + QStringLiteral("/.tabulo_history/selection.json");
}

QString FileUtils::getKnownHostsFilePath()
{
    return home() + QStringLiteral("/.tabulo_history/known_hosts");
}

QString FileUtils::formatTimestamp(const std::tm &local, int microsecond)
{
    const long long year = 1900LL + local.tm_year;
    QString text;
    if (year < -9999 || year > 9999)
        text =
            (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + zeroPadded(year < 0 ? -year : year, 6);
    else
        text = (year < 0 ? QStringLiteral("-") : QString()) + zeroPadded(year < 0 ? -year : year, 4);
    text += QLatin1Char('-') + zeroPadded(local.tm_mon + 1, 2) + QLatin1Char('-') +
            zeroPadded(local.tm_mday, 2) + QLatin1Char('T') + zeroPadded(local.tm_hour, 2) +
            QLatin1Char(':') + zeroPadded(local.tm_min, 2) + QLatin1Char(':') + zeroPadded(local.tm_sec, 2) +
            QLatin1Char('.');
    if (microsecond % 1000 == 0)
        text += zeroPadded(microsecond / 1000, 3);
    else
        text += zeroPadded(microsecond, 6);
    return text;
}

void FileUtils::ensureParentDirectory(const QString &path)
{
    QByteArray parent = posix::native(path);
    const qsizetype slash = parent.lastIndexOf('/');
    if (slash <= 0)
        return;
    parent.truncate(slash);
    makeDirectory(parent);
}

void FileUtils::refuseForeignLinks(const QString &path)
{
    QByteArray native = posix::native(path);
    const qsizetype slash = native.lastIndexOf('/');
    if (slash > 0)
        refuseForeignLinkChain(QFile::decodeName(native.left(slash)), native.left(slash));
    refuseForeignLinkChain(path, native);
}

QString FileUtils::expandTilde(const QString &path, const QString &home)
{
    if (path == u'~')
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

QString FileUtils::expandHome(const QString &path)
{
    return path.startsWith(u'~') ? expandTilde(path, home()) : path;
}

posix::Descriptor FileUtils::openRegularFile(const QString &path)
{
    const QByteArray native = posix::native(path);
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat info
    {
    };
    if (::stat(native.constData(), &info) != 0) {
        if (errno == ENOENT)
            return posix::Descriptor();
        throw FileError(QStringLiteral("read"), path, posix::errorText(errno));
    }
    if (!S_ISREG(info.st_mode))
        throw NotRegularFileError(path, posix::kindOf(info.st_mode));

    // Without waiting, and checked again once open: what is there may have changed since.
    posix::Descriptor file(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        if (errno == ENOENT)
            return file;
        throw FileError(QStringLiteral("read"), path, posix::errorText(errno));
    }
    if (::fstat(file.get(), &info) != 0)
        throw FileError(QStringLiteral("read"), path, posix::errorText(errno));
    if (!S_ISREG(info.st_mode))
        throw NotRegularFileError(path, posix::kindOf(info.st_mode));
    return file;
}

std::optional<QByteArray> FileUtils::readWholeFile(const QString &path, qint64 maxBytes)
{
    const auto tooLarge = [&] {
        return FileError(QStringLiteral("read"), path, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    };
    posix::Descriptor file = openRegularFile(path);
    if (!file.valid())
        return std::nullopt;
    struct stat info
    {
    };
    if (::fstat(file.get(), &info) != 0)
        throw FileError(QStringLiteral("read"), path, posix::errorText(errno));
    if (info.st_size > maxBytes)
        throw tooLarge();

    // The size is a hint only: the file may grow or shrink while it is read.
    QByteArray content;
    content.resize(static_cast<qsizetype>(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (filled > maxBytes)
                throw tooLarge();
            content.resize(std::min<qsizetype>(content.size() * 2, maxBytes + 1));
        }
        const ssize_t got =
            ::read(file.get(), content.data() + filled, static_cast<size_t>(content.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(QStringLiteral("read"), path, posix::errorText(errno));
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maxBytes)
        throw tooLarge();
    content.truncate(filled);
    return content;
}

QCoro::Task<> FileUtils::appendToLog(QString text)
{
    const QString path = getLogFilePath();
    // The job is a named task: GCC 12 destroys a closure made within a co_await twice.
    auto job = StorageThread::run([path, text] {
        ensureParentDirectory(path);
        // The time is taken after the directory exists, just before the write.
        const QByteArray entry =
            (QLatin1Char('[') + localTimestampNow() + QStringLiteral("] ") + text + QLatin1Char('\n'))
                .toUtf8();
        const QByteArray native = posix::native(path);
        struct stat info
        {
        };
        if (::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode))
            throw NotRegularFileError(path, posix::kindOf(info.st_mode));
        refuseForeignLinks(path);
        // A log that was no link when checked is opened without following one, so that a
        // link put there since cannot steer the entry into another file.
        const bool isLink = ::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode);
        // Unbuffered append: the entry reaches the file in one write at its end, so
        // overlapping entries can never interleave and earlier entries are never rewritten.
        // Not waiting in open(): a FIFO put there since the check must not hang the thread.
        posix::Descriptor file(::open(native.constData(),
                                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                          (isLink ? 0 : O_NOFOLLOW),
                                      0600));
        if (!file.valid())
            throw FileError(QStringLiteral("open"), path, posix::errorText(errno));
        if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
            throw NotRegularFileError(path, posix::kindOf(info.st_mode));
        ssize_t written;
        do
            written = ::write(file.get(), entry.constData(), static_cast<size_t>(entry.size()));
        while (written < 0 && errno == EINTR);
        if (written < 0)
            throw FileError(QStringLiteral("write to"), path, posix::errorText(errno));
        if (written != entry.size())
            throw FileError(QStringLiteral("write to"), path,
                            QStringLiteral("only part of the entry was written"));
        if (file.close() != 0)
            throw FileError(QStringLiteral("write to"), path, posix::errorText(errno));
    });
    co_await job;
}

QCoro::Task<QString> FileUtils::makeDataDirectoryPrivate()
{
    const QString directory = dataDirectory();
    auto job = StorageThread::run([directory] { return tightenModes(directory); });
    const QString line = co_await job;
    if (!line.isEmpty())
        co_await appendToLog(line);
    co_return line;
}

} // namespace tabulo
