#include "services/run_cli.h"

#include "core/parser_factory.h"
#include "core/shell_pipeline.h"
#include "core/table_export.h"
#include "services/command_line.h"
#include "services/command_runner.h"
#include "services/file_utils.h"
#include "services/quit_signal.h"
#include "services/server_group.h"
#include "services/ssh_config_store.h"
#include "services/ssh_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace tabulo {

namespace {

// The member naming each row's server in a table of several servers: lower case, like the
// members a script reads.
constexpr const char *kServerMember = "server";

// The first quit signal that arrived, 0 before one did.
int g_stopSignal = 0;

void printFailure(const QString &text)
{
    std::fprintf(stderr, "\xE2\x9C\x97 %s\n", text.toUtf8().constData());
}

// The saved servers named in `names` (every saved server for `all`), in that order, or a
// failure that names the servers there are.
QCoro::Task<std::vector<SSHConfig>> findServers(QStringList names, bool all, QString *failure)
{
    const QList<SSHConfigPtr> records = co_await SSHConfigStore::loadAll(FileUtils::getSSHConfigFilePath());
    std::vector<SSHConfig> found;
    if (all) {
        for (const auto &record : records)
            found.push_back(*record);
        if (found.empty())
            *failure = QStringLiteral("No servers are saved");
        co_return found;
    }
    QStringList known;
    for (const auto &record : records)
        known.append(record->name);
    for (const auto &name : names) {
        QList<SSHConfigPtr> matches;
        for (const auto &record : records) {
            if (record->name == name)
                matches.append(record);
        }
        if (matches.size() == 1) {
            found.push_back(*matches.first());
            continue;
        }
        if (matches.isEmpty()) {
            *failure = known.isEmpty()
                           ? QStringLiteral("No server named '%1': no servers are saved").arg(name)
                           : QStringLiteral("No server named '%1'; saved servers: %2")
                                 .arg(name, known.join(QStringLiteral(", ")));
        } else {
            QStringList which;
            for (const auto &match : matches)
                which.append(QStringLiteral("%1@%2:%3").arg(match->username, match->host).arg(match->port));
            *failure =
                QStringLiteral("Server name '%1' is ambiguous: it names %2; give the servers different names")
                    .arg(name, which.join(QStringLiteral(", ")));
        }
        co_return {};
    }
    co_return found;
}

bool writeBytes(const QByteArray &bytes)
{
    return std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) ==
               std::size_t(bytes.size()) &&
           std::fflush(stdout) == 0;
}

// What a run stopped by SIGTERM or SIGINT prints, and the status it exits with: the shell's
// 128 + the signal's number. The remote commands that may outlive the stop are named.
int stoppedRun(const QStringList &warnings)
{
    for (const auto &warning : warnings)
        printFailure(warning);
    printFailure(QStringLiteral("Stopped"));
    return 128 + (g_stopSignal != 0 ? g_stopSignal : SIGTERM);
}

QCoro::Task<int> runOnGroup(RunCliOptions options, std::vector<SSHConfig> servers)
{
    const QStringList labels = serverLabels(servers);
    GroupRunOptions group;
    group.handle = options.stop;
    const std::vector<SSHRunResult> results =
        co_await runOnServers(servers, options.commandLine, std::move(group), &SSHService::runOn);
    const GroupOutcome outcome = mergeServerResults(options.commandLine, labels, results, kServerMember);
    if (options.stop->stopRequested())
        co_return stoppedRun(outcome.warnings);
    bool written = true;
    if (options.raw) {
        // Each answer under the header line the window's log gives it.
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (results[i].end != SSHRunResult::End::Completed)
                continue;
            written = written &&
                      writeBytes(QStringLiteral(">> SSH: %1: %2\n")
                                     .arg(labels[qsizetype(i)], options.commandLine)
                                     .toUtf8()) &&
                      writeBytes(results[i].text.toUtf8());
        }
    } else {
        written = writeTable(outcome.rows, options.format, stdout);
    }
    for (const auto &failure : outcome.failures)
        printFailure(failure);
    if (!options.raw && !outcome.error.isEmpty()) {
        printFailure(QStringLiteral("Error: ") + outcome.error);
        co_return 1;
    }
    if (!written) {
        printFailure(QStringLiteral("Error: cannot write the output"));
        co_return 1;
    }
    co_return outcome.failures.isEmpty() ? 0 : 1;
}

