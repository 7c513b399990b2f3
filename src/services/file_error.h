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
        : m_path(std::move(path)), m_text(QStringLiteral("Cannot ") + action + QLatin1Char(' ') + m_path +
                                          QStringLiteral(": ") + reason),
          m_what(m_text.toUtf8())
    {}
    // A failure that is not about one path, told in a whole sentence.
    explicit FileError(QString text) : m_text(std::move(text)), m_what(m_text.toUtf8()) {}
    // A failure about one path, told in a whole sentence that names it.
    FileError(QString path, QString text)
        : m_path(std::move(path)), m_text(std::move(text)), m_what(m_text.toUtf8())
    {}

    const QString &path() const { return m_path; }
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_path;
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
    {}
};

} // namespace tabulo
