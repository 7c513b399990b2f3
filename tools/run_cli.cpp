#include "tools/run_cli.h"
#include "services/shown_text.h"

#include "core/group_rows.h"
#include "core/table_export.h"
#include "present/run_log.h"
#include "present/run_wording.h"
#include "services/command_run.h"
#include "services/file_utils.h"
#include "services/quit_signal.h"
#include "services/server_group.h"
#include "services/server_health.h"
#include "services/ssh_config_store.h"
#include "services/ssh_route.h"
#include "services/ssh_service.h"
#include "services/watch_recorder.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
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
    std::fprintf(stderr, "%s\n", (wording::failureMark() + text).toUtf8().constData());
}

QString tr(const char *text)
{
    return QCoreApplication::translate("tabulo-run", text);
}

// "Error: " + why, the line a failure that is not the command's own gets.
QString errorText(const QString &why)
{
    return tr("Error: ") + why;
}

QString cannotWriteText()
{
    return tr("cannot write the output");
}

// The saved servers named in `names` (every saved server for `all`), in that order, or a
// failure that names the servers there are.
QCoro::Task<std::vector<SSHConfig>> findServers(QStringList names, bool all, QString *failure)
{
    const QString path = FileUtils::getSSHConfigFilePath();
    // Only read here: the window sets a damaged file aside, and says so, when it starts.
    const SavedServers saved = co_await SSHConfigStore::loadServers(path);
    if (!saved.problem.isEmpty()) {
        // Not "no servers are saved": the user's servers are in that file.
        *failure = tr("The servers file %1 cannot be read: %2").arg(path, saved.problem);
        co_return {};
    }
    const QList<SSHConfigPtr> &records = saved.records;
    std::vector<SSHConfig> found;
    if (all) {
        for (const auto &record : records)
            found.push_back(withRoute(*record, records));
        if (found.empty())
            *failure = tr("No servers are saved");
        co_return found;
    }
    QStringList known;
    for (const auto &record : records)
        known.append(shownText(record->name));
    for (const auto &name : names) {
        QList<SSHConfigPtr> matches;
        for (const auto &record : records) {
            if (record->name == name)
                matches.append(record);
        }
        if (matches.size() == 1) {
            found.push_back(withRoute(*matches.first(), records));
            continue;
        }
        if (matches.isEmpty()) {
            *failure = known.isEmpty() ? tr("No server named '%1': no servers are saved").arg(shownText(name))
                                       : tr("No server named '%1'; saved servers: %2")
                                             .arg(shownText(name), known.join(QStringLiteral(", ")));
        } else {
            QStringList which;
            for (const auto &match : matches)
                which.append(QStringLiteral("%1@%2:%3")
                                 .arg(shownText(match->username), shownText(match->host))
                                 .arg(match->port));
            *failure = tr("Server name '%1' is ambiguous: it names %2; give the servers different names")
                           .arg(shownText(name), which.join(QStringLiteral(", ")));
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
    printFailure(tr("Stopped"));
    return 128 + (g_stopSignal != 0 ? g_stopSignal : SIGTERM);
}

// Drives one CommandRun to its end, as the window does; a quit signal stops it.
QCoro::Task<> drive(CommandRun &run, const std::shared_ptr<RunHandle> &stop)
{
    stop->setStopAction([&run] { run.stop(); });
    co_await run.start();
    stop->clearStopAction();
}

// Several servers at once: one table whose first member names each row's server, and a
// line on standard error for each server that gave no rows.
int printGroup(const RunCliOptions &options, const CommandRun &run, const QString &reference)
{
    const CommandRun::Result &result = run.result();
    if (run.stopRequested())
        return stoppedRun(result.warnings);
    QString failure = result.failure;
    ResultRows rows = result.rows;
    if (failure.isEmpty()) {
        try {
            if (!reference.isEmpty())
                rows = differingRows(rows, reference.toStdString(),
                                     rows.hasIdentityColumn() ? rows.identityColumn() : 1);
            if (options.group)
                rows = groupIdenticalRows(rows, "count").rows;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    bool written = true;
    if (options.raw) {
        // Each answer under the header line the window's log gives it.
        for (const auto &answer : result.answers) {
            written =
                written &&
                writeBytes(
                    QStringLiteral(">> SSH: %1: %2\n").arg(answer.label, options.commandLine).toUtf8()) &&
                writeBytes(answer.text.toUtf8());
        }
    } else {
        written = writeTable(rows, options.format, stdout);
    }
    for (const auto &line : result.failures)
        printFailure(line);
    // The tally last, where the eye is after the run: who did not answer, and why.
    const QString summary = healthSummary(result.health);
    if (!summary.isEmpty())
        std::fprintf(stderr, "%s\n",
                     ((result.failures.isEmpty() ? QString() : wording::failureMark()) + summary)
                         .toUtf8()
                         .constData());
    if (!options.raw && !failure.isEmpty()) {
        printFailure(errorText(failure));
        return 1;
    }
    if (!written) {
        printFailure(errorText(cannotWriteText()));
        return 1;
    }
    return result.failures.isEmpty() ? 0 : 1;
}

// Here or on one server: the table of the standard output (or the output as it came), the
// failure on standard error.
int printSingle(const RunCliOptions &options, const CommandRun &run, bool remote, bool passOnFailed)
{
    const CommandRun::Result &result = run.result();
    switch (result.outcome) {
    case Outcome::Stopped:
        return stoppedRun(result.warnings);
    case Outcome::Ok:
    case Outcome::OutputLimit:
        break;
    default:
        // Only a table that could not be made still prints what came; any other failure
        // is the run's.
        if (!result.parseFailed) {
            printFailure(result.failure);
            return 1;
        }
        break;
    }
    if (options.raw) {
        // On a server the bytes were passed on as they came; here the text is written now.
        if (remote ? passOnFailed || std::fflush(stdout) != 0 : !writeBytes(result.standardOutput)) {
            printFailure(errorText(cannotWriteText()));
            return 1;
        }
    } else {
        // What the command wrote to standard error goes to ours, as it would from a command
        // run here.
        if (!result.standardError.isEmpty())
            std::fputs(result.standardError.toUtf8().constData(), stderr);
        if (!result.parseError.isEmpty()) {
            printFailure(errorText(result.parseError));
            return 1;
        }
        if (!writeTable(result.rows, options.format, stdout)) {
            printFailure(errorText(tr("cannot write the table")));
            return 1;
        }
    }
    if (result.outcome == Outcome::OutputLimit) {
        printFailure(result.failure);
        return 1;
    }
    return 0;
}

CommandRun::Request makeRequest(const RunCliOptions &options, const std::vector<SSHConfig> &servers)
{
    CommandRun::Request request;
    request.commandLine = options.commandLine;
    request.local = !options.all && options.servers.isEmpty();
    request.labelTitle = kServerMember;
    request.asGroup = options.all || options.group || !options.diffReference.isEmpty();
    // Nothing follows the output as it comes: it is printed once the run has ended.
    request.liveOutput = false;
    request.parse = !options.raw;
    for (const auto &server : servers)
        request.servers.push_back(server);
    return request;
}

QCoro::Task<int> runOnce(RunCliOptions options)
{
    CommandRun::Request request = makeRequest(options, {});
    if (!request.local) {
        QString failure;
        request.servers = co_await findServers(options.servers, options.all, &failure);
        if (request.servers.empty()) {
            printFailure(failure);
            co_return options.all ? 1 : 2;
        }
    }
    // The reference is looked for before anything runs: a typo must not cost a whole run.
    QString reference;
    if (!options.diffReference.isEmpty()) {
        const QStringList labels = serverLabels(request.servers);
        for (qsizetype i = 0; i < labels.size() && reference.isEmpty(); ++i) {
            if (labels[i] == options.diffReference ||
                request.servers[std::size_t(i)].name == options.diffReference)
                reference = labels[i];
        }
        if (reference.isEmpty()) {
            printFailure(tr("--diff %1: not a server of this run (%2)")
                             .arg(options.diffReference, labels.join(QStringLiteral(", "))));
            co_return 2;
        }
    }
    std::atomic<bool> writeFailed = false;
    if (options.raw) {
        // Passed on as the bytes come, each stream to its own, without being held or
        // decoded: a script reads the remote command's output as if it ran here.
        request.passOn = [&writeFailed](OutputChannel channel, const char *data, qsizetype size) {
            std::FILE *to = channel == OutputChannel::Standard ? stdout : stderr;
            if (std::fwrite(data, 1, std::size_t(size), to) != std::size_t(size))
                writeFailed = true;
        };
    }
    const bool local = request.local;
    const bool group = !local && (request.asGroup || request.servers.size() > 1);
    CommandRun run(std::move(request));
    co_await drive(run, options.stop);
    if (group)
        co_return printGroup(options, run, reference);
    co_return printSingle(options, run, !local, writeFailed);
}

// --watch: the command line run K times, N seconds from one start to the next, each tick
// recorded in a watch session as the window records it. The last tick's table is printed;
// standard error names the session. A recording that fails is told once, the ticks go on, and
// the exit status is 1.
QCoro::Task<int> runWatch(RunCliOptions options)
{
    std::vector<SSHConfig> servers;
    if (options.all || !options.servers.isEmpty()) {
        QString failure;
        servers = co_await findServers(options.servers, options.all, &failure);
        if (servers.empty()) {
            printFailure(failure);
            co_return options.all ? 1 : 2;
        }
    }
    const bool local = servers.empty();
    const bool group = !local && (options.all || servers.size() > 1);
    QStringList names;
    for (const auto &server : servers)
        names << shownText(server.name);
    const QString where = local ? QStringLiteral("Local") : names.join(QStringLiteral(", "));
    WatchRecorder recorder(TickStore::sessionsDirectory(), options.commandLine, where,
                           TickLimits::fromEnvironment());
    bool recordingFailed = false;
    int recorded = 0;
    const qint64 interval = qint64(options.watchSeconds) * 1000;
    for (int tick = 1; tick <= options.ticks; ++tick) {
        QElapsedTimer started;
        started.start();
        CommandRun run(makeRequest(options, servers));
        co_await drive(run, options.stop);
        const CommandRun::Result &result = run.result();
        if (run.stopRequested() || result.outcome == Outcome::Stopped)
            co_return stoppedRun(result.warnings);
        // Named before the wait: GCC 12 destroys temporaries made inside a co_await twice.
        TickInput input{QDateTime::currentMSecsSinceEpoch(), wording::exitText(result), where,
                        RunLog::whole(result).text, result.rows};
        auto recording = recorder.record(std::move(input));
        const RecordOutcome outcome = co_await std::move(recording);
        if (outcome.problem) {
            printFailure(*outcome.problem);
            recordingFailed = true;
        }
        if (outcome.tick)
            ++recorded;
        if (tick == options.ticks) {
            const int status =
                group ? printGroup(options, run, QString()) : printSingle(options, run, !local, false);
            if (!recorder.path().isEmpty())
                std::fprintf(stderr, "%s\n",
                             tr("Watch session %1: %2 ticks recorded")
                                 .arg(QFileInfo(recorder.path()).completeBaseName())
                                 .arg(recorded)
                                 .toUtf8()
                                 .constData());
            co_return status != 0 ? status : recordingFailed ? 1 : 0;
        }
        // The next tick starts an interval after this one started; a stop ends the wait.
        while (started.elapsed() < interval && !options.stop->stopRequested()) {
            auto pause = QCoro::sleepFor(
                std::chrono::milliseconds(std::min<qint64>(100, interval - started.elapsed())));
            co_await std::move(pause);
        }
        if (options.stop->stopRequested())
            co_return stoppedRun({});
    }
    co_return 0;
}

// Whatever goes wrong ends the program with its reason: an exception that escaped the run
// would leave the event loop waiting for a result that never comes.
QCoro::Task<int> runGuarded(RunCliOptions options)
{
    try {
        if (options.ticks > 0)
            co_return co_await runWatch(std::move(options));
        co_return co_await runOnce(std::move(options));
    } catch (const std::exception &e) {
        printFailure(errorText(QString::fromUtf8(e.what())));
    } catch (...) {
        printFailure(errorText(tr("unknown failure")));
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