QCoro::Task<int> runOnce(RunCliOptions options)
{
    QString output;
    // Set when the run stopped at the output limit: what came until then is still printed.
    QString limitError;
    bool remote = false;
    RunOptions run;
    run.handle = options.stop;
    if (options.all || !options.servers.isEmpty()) {
        QString failure;
        std::vector<SSHConfig> servers = co_await findServers(options.servers, options.all, &failure);
        if (servers.empty()) {
            printFailure(failure);
            co_return options.all ? 1 : 2;
        }
        if (options.all || servers.size() > 1)
            co_return co_await runOnGroup(std::move(options), std::move(servers));
        const QString name = servers.front().name;
        std::atomic<bool> writeFailed = false;
        if (options.raw) {
            // Passed on as the bytes come, each stream to its own, without being held or
            // decoded: a script reads the remote command's output as if it ran here.
            run.passOn = [&writeFailed](OutputChannel channel, const char *data, qsizetype size) {
                std::FILE *to = channel == OutputChannel::Standard ? stdout : stderr;
                if (std::fwrite(data, 1, std::size_t(size), to) != std::size_t(size))
                    writeFailed = true;
            };
        }
        const SSHRunResult result = co_await SSHService(servers.front()).run(options.commandLine, run);
        if (result.end == SSHRunResult::End::Stopped)
            co_return stoppedRun(result.mayStillRun ? QStringList{mayStillRunText(name)} : QStringList());
        if (result.end == SSHRunResult::End::Failed) {
            std::fprintf(stderr, "%s\n", SSHService::commandText(result).toUtf8().constData());
            co_return 1;
        }
        if (options.raw) {
            if (writeFailed || std::fflush(stdout) != 0) {
                printFailure(QStringLiteral("Error: cannot write the output"));
                co_return 1;
            }
            if (result.end == SSHRunResult::End::OutputLimit) {
                printFailure(result.error);
                co_return 1;
            }
            const QString notStarted = remoteStartFailure(result);
            if (!notStarted.isEmpty()) {
                printFailure(notStarted);
                co_return 1;
            }
            co_return 0;
        }
        const QString notStarted = remoteStartFailure(result);
        if (!notStarted.isEmpty()) {
            printFailure(notStarted);
            co_return 1;
        }
        // The table comes from standard output; what the command wrote to standard error goes
        // to ours, as it would from a command run here.
        output = result.standardOutput;
        if (!result.standardError.isEmpty())
            std::fputs(result.standardError.toUtf8().constData(), stderr);
        remote = true;
        if (result.end == SSHRunResult::End::OutputLimit)
            limitError = result.error;
    } else {
        const LocalCommand command = LocalCommand::split(options.commandLine);
        const LocalRunResult result = co_await CommandRunner().run(command.program, command.arguments, run);
        switch (result.end) {
        case LocalRunResult::End::Stopped:
            co_return stoppedRun({});
        case LocalRunResult::End::FailedToStart:
            printFailure(result.errorText);
            co_return 1;
        case LocalRunResult::End::Finished:
            if (!result.succeeded()) {
                printFailure(result.errorText);
                co_return 1;
            }
            break;
        case LocalRunResult::End::OutputLimit:
            limitError = result.errorText;
            break;
        }
        output = result.standardOutput;
    }

    const QByteArray bytes = output.toUtf8();
    if (options.raw) {
        if (!writeBytes(bytes)) {
            printFailure(QStringLiteral("Error: cannot write the output"));
            co_return 1;
        }
    } else {
        try {
            // The server's shell runs the whole line: the output is its pipeline's last stage's.
            const std::string line = options.commandLine.toStdString();
            const ResultRows rows = ParserFactory::parse(
                remote ? lastPipelineStage(line) : std::string_view(line), bytes.toStdString());
            if (!writeTable(rows, options.format, stdout)) {
                printFailure(QStringLiteral("Error: cannot write the table"));
                co_return 1;
            }
        } catch (const std::exception &e) {
            printFailure(QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
            co_return 1;
        }
    }
    if (!limitError.isEmpty()) {
        printFailure(limitError);
        co_return 1;
    }
    co_return 0;
}

// Whatever goes wrong ends the program with its reason: an exception that escaped the run
// would leave the event loop waiting for a result that never comes.
QCoro::Task<int> runGuarded(RunCliOptions options)
{
    try {
        co_return co_await runOnce(std::move(options));
    } catch (const std::exception &e) {
        printFailure(QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        printFailure(QStringLiteral("Error: unknown failure"));
    }
    co_return 1;
}

} // namespace

int runRunCli(int argc, char **argv, RunCliOptions options)
{
    // The keyring and the network answer through the event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tabulo"));
    // SIGTERM and SIGINT stop the run as the window's Stop does: local processes and remote
    // commands are ended, and the program exits once they are.
    options.stop = std::make_shared<RunHandle>();
    onQuitSignal(&app, [stop = options.stop](int signal) {
        if (g_stopSignal == 0)
            g_stopSignal = signal;
        stop->stop();
    });
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        runGuarded(options).then([&](int code) {
            status = code;
            QCoreApplication::exit(code);
        });
    });
    app.exec();
    return status;
}

} // namespace tabulo
