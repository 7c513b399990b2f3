#pragma once

#include "services/run_control.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>

namespace tabulo {

// The failure of a local run: the process could not be started, or ended with a non-zero
// exit code. `message` is the standard error text, or the system's reason for a failed start.
class ProcessError : public std::exception
{
public:
    // `startError`: the errno of a start that failed, 0 for a process that ran.
    ProcessError(QString executable, QStringList arguments, QString message, int startError = 0);

    const QString &executable() const { return m_executable; }
    const QStringList &arguments() const { return m_arguments; }
    const QString &message() const { return m_message; }
    // A process that ran: "ProcessException: <message>\n  Command: <executable> <arguments
    // joined by spaces>"; one that could not start: startFailureText().
    QString text() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_executable;
    QStringList m_arguments;
    QString m_message;
    int m_startError = 0;
    QByteArray m_what;
};

// The text a user reads for a failure: a ProcessError's text(), otherwise what().
QString exceptionText(const std::exception &e);

// Why a program could not be started, naming it as typed: "docker: command not found",
// "./tool: permission denied", "/opt/x: no such file or directory", ….
QString startFailureText(const QString &executable, int error);

// How a local run ended and everything it printed.
struct LocalRunResult
{
    enum class End
    {
        Finished,      // the process exited, or a signal that nobody here sent ended it
        FailedToStart, // the system could not start it: `message` says why
        Stopped,       // stopped through its RunHandle or endAllRuns()
        OutputLimit,   // printed more than the limit: ended, output kept up to the limit
    };

    End end = End::FailedToStart;
    int exitCode = -1; // the exit status when the process exited, otherwise -1
    int signal = 0;    // the signal that ended the process, otherwise 0
    // Both streams in full (up to the output limit): the standard output as the bytes came
    // (decodeOutput() gives its text; the parsers read the bytes themselves), the standard
    // error, which is only ever shown, decoded.
    QByteArray standardOutput;
    QString standardError;
    // FailedToStart: the system's reason ("No such file or directory"); Finished with a
    // failure: the standard error text; OutputLimit: outputLimitText(); otherwise empty.
    QString message;
    // The error line a user reads, without a leading mark: startFailureText() for a failed
    // start, the ProcessError text for a failed exit, outputLimitText() for OutputLimit,
    // empty otherwise.
    QString errorText;
    int startError = 0;                    // FailedToStart: the errno
    std::chrono::milliseconds duration{0}; // from start until the process ended

    bool succeeded() const { return end == End::Finished && exitCode == 0 && signal == 0; }
};

// Runs one executable with its arguments, without a shell, the way the system starts a
// program: the executable is looked up on PATH by the system, argv[0] is the name as typed,
// and a file without a "#!" line runs under /bin/sh. Each run gets a process group of its
// own, so that stopping it reaches the programs it started as well. Standard input is at
// its end; working directory and environment are inherited.
class CommandRunner
{
public:
    // Never throws. Stopping (options.handle): SIGTERM to the whole process group, SIGKILL
    // 2 s later to whatever of the group is still there; the result comes when the process
    // has ended and keeps what it printed until then. Past the output limit the same
    // happens and the result says OutputLimit.
    QCoro::Task<LocalRunResult> run(QString executable, QStringList arguments, RunOptions options) const;

    // Yields the standard output of a successful run. Throws ProcessError when the process
    // cannot start or exits with a non-zero code, std::runtime_error with outputLimitText()
    // past the output limit.
    QCoro::Task<QString> run(QString executable, QStringList arguments) const;
};

} // namespace tabulo
