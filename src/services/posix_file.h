#pragma once

// Small POSIX helpers shared by the code that reads and writes the stored files. Qt's file
// classes hide the results that matter here (QSaveFile::commit() has been seen to report
// success after its last write failed), so that code calls the system directly.

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace tabulo::posix {

inline QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a file that is not a regular file is, for the user.
inline QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a file");
}

// Owns a file descriptor and closes it, unless it was closed on purpose to see the result.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor &operator=(Descriptor &&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and yields close()'s own result: on some file systems the last write error
    // shows up only here.
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

inline QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace tabulo::posix
