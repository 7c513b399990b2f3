#include "services/command_runner.h"

#include "services/output_text.h"

#include <QCoroFuture>
#include <QProcess>
#include <QPromise>

namespace tabulo {

ProcessError::ProcessError(QString executable, QStringList arguments, QString message)
    : m_executable(std::move(executable)), m_arguments(std::move(arguments)), m_message(std::move(message))
{
    m_what = text().toUtf8();
}

QString ProcessError::text() const
{
    return QStringLiteral("ProcessException: ") + m_message + QStringLiteral("\n  Command: ") + m_executable +
           QLatin1Char(' ') + m_arguments.join(QLatin1Char(' '));
}

namespace {
// QProcess words a failed start as "<call>: <system reason>"; users want the system's own
// reason ("No such file or directory"), which is what follows the last colon.
QString systemReason(const QProcess &process)
{
    const QString text = process.errorString();
    const auto colon = text.lastIndexOf(QLatin1String(": "));
    return colon < 0 ? text : text.mid(colon + 2);
}
} // namespace

QCoro::Task<QString> CommandRunner::run(QString executable, QStringList arguments) const
{
    QProcess process;
    // Working directory and environment are inherited untouched; the child sees the end
    // of its input at once instead of waiting on the user. QProcess drains both output
    // pipes as data arrives, so a chatty stderr cannot block the child.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);

    // Done when the process has finished (Qt drains both pipes first) or could not start.
    QPromise<void> ended;
    ended.start();
    const auto finish = [&ended] {
        if (!ended.future().isFinished())
            ended.finish();
    };
    QObject::connect(&process, &QProcess::finished, finish);
    QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish();
    });
    process.start(executable, arguments, QIODevice::ReadOnly);
    if (process.state() != QProcess::NotRunning)
        co_await ended.future();
    if (process.error() == QProcess::FailedToStart)
        throw ProcessError(executable, arguments, systemReason(process));

    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        co_return decodeOutput(process.readAllStandardOutput());
    throw ProcessError(executable, arguments, decodeOutput(process.readAllStandardError()));
}

} // namespace tabulo
