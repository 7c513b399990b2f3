#include "services/command_run.h"
#include "services/shown_text.h"

#include "core/merge_rows.h"
#include "core/parser_factory.h"
#include "core/shell_pipeline.h"
#include "services/command_line.h"
#include "services/fleet_watch.h"
#include "services/off_thread.h"
#include "services/output_text.h"

#include <QElapsedTimer>
#include <QPointer>

#include <optional>
#include <stdexcept>
#include <utility>

namespace tabulo {

namespace {

// A failure that is nothing but its text, such as a missing server choice.
class RunError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What a shell would have read differently: the program got these characters as they are.
bool hasShellSyntax(const QString &line)
{
    static const char *const marks[] = {"|", ">", "<", ";", "&&", "$(", "`", "'", "\""};
    for (const char *mark : marks) {
        if (line.contains(QLatin1String(mark)))
            return true;
    }
    return false;
}

// How a run ended, whichever way it went.
struct RunEnd
{
    enum Kind
    {
        Succeeded,
        Failed,
        Stopped
    } kind = Failed;
    // What it printed, for the log: a remote run's text. A local run's is its standard output,
    // `rows` (outputIsRows), decoded only when the log is written anew rather than streamed.
    QString output;
    bool outputIsRows = false;
    QString failure; // the error line's text, without its mark
    CommandRun::Result::Ending ending = CommandRun::Result::Ending::FailedToStart;
    int exitCode = 0;
    int signal = 0;
    std::chrono::milliseconds duration{0};
    bool rowsFromOutput = true; // false when the output is a failure's, not the command's
    // What the rows come from: the standard output alone, as bytes. Over SSH `output` also
    // holds what the command wrote to standard error, which the log shows but no table is
    // made of.
    QByteArray rows;
    bool shellHint = false;
    // The failure names the program and why it could not start ("docker: command not
    // found"): the error line is that text alone.
    bool namesProgram = false;
    QString warning;    // a line of its own after the stop line
    bool limit = false; // ended at the output limit
    // Failed: the kind of failure (an SSH run's refusal, host key or time limit).
    Outcome failureKind = Outcome::Failed;
};

using Ending = CommandRun::Result::Ending;

void setExit(RunEnd &outcome, const LocalRunResult &result)
{
    outcome.ending = result.signal != 0 ? Ending::Signalled : Ending::Exited;
    outcome.exitCode = result.exitCode;
    outcome.signal = result.signal;
}

RunEnd localOutcome(const LocalRunResult &result, const QString &commandLine)
{
    RunEnd outcome;
    outcome.outputIsRows = true;
    outcome.rows = result.standardOutput;
    outcome.duration = result.duration;
    switch (result.end) {
    case LocalRunResult::End::Finished:
        setExit(outcome, result);
        if (result.succeeded()) {
            outcome.kind = RunEnd::Succeeded;
            return outcome;
        }
        outcome.failure =
            result.errorText.isEmpty()
                ? (result.signal != 0 ? QStringLiteral("signal ") + QString::number(result.signal)
                                      : QStringLiteral("exit ") + QString::number(result.exitCode))
                : result.errorText;
        outcome.shellHint = hasShellSyntax(commandLine);
        return outcome;
    case LocalRunResult::End::FailedToStart:
        outcome.ending = Ending::FailedToStart;
        outcome.failure = result.errorText.isEmpty() ? result.message : result.errorText;
        outcome.namesProgram = !result.errorText.isEmpty();
        outcome.shellHint = hasShellSyntax(commandLine);
        return outcome;
    case LocalRunResult::End::Stopped:
        outcome.kind = RunEnd::Stopped;
        outcome.ending = Ending::Stopped;
        return outcome;
    case LocalRunResult::End::OutputLimit:
        outcome.limit = true;
        outcome.ending = Ending::OutputLimit;
        outcome.failure = result.errorText.isEmpty() ? result.message : result.errorText;
        return outcome;
    }
    return outcome;
}

RunEnd remoteOutcome(const SSHRunResult &result)
{
    RunEnd outcome;
    outcome.duration = result.duration;
    // The bytes as they came (a stand-in for the server in tests gives only the text).
    outcome.rows =
        result.standardOutputBytes.isNull() ? result.standardOutput.toUtf8() : result.standardOutputBytes;
    // With nothing on standard error the log's output is the standard output alone: its bytes,
    // as a local run's, and what went out as it came need not be written again.
    outcome.outputIsRows = !result.standardOutputBytes.isNull() && result.standardError.isEmpty();
    outcome.ending = result.exitStatus ? Ending::Exited : Ending::NoExitStatus;
    outcome.exitCode = result.exitStatus.value_or(0);
    switch (result.end) {
    case SSHRunResult::End::Completed:
        outcome.output = result.text;
        outcome.failure = remoteStartFailure(result);
        if (!outcome.failure.isEmpty()) {
            outcome.namesProgram = true;
            outcome.rowsFromOutput = false;
            return outcome;
        }
        outcome.kind = RunEnd::Succeeded;
        return outcome;
    case SSHRunResult::End::Failed:
        outcome.ending = Ending::ConnectionFailed;
        outcome.failureKind = result.failure;
        outcome.failure = CommandRun::tr("SSH Error: ") + result.error;
        outcome.output = result.standardOutput;
        outcome.rowsFromOutput = false;
        return outcome;
    case SSHRunResult::End::Stopped:
        outcome.kind = RunEnd::Stopped;
        outcome.ending = Ending::Stopped;
        outcome.output = result.text;
        return outcome;
    case SSHRunResult::End::OutputLimit:
        outcome.limit = true;
        outcome.ending = Ending::OutputLimit;
        outcome.failure = result.error;
        outcome.output = result.text;
        return outcome;
    }
    return outcome;
}

} // namespace

CommandRun::CommandRun(Request request, QObject *parent) : QObject(parent), m_request(std::move(request))
{
    if (!m_request.localRun) {
        m_request.localRun = [](QString executable, QStringList arguments, RunOptions options) {
            return CommandRunner().run(std::move(executable), std::move(arguments), std::move(options));
        };
    }
    if (!m_request.remoteRun)
        m_request.remoteRun = &SSHService::runOn;
    m_outputTimer.setSingleShot(true);
    m_outputTimer.setInterval(kOutputInterval);
    connect(&m_outputTimer, &QTimer::timeout, this, &CommandRun::flushOutput);
}

CommandRun::~CommandRun()
{
    m_handle->stop();
}

QCoro::Task<> CommandRun::start()
{
    if (std::exchange(m_started, true))
        co_return;
    m_running = true;
    co_await execute();
}

void CommandRun::stop()
{
    m_handle->stop();
}

void CommandRun::takeOutput(OutputChannel channel, SharedBytes piece)
{
    // The stream's decoding drops a byte-order mark at its start: so does the log. (Over SSH
    // the log also shows what the command wrote to standard error, among its output.)
    constexpr QByteArrayView bom("\xEF\xBB\xBF");
    const bool standard = channel == OutputChannel::Standard;
    if (standard && m_takenOutput == 0 && !m_bomDropped && piece.view.startsWith(bom)) {
        m_bomDropped = true;
        piece.view = piece.view.sliced(bom.size());
        for (qsizetype &end : piece.lineEnds)
            end -= bom.size();
    }
    if (piece.view.isEmpty())
        return;
    (standard ? m_takenOutput : m_takenError) += piece.view.size();
    m_pendingPieces.push_back(std::move(piece));
    if (!m_outputTimer.isActive())
        m_outputTimer.start();
}

void CommandRun::flushOutput()
{
    for (const SharedBytes &piece : std::exchange(m_pendingPieces, {}))
        emit outputArrived(piece);
}

QCoro::Task<> CommandRun::execute()
{
    // The run may be deleted while it runs (its owner went away); nothing touches it after that.
    QPointer<CommandRun> self(this);
    Result &finish = m_result;
    finish.command = m_request.commandLine;
    finish.local = m_request.local;
    finish.group = isGroup();
    finish.serverCount = int(m_request.servers.size());
    finish.keptRows = m_request.keptRows;
    finish.labelTitle = m_request.labelTitle;
    if (finish.group)
        co_await runGroup();
    else
        co_await runSingle();
    if (!self)
        co_return;
    m_outputTimer.stop();
    // What still waited for the next update goes out before the end: whoever follows the
    // output has all of it when the run has finished.
    flushOutput();
    m_running = false;
    emit finished();
}

bool CommandRun::isGroup() const
{
    return !m_request.local &&
           (m_request.servers.size() > 1 || (m_request.asGroup && !m_request.servers.empty()));
}

QCoro::Task<> CommandRun::runSingle()
{
    const QString command = m_request.commandLine;
    const bool local = m_request.local;
    Result &finish = m_result;
    RunOptions options;
    options.handle = m_handle;
    // Locally the error stream is the error line's text at the end; over SSH both streams
    // are what the command printed.
    if (m_request.liveOutput) {
        options.onBytes = [this, local](OutputChannel channel, const SharedBytes &piece) {
            if (channel == OutputChannel::Standard || !local)
                takeOutput(channel, piece);
        };
    }
    if (!local) {
        options.passOn = m_request.passOn;
        // A dead server ends the run, as it ends a run on several servers, instead of holding
        // it until the user stops it.
        options.connectTimeout = m_request.connectTimeout;
    }

    RunEnd outcome;
    finish.where = QStringLiteral("Local");
    try {
        if (local) {
            const LocalCommand parts = LocalCommand::split(command);
            outcome =
                localOutcome(co_await m_request.localRun(parts.program, parts.arguments, options), command);
        } else {
            if (m_request.servers.empty())
                throw RunError("SSH not configed.");
            const SSHConfig &server = m_request.servers.front();
            finish.where = shownText(server.name);
            const SSHRunResult result = co_await m_request.remoteRun(server, command, options);
            if (!result.trustedNewKey.isEmpty())
                finish.trustedKeys.append(result.trustedNewKey);
            outcome = remoteOutcome(result);
            if (result.mayStillRun)
                outcome.warning = mayStillRunText(shownText(server.name));
            finish.standardError = result.standardError;
        }
    } catch (const std::exception &e) {
        outcome = RunEnd{};
        outcome.failure = exceptionText(e);
    } catch (...) {
        outcome = RunEnd{};
        outcome.failure = QStringLiteral("Unknown error");
    }

    QString parseError;
    if (outcome.rowsFromOutput && m_request.parse) {
        try {
            // A large output takes a while to read: never on the thread that draws the window.
            auto reading =
                runOffThread(*QThreadPool::globalInstance(), [local, command, bytes = outcome.rows] {
                    // Held by a pointer: the future keeps a copy of what it hands over.
                    auto read = std::make_shared<std::pair<ResultRows, std::optional<QString>>>();
                    // Locally the program runs as typed; a server's shell runs the whole line, so
                    // its output is that of the pipeline's last stage.
                    const std::string line = command.toStdString();
                    try {
                        read->first =
                            parseOutput(local ? std::string_view(line) : lastPipelineStage(line), bytes);
                    } catch (const std::exception &e) {
                        read->second = exceptionText(e);
                    }
                    return read;
                });
            const auto read = co_await reading;
            finish.rows = std::move(read->first);
            if (read->second)
                parseError = std::move(*read->second);
        } catch (const std::exception &e) {
            // Out of memory for the rows: a failure of reading the output.
            parseError = exceptionText(e);
        }
    }
    if (outcome.kind == RunEnd::Succeeded && !parseError.isNull()) {
        outcome.kind = RunEnd::Failed;
        outcome.failure = parseError;
        finish.parseFailed = true;
    }
    finish.parseError = parseError;
    finish.failure = outcome.failure;
    finish.namesProgram = outcome.namesProgram;
    finish.shellHint = outcome.kind == RunEnd::Failed && outcome.shellHint;
    finish.standardOutput = outcome.rows;
    finish.outputIsBytes = outcome.outputIsRows;
    if (!outcome.outputIsRows)
        finish.outputText = outcome.output;
    if (!outcome.warning.isEmpty())
        finish.warnings.append(outcome.warning);
    // Whether the output went out whole as it came (all of it, nothing of standard error among
    // it): then it need not be decoded again for the log, which holds views of its bytes.
    finish.outputStreamed = m_request.liveOutput && outcome.outputIsRows && m_takenOutput > 0 &&
                            m_takenError == 0 &&
                            m_takenOutput + (m_bomDropped ? 3 : 0) == outcome.rows.size();
    finish.keepTable = m_request.tick && outcome.kind == RunEnd::Stopped;
    finish.ending = outcome.ending;
    finish.exitCode = outcome.exitCode;
    finish.signal = outcome.signal;
    finish.duration = outcome.duration;
    finish.outcome = outcome.kind == RunEnd::Succeeded ? Outcome::Ok
                     : outcome.kind == RunEnd::Stopped ? Outcome::Stopped
                     : outcome.limit                   ? Outcome::OutputLimit
                                                       : outcome.failureKind;
}

QCoro::Task<> CommandRun::runGroup()
{
    const QString command = m_request.commandLine;
    Result &finish = m_result;
    const std::vector<SSHConfig> &servers = m_request.servers;
    QStringList names;
    for (const auto &server : servers)
        names.append(shownText(server.name)); // also written to the activity log, one line each
    finish.where = names.join(QStringLiteral(", "));
    const QStringList labels = serverLabels(servers);
    // A watch goes on without the servers still busy from an earlier tick: their answer is
    // an earlier one, whose block was in an earlier tick's log.
    const std::shared_ptr<FleetWatch> fleet = m_request.fleet;
    if (fleet)
        fleet->beginTick(command);
    const auto shown = [&servers, fleet](const SSHRunResult &result, int index) {
        return result.end == SSHRunResult::End::Completed &&
               !(fleet && fleet->stale(servers[std::size_t(index)]));
    };

    GroupRunOptions options;
    options.handle = m_handle;
    options.connectTimeout = m_request.connectTimeout;
    const std::string labelTitle = m_request.labelTitle;
    // Each answer is parsed once, when its server is done.
    // The whole line: parseServerResult reads it by its pipeline's last stage.
    const std::string commandText = command.toStdString();
    std::vector<std::optional<ServerAnswer>> answers(servers.size());
    const auto answersSoFar = [&answers] {
        std::vector<const ServerAnswer *> given;
        for (const auto &answer : answers)
            given.push_back(answer ? &*answer : nullptr);
        return given;
    };
    // The table of every answer so far, merged again only when an answer adds rows; the last
    // one is the run's table.
    GroupOutcome merged;
    // Each answer goes out whole when its server is done (the outputs of several servers
    // streamed line by line would interleave), and its rows join the grid at once: a slow
    // server holds nobody's rows back.
    options.onServerFinished = [&, this](int index, const SSHRunResult &result) {
        answers[std::size_t(index)] = parseServerResult(commandText, labels[index], result);
        // A kept answer of a watch is no answer of this tick, but its rows count.
        if (m_request.liveOutput && shown(result, index))
            emit serverAnswered(index, labels[index], result.text);
        if (answers[std::size_t(index)]->answered) {
            merged = mergeServerAnswers(answersSoFar(), labelTitle);
            // A tick's table replaces the last one whole at its end: merged part by part it
            // would lose the rows of the servers still to answer, for a moment or, when the
            // tick is stopped, for good.
            if (m_request.tick)
                return;
            emit rowsArrived(merged.rows);
        }
    };
    QElapsedTimer clock;
    clock.start();
    // Chosen outside the co_await: GCC 12 mishandles a conditional made within one.
    ServerRun run = m_request.remoteRun;
    if (fleet)
        run = fleet->runner();
    const std::vector<SSHRunResult> results = co_await runOnServers(servers, command, options, run);
    finish.duration = std::chrono::milliseconds(clock.elapsed());
    for (const auto &result : results) {
        if (!result.trustedNewKey.isEmpty())
            finish.trustedKeys.append(result.trustedNewKey);
    }

    GroupOutcome outcome = tallyServerAnswers(answersSoFar());
    for (std::size_t i = 0; i < results.size(); ++i)
        finish.health.push_back(
            serverHealth(labels[qsizetype(i)], results[i], answers[i] ? *answers[i] : ServerAnswer()));
    if (fleet)
        fleet->annotate(servers, finish.health);
    for (int i = 0; i < int(results.size()); ++i) {
        if (shown(results[std::size_t(i)], i))
            finish.answers.push_back({i, labels[i], results[std::size_t(i)].text});
    }
    const bool stopped = m_handle->stopRequested();
    finish.rows = std::move(merged.rows);
    finish.answerRows = finish.rows.size();
    finish.failure = std::move(merged.error);
    finish.failures = outcome.failures;
    finish.warnings = outcome.warnings;
    finish.answered = outcome.answered;
    finish.keepTable = m_request.tick && stopped;
    finish.ending = stopped ? Ending::Stopped : Ending::Answered;
    finish.outcome = stopped                                            ? Outcome::Stopped
                     : finish.failure.isEmpty() && outcome.answered > 0 ? Outcome::Ok
                                                                        : Outcome::Failed;
}

} // namespace tabulo
