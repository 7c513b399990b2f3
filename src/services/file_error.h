#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tabulo {

// A file or directory could not be read, created or written. The text names what was
// attempted and the path, followed by the file system's own reason, e.g.
// "Cannot create directory /home/ann/.tabulo_history: Permission denied".
class FileError : public std::exception
{
public:
    FileError(const QString &action, QString path, const QString &reason)
        : m_path(std::move(path)), m_reason(reason),
          m_text(QStringLiteral("Cannot ") + action + QLatin1Char(' ') + m_path + QStringLiteral(": ") +
                 reason),
          m_what(m_text.toUtf8())
    {}
    // A failure that is not about one path, told in a whole sentence.
    explicit FileError(QString text) : m_text(std::move(text)), m_what(m_text.toUtf8()) {}
    // A failure about one path, told in a whole sentence that names it.
    FileError(QString path, QString text)
        : m_path(std::move(path)), m_text(std::move(text)), m_what(m_text.toUtf8())
    {}

    const QString &path() const { return m_path; }
    // The reason alone, without what was attempted or the path ("Permission denied"); the
    // whole text when there is none of its own.
    const QString &reason() const { return m_reason.isEmpty() ? m_text : m_reason; }
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }

protected:
    void setReason(QString reason) { m_reason = std::move(reason); }

private:
    QString m_path;
    QString m_reason;
    QString m_text;
    QByteArray m_what;
};

// Something other than a regular file is where a stored file belongs: a directory, a FIFO, a
// device, a socket, or a symbolic link to one of them. It is neither read nor replaced, since
// opening a FIFO blocks and replacing a device node or a link's target is never what the
// user wants. The text reads "<path> is not a regular file (<kind>)".
class NotRegularFileError : public FileError
{
public:
    NotRegularFileError(const QString &path, const QString &kind)
        : FileError(path, path + QStringLiteral(" is not a regular file (") + kind + QLatin1Char(')'))
    {
        setReason(QStringLiteral("not a regular file (") + kind + QLatin1Char(')'));
    }
};

// A stored file (or its folder) is a symbolic link that the user the program runs as does not
// own, or names something that user does not own. Writing through it could replace a file of
// another account, such as a system file when run as root with someone else's home, so the
// file is neither written nor set aside. The text names the link.
class ForeignLinkError : public FileError
{
public:
    explicit ForeignLinkError(const QString &link)
        : FileError(link, QStringLiteral("Refusing to write through the link ") + link +
                              QStringLiteral(": it (or what it names) belongs to another user"))
    {}
};

} // namespace tabulo
