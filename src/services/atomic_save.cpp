#include "services/atomic_save.h"

#include "services/file_error.h"
#include "services/file_utils.h"
#include "services/posix_file.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tabulo {

namespace {

// The regular file that a save replaces: `path` itself, or what a symbolic link there
// names. A link that names nothing is replaced itself.
QString saveTarget(const QString &path)
{
    const QByteArray native = posix::native(path);
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char *resolved = ::realpath(native.constData(), nullptr);
    if (!resolved)
        return path;
    const QString target = QFile::decodeName(resolved);
    std::free(resolved);
    return target;
}

// True when a regular file is at `path` that its loader could not use.
bool isUnusableFile(const QString &path, const AtomicSave::LoadCheck &loads, qint64 maxBytes)
{
    try {
        const auto content = FileUtils::readWholeFile(path, maxBytes);
        return content && !loads(*content);
    } catch (const NotRegularFileError &) {
        throw;
    } catch (const FileError &) {
        // Unreadable or too large for us means unusable for the loader too.
        return true;
    }
}

void renameOrThrow(const QString &from, const QString &to, bool missingIsFine)
{
    if (::rename(posix::native(from).constData(), posix::native(to).constData()) == 0)
        return;
    if (missingIsFine && errno == ENOENT)
        return;
    throw FileError(QStringLiteral("set aside unusable file"), from, posix::errorText(errno));
}

// Moves older copies one number up, dropping the oldest, and the file to "<path>.bad".
// rename() keeps the file itself instead of writing a copy of what may be private data;
// the copy is then made private like every stored file.
QString setAside(const QString &path)
{
    for (int number = AtomicSave::keptAside - 1; number > 0; --number)
        renameOrThrow(AtomicSave::setAsidePath(path, number - 1), AtomicSave::setAsidePath(path, number),
                      true);
    const QString aside = AtomicSave::setAsidePath(path);
    renameOrThrow(path, aside, false);
    // Through a descriptor that does not follow a link: chmod() would change whatever a link
    // put at that name since named.
    posix::Descriptor copy(
        ::open(posix::native(aside).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info
    {
    };
    if (copy.valid() && ::fstat(copy.get(), &info) == 0 && S_ISREG(info.st_mode))
        ::fchmod(copy.get(), 0600);
    return aside;
}

void syncDirectory(const QByteArray &directory, const QString &path)
{
    posix::Descriptor folder(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        throw FileError(QStringLiteral("write"), path, posix::errorText(errno));
    // Some file systems cannot sync a directory at all; that is no failure of this save.
    if (::fsync(folder.get()) != 0 && errno != EINVAL)
        throw FileError(QStringLiteral("write"), path, posix::errorText(errno));
}

void writeReplacing(const QString &path, const std::function<void(const AtomicSave::Write &)> &produce)
{
    const QByteArray native = posix::native(path);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray directory = slash > 0 ? native.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    // Hidden, next to the file (a rename cannot cross file systems), created 0600.
    QByteArray temporary = directory + "/." + native.mid(slash + 1) + ".XXXXXX";
    posix::Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid())
        throw FileError(QStringLiteral("write"), path, posix::errorText(errno));

    const auto fail = [&](const QString &reason) {
        ::unlink(temporary.constData());
        throw FileError(QStringLiteral("write"), path, reason);
    };
    qint64 written = 0;
    qint64 handedToDisk = 0;
    int writeError = 0;
    const AtomicSave::Write write = [&](std::string_view piece) {
        while (!piece.empty() && writeError == 0) {
            const ssize_t n = ::write(file.get(), piece.data(), std::min<std::size_t>(piece.size(), INT_MAX));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                writeError = n < 0 ? errno : EIO;
            else {
                piece.remove_prefix(static_cast<std::size_t>(n));
                written += n;
            }
        }
#ifdef __linux__
        // A large file starts on its way to the disk while the rest is still being made, so
        // that the sync at the end has little left to wait for. Only a start: the sync below
        // is what checks that it arrived.
        constexpr qint64 kWriteBehind = 8 << 20;
        if (written - handedToDisk >= kWriteBehind) {
            ::sync_file_range(file.get(), handedToDisk, written - handedToDisk, SYNC_FILE_RANGE_WRITE);
            handedToDisk = written;
        }
#endif
        return writeError == 0;
    };
    try {
        produce(write);
    } catch (...) {
        ::unlink(temporary.constData());
        throw;
    }
    if (writeError != 0)
        fail(posix::errorText(writeError));
    if (::fsync(file.get()) != 0)
        fail(posix::errorText(errno));
    struct stat info
    {
    };
    if (::fstat(file.get(), &info) != 0)
        fail(posix::errorText(errno));
    if (info.st_size != written)
        fail(QStringLiteral("the new file holds %1 bytes instead of %2").arg(info.st_size).arg(written));
    if (file.close() != 0)
        fail(posix::errorText(errno));
    try {
        syncDirectory(directory, path);
    } catch (const FileError &) {
        ::unlink(temporary.constData());
        throw;
    }
    if (::rename(temporary.constData(), native.constData()) != 0)
        fail(posix::errorText(errno));
    // The rename itself reaches the disk only with the directory.
    syncDirectory(directory, path);
}

// Content that is already whole, as one piece.
std::function<void(const AtomicSave::Write &)> whole(const QByteArray &content)
{
    return [&content](const AtomicSave::Write &write) {
        write(std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
    };
}

} // namespace

QString AtomicSave::replaceFile(const QString &path, const QByteArray &content, const LoadCheck &loads,
                                qint64 maxBytes)
{
    FileUtils::ensureParentDirectory(path);
    struct stat info
    {
    };
    if (::stat(posix::native(path).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        throw NotRegularFileError(path, posix::kindOf(info.st_mode));
    // Before anything is read, set aside or written: a link planted by another user must not
    // steer any of it.
    FileUtils::refuseForeignLinks(path);

    const QString target = saveTarget(path);
    QString aside;
    if (isUnusableFile(target, loads, maxBytes))
        aside = setAside(target);
    writeReplacing(target, whole(content));
    return aside;
}

QString AtomicSave::setAsideIfUnusable(const QString &path, const LoadCheck &loads, qint64 maxBytes)
{
    struct stat info
    {
    };
    if (::stat(posix::native(path).constData(), &info) != 0)
        return QString();
    if (!S_ISREG(info.st_mode))
        throw NotRegularFileError(path, posix::kindOf(info.st_mode));
    FileUtils::refuseForeignLinks(path);
    const QString target = saveTarget(path);
    return isUnusableFile(target, loads, maxBytes) ? setAside(target) : QString();
}

void AtomicSave::writeFile(const QString &path, const std::function<void(const Write &)> &produce)
{
    struct stat info
    {
    };
    if (::stat(posix::native(path).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        throw NotRegularFileError(path, posix::kindOf(info.st_mode));
    writeReplacing(saveTarget(path), produce);
}

} // namespace tabulo
