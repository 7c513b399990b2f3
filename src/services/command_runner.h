#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>

namespace tabulo {

// The failure of a local run: the process could not be started, or ended with a non-zero
// exit code. `message` is the standard error text, or the system's reason for a failed start.
class ProcessError : public std::exception
{
public:
    ProcessError(QString executable, QStringList arguments, QString message);

    const QString &executable() const { return m_executable; }
    const QStringList &arguments() const { return m_arguments; }
    const QString &message() const { return m_message; }
    // "ProcessException: <message>\n  Command: <executable> <arguments joined by spaces>"
    QString text() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_executable;
    QStringList m_arguments;
    QString m_message;
    QByteArray m_what;
};

// Runs one executable with its arguments, without a shell, and yields its standard output.
class CommandRunner
{
public:
    // Throws ProcessError when the process cannot start or exits with a non-zero code.
    QCoro::Task<QString> run(QString executable, QStringList arguments) const;
};

} // namespace tabulo
