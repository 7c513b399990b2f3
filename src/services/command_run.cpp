#include "services/command_run.h"
#include "services/shown_text.h"

#include "core/merge_rows.h"
#include "core/parser/text_rules.h"
#include "core/parser_factory.h"
#include "core/shell_pipeline.h"
#include "core/state_rows.h"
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

QString secondsText(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0, 'f', 1);
}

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

QString firstLine(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.left(trimmed.indexOf(QLatin1Char('\n')));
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
    QString exit;    // "exit 0", "signal 9", "stopped", "failed to start"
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

QString exitText(const LocalRunResult &result)
{
    if (result.signal != 0)
        return QStringLiteral("signal ") + QString::number(result.signal);
    return QStringLiteral("exit ") + QString::number(result.exitCode);
}

RunEnd localOutcome(const LocalRunResult &result, const QString &commandLine)
{
    RunEnd outcome;
    outcome.outputIsRows = true;
    outcome.rows = result.standardOutput;
    outcome.duration = result.duration;
    switch (result.end) {
    case LocalRunResult::End::Finished:
        outcome.exit = exitText(result);
        if (result.succeeded()) {
            outcome.kind = RunEnd::Succeeded;
            return outcome;
        }
        outcome.failure = result.errorText.isEmpty() ? outcome.exit : result.errorText;
        outcome.shellHint = hasShellSyntax(commandLine);
        return outcome;
    case LocalRunResult::End::FailedToStart:
        outcome.exit = QStringLiteral("failed to start");
        outcome.failure = result.errorText.isEmpty() ? result.message : result.errorText;
        outcome.namesProgram = !result.errorText.isEmpty();
        outcome.shellHint = hasShellSyntax(commandLine);
        return outcome;
    case LocalRunResult::End::Stopped:
        outcome.kind = RunEnd::Stopped;
        outcome.exit = QStringLiteral("stopped");
        return outcome;
    case LocalRunResult::End::OutputLimit:
        outcome.limit = true;
        outcome.exit = QStringLiteral("stopped at the output limit");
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
    outcome.exit = result.exitStatus ? QStringLiteral("exit ") + QString::number(*result.exitStatus)
                                     : QStringLiteral("no exit status");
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
        outcome.exit = QStringLiteral("failed");
        outcome.failureKind = result.failure;
        outcome.failure = CommandRun::tr("SSH Error: ") + result.error;
        outcome.output = result.standardOutput;
        outcome.rowsFromOutput = false;
        return outcome;
    case SSHRunResult::End::Stopped:
        outcome.kind = RunEnd::Stopped;
        outcome.exit = QStringLiteral("stopped");
        outcome.output = result.text;
        return outcome;
    case SSHRunResult::End::OutputLimit:
        outcome.limit = true;
        outcome.exit = QStringLiteral("stopped at the output limit");
        outcome.failure = result.error;
        outcome.output = result.text;
        return outcome;
    }
    return outcome;
}

bool printedSomething(const RunEnd &outcome)
{
    return outcome.outputIsRows ? !outcome.rows.isEmpty() : !outcome.output.isEmpty();
}

QString printedText(const RunEnd &outcome)
{
    return outcome.outputIsRows ? decodeOutput(outcome.rows) : outcome.output;
}

const QString kOutputLabel = QStringLiteral("\n>> Original Output\n");
const QString kShellHint =
    QStringLiteral("ℹ It ran without a shell, so the program got | > < ; && $( ` and quotes as plain text; "
                   "sh -c '…' runs a shell.");

// A host key trusted on first use is a line of the run's log, with its fingerprint: the one
// place the user is sure to see it, whatever notice is up at the time.
QString trustedKeyLines(const QStringList &keys)
{
    QString lines;
    for (const auto &key : keys) {
        if (!key.isEmpty())
            lines += QStringLiteral("\nℹ ") + trustedKeyText() + key;
    }
    return lines;
}
} // namespace

void CommandRun::Result::addText(const QString &part)
{
    if (toSkip >= part.size()) {
        toSkip -= part.size();
        return;
    }
    text += QStringView(part).mid(toSkip);
    toSkip = 0;
}

void CommandRun::Result::addErrorLine(const QString &line)
{
    // Error lines close a log: what was handed out is never one of them.
    addText(QStringLiteral("\n"));
    if (toSkip == 0)
        errorLines.append(text.size());
    addText(QStringLiteral("✗ ") + line);
}

QString trustedKeyText()
{
    return QStringLiteral("Trusted new host key for ");
}

CommandRun::CommandRun(Request request, QObject *parent) : QObject(parent), m_request(std::move(request))
{
    if (!m_request.localRun) {
        m_request.localRun = [](QString executable, QStringList arguments, RunOptions options) {
            return CommandRunner().run(std::move(executable), std::move(arguments), std::move(options));
        };
    }
    if (!m_request.remoteRun)
        m_request.remoteRun = &SSHService::runOn;
    const QString &command = m_request.commandLine;
    const bool group = isGroup();
    m_header = m_request.local ? QStringLiteral(">> Local: ") + command
               : group         ? QStringLiteral(">> SSH: %1: %2")
                             .arg(QStringLiteral("%1 servers").arg(m_request.servers.size()), command)
                       : QStringLiteral(">> SSH: ") + command;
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
    if (m_pendingOutput.isEmpty() && m_pendingPieces.empty())
        return;
    if (!m_outputStarted) {
        m_outputStarted = true;
        m_pendingOutput.prepend(kOutputLabel.toUtf8());
        m_handedOutUnits += kOutputLabel.size();
    }
    if (!m_pendingPieces.empty())
        m_unitsKnown = false;
    if (!m_pendingOutput.isEmpty()) {
        m_handedOut += m_pendingOutput.size();
        emit outputAppended(m_pendingOutput);
        // Emptied, not given away: the next pieces fill the same memory, instead of a new
        // buffer growing (and faulting in fresh pages) at every update.
        m_pendingOutput.resize(0);
    }
    for (const SharedBytes &piece : std::exchange(m_pendingPieces, {})) {
        m_handedOut += piece.view.size();
        emit outputShared(piece);
    }
}

QCoro::Task<> CommandRun::execute()
{
    // The run may be deleted while it runs (its owner went away); nothing touches it after that.
    QPointer<CommandRun> self(this);
    if (isGroup())
        co_await runGroup();
    else
        co_await runSingle();
    if (!self)
        co_return;
    m_outputTimer.stop();
    m_pendingOutput.clear();
    m_pendingPieces.clear();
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
    QString where = QStringLiteral("Local");
    QString trustedLines;
    try {
        if (local) {
            const LocalCommand parts = LocalCommand::split(command);
            outcome =
                localOutcome(co_await m_request.localRun(parts.program, parts.arguments, options), command);
        } else {
            if (m_request.servers.empty())
                throw RunError("SSH not configed.");
            const SSHConfig &server = m_request.servers.front();
            where = shownText(server.name);
            const SSHRunResult result = co_await m_request.remoteRun(server, command, options);
            if (!result.trustedNewKey.isEmpty())
                finish.trustedKeys.append(result.trustedNewKey);
            trustedLines = trustedKeyLines(finish.trustedKeys);
            outcome = remoteOutcome(result);
            if (result.mayStillRun)
                outcome.warning = mayStillRunText(shownText(server.name));
            finish.standardError = result.standardError;
        }
    } catch (const std::exception &e) {
        outcome = RunEnd{};
        outcome.exit = QStringLiteral("failed to start");
        outcome.failure = exceptionText(e);
    } catch (...) {
        outcome = RunEnd{};
        outcome.exit = QStringLiteral("failed to start");
        outcome.failure = QStringLiteral("Unknown error");
    }

    if (outcome.kind == RunEnd::Stopped)
        finish.activity = QStringLiteral("Stopped: ") + command +
                          (outcome.warning.isEmpty() ? QString() : QStringLiteral(" · ") + outcome.warning);

    QString parseError;
    // A log that got none of the output as it came (a watch's tick) takes it whole at the end:
    // decoded with the parse, off this thread, into the start of the log's text (the header,
    // the label, the output, room for the end), so that this thread copies none of it.
    QString lead;
    const qsizetype leadPrefix = m_header.size() + kOutputLabel.size();
    const bool decodeOutputText = !m_request.liveOutput && m_request.outputInText && outcome.outputIsRows;
    const bool parse = outcome.rowsFromOutput && m_request.parse;
    if (parse || decodeOutputText) {
        struct Reading
        {
            ResultRows rows;
            std::optional<QString> error;
            QString lead;
        };
        try {
            // A large output takes a while to read: never on the thread that draws the window.
            auto reading = runOffThread(
                *QThreadPool::globalInstance(), [local, command, parse, decodeOutputText,
                                                 prefix = m_header + kOutputLabel, bytes = outcome.rows] {
                    // Held by a pointer: the future keeps a copy of what it hands over, and a
                    // shared text would be copied whole at its first change.
                    auto out = std::make_shared<Reading>();
                    Reading &read = *out;
                    if (decodeOutputText) {
                        constexpr qsizetype kRoomForTheEnd = 4096;
                        read.lead.reserve(prefix.size() + bytes.size() + kRoomForTheEnd);
                        read.lead.append(QStringView(prefix));
                        OutputDecoder decoder;
                        decoder.appendTo(read.lead, bytes);
                        decoder.finishInto(read.lead);
                    }
                    if (!parse)
                        return out;
                    // Locally the program runs as typed; a server's shell runs the whole line, so
                    // its output is that of the pipeline's last stage.
                    const std::string line = command.toStdString();
                    try {
                        read.rows =
                            parseOutput(local ? std::string_view(line) : lastPipelineStage(line), bytes);
                    } catch (const std::exception &e) {
                        read.error = exceptionText(e);
                    }
                    return out;
                });
            const std::shared_ptr<Reading> read = co_await reading;
            finish.rows = std::move(read->rows);
            if (read->error)
                parseError = std::move(*read->error);
            lead = std::move(read->lead);
        } catch (const std::exception &e) {
            // Out of memory for the rows or the text: a failure of reading the output.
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
    finish.standardOutput = outcome.rows;
    if (!outcome.warning.isEmpty())
        finish.warnings.append(outcome.warning);

    // What was handed out as it came is the start of this log (the output under its label)
    // unless the failure's line comes first; then only the rest is written.
    const bool outputFirst =
        outcome.kind == RunEnd::Succeeded || (outcome.kind == RunEnd::Stopped && printedSomething(outcome));
    const bool streamedFirst = m_request.liveOutput && !m_wholeLog && (m_handedOut == 0 || outputFirst);
    // An output that went out whole as it came (all of it but the last bounded-rate piece,
    // and nothing of standard error among it) is not decoded again, nor copied into the
    // result: the rest is handed out now and the log, which holds views of the run's own
    // bytes, goes on after it.
    const bool outputHandedOut = streamedFirst && outputFirst && outcome.outputIsRows && m_takenOutput > 0 &&
                                 m_takenError == 0 &&
                                 m_takenOutput + (m_bomDropped ? 3 : 0) == outcome.rows.size();
    if (outputHandedOut)
        flushOutput();
    // Otherwise what went out is skipped in the text written now, which needs its length as
    // text: when bytes went out that were never decoded, the log is written anew instead.
    if (streamedFirst && (outputHandedOut || m_unitsKnown)) {
        finish.streamed = m_header.toUtf8().size() + m_handedOut;
        finish.toSkip = outputHandedOut ? 0 : m_header.size() + m_handedOutUnits;
    }
    // The decoded start of the log is the log's own text when the output follows the header.
    const bool leadFirst =
        decodeOutputText && !outputHandedOut && !lead.isEmpty() && finish.text.isEmpty() &&
        finish.toSkip == 0 &&
        (outcome.kind == RunEnd::Succeeded || (outcome.kind == RunEnd::Stopped && printedSomething(outcome)));
    const auto addOutput = [&] {
        if (outputHandedOut || leadFirst)
            return;
        finish.addText(kOutputLabel);
        if (!m_request.outputInText)
            return;
        finish.addText(decodeOutputText && !lead.isEmpty() ? lead.sliced(leadPrefix) : printedText(outcome));
    };
    if (leadFirst)
        finish.text = std::move(lead); // not copied: the rest is added in its spare room
    else if (!outputHandedOut)
        finish.addText(m_header);
    switch (outcome.kind) {
    case RunEnd::Succeeded:
        addOutput();
        finish.addText(trustedLines + QStringLiteral("\n>> Done."));
        finish.succeeded = true;
        finish.entry = command;
        break;
    case RunEnd::Failed:
        finish.addText(trustedLines);
        // A program that could not start is named by its own line ("docker: command not found").
        finish.addErrorLine(outcome.namesProgram ? outcome.failure
                                                 : QStringLiteral("Error: ") + outcome.failure);
        if (outcome.shellHint)
            finish.addText(QLatin1Char('\n') + kShellHint);
        if (printedSomething(outcome))
            addOutput();
        finish.activity = QStringLiteral("Error: ") + outcome.failure;
        break;
    case RunEnd::Stopped:
        if (printedSomething(outcome))
            addOutput();
        finish.addText(trustedLines);
        finish.addErrorLine(QStringLiteral("Stopped after ") + secondsText(outcome.duration) +
                            QStringLiteral(" s"));
        if (!outcome.warning.isEmpty())
            finish.addErrorLine(outcome.warning);
        break;
    }
    finish.keepTable = m_request.tick && outcome.kind == RunEnd::Stopped;
    finish.exit = outcome.exit;
    const int rowCount = int(finish.keepTable ? std::size_t(m_request.keptRows) : finish.rows.size());
    finish.status = QStringLiteral("%1 %2 · %3 · %4 s · %5")
                        .arg(rowCount)
                        .arg(rowCount == 1 ? QStringLiteral("row") : QStringLiteral("rows"), outcome.exit,
                             secondsText(outcome.duration), where);
    // Sections of the output that the table leaves out are named, so that nobody takes the
    // grid for the whole answer; the log has them.
    QStringList leftOut;
    for (const auto &what : finish.rows.leftOut())
        leftOut.append(QString::fromStdString(what));
    if (!leftOut.isEmpty())
        finish.status += QStringLiteral(" · also in the log: ") + leftOut.join(QStringLiteral(", "));
    if (finish.rows.columnsJoined())
        finish.status += QStringLiteral(" · lines wider than %L1 columns: the rest in the last column")
                             .arg(int(text::kMaxPieces));
    finish.error = outcome.kind == RunEnd::Failed ? firstLine(outcome.failure) : QString();
    // Where the eye is after a failed run: the grid's place shows the error and, for a line
    // written for a shell, why it failed.
    if (outcome.kind == RunEnd::Failed && outcome.shellHint)
        finish.error += QLatin1Char('\n') + kShellHint;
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
    const QStringList labels = serverLabels(servers);
    // A watch goes on without the servers still busy from an earlier tick: their answer is
    // an earlier one, whose block was in an earlier tick's log.
    const std::shared_ptr<FleetWatch> fleet = m_request.fleet;
    if (fleet)
        fleet->beginTick(command);
    const auto block = [&labels, &command, &servers, fleet](int index, const SSHRunResult &result) {
        if (fleet && fleet->stale(servers[std::size_t(index)]))
            return QString();
        if (result.end == SSHRunResult::End::Completed)
            return QStringLiteral("\n>> SSH: %1: %2").arg(labels[index], command) + kOutputLabel +
                   result.text;
        return QString();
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
    // Each answer goes to the log as a whole when its server is done (the outputs of several
    // servers streamed line by line would interleave), and its rows join the grid at once: a
    // slow server holds nobody's rows back.
    options.onServerFinished = [&, this](int index, const SSHRunResult &result) {
        answers[std::size_t(index)] = parseServerResult(commandText, labels[index], result);
        const QString text = block(index, result);
        // A kept answer of a watch has no log block, but its rows count.
        if (m_request.liveOutput && !text.isEmpty()) {
            flushOutput();
            const QByteArray utf8 = text.toUtf8();
            m_handedOut += utf8.size();
            m_handedOutUnits += text.size();
            m_streamedBlocks.push_back(index);
            emit outputAppended(utf8);
        }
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
    const auto duration = std::chrono::milliseconds(clock.elapsed());
    for (const auto &result : results) {
        if (!result.trustedNewKey.isEmpty())
            finish.trustedKeys.append(result.trustedNewKey);
    }
    const QString trustedLines = trustedKeyLines(finish.trustedKeys);

    const QString where = QStringLiteral(" · on ") + names.join(QStringLiteral(", "));
    if (m_handle->stopRequested())
        finish.activity = QStringLiteral("Stopped: ") + command + where;

    GroupOutcome outcome = tallyServerAnswers(answersSoFar());
    outcome.rows = std::move(merged.rows);
    outcome.error = std::move(merged.error);
    for (std::size_t i = 0; i < results.size(); ++i)
        finish.health.push_back(
            serverHealth(labels[qsizetype(i)], results[i], answers[i] ? *answers[i] : ServerAnswer()));
    if (fleet)
        fleet->annotate(servers, finish.health);
    const QString failedServers = failedSummary(finish.health);
    std::vector<int> blocks;
    for (int i = 0; i < int(results.size()); ++i) {
        if (!block(i, results[std::size_t(i)]).isEmpty()) {
            blocks.push_back(i);
            finish.answers.push_back({labels[i], results[std::size_t(i)].text});
        }
    }
    // The answers were handed out as the servers ended: the start of this log only if they
    // ended in their own order.
    if (m_request.liveOutput && !m_wholeLog && blocks == m_streamedBlocks) {
        finish.streamed = m_header.toUtf8().size() + m_handedOut;
        finish.toSkip = m_header.size() + m_handedOutUnits;
    }
    finish.addText(m_header);
    for (const int i : blocks)
        finish.addText(block(i, results[std::size_t(i)]));
    finish.failures = outcome.failures;
    finish.warnings = outcome.warnings;
    finish.failure = outcome.error;
    finish.addText(trustedLines);
    for (const auto &failure : std::as_const(outcome.failures))
        finish.addErrorLine(failure);
    const QString answered =
        QStringLiteral("%1 of %2 servers answered").arg(outcome.answered).arg(servers.size());
    if (!outcome.error.isEmpty()) {
        finish.addErrorLine(QStringLiteral("Error: ") + outcome.error);
        finish.activity = QStringLiteral("Error: ") + outcome.error + where;
    } else if (m_handle->stopRequested()) {
        finish.addErrorLine(QStringLiteral("Stopped after ") + secondsText(duration) + QStringLiteral(" s"));
        for (const auto &warning : std::as_const(outcome.warnings))
            finish.addErrorLine(warning);
        if (!outcome.warnings.isEmpty())
            finish.activity += QStringLiteral(" · ") + outcome.warnings.join(QStringLiteral(" · "));
    } else if (outcome.answered == 0) {
        finish.addErrorLine(QStringLiteral("Error: No server answered"));
        finish.activity = QStringLiteral("Error: No server answered") + where;
    } else {
        finish.addText(QStringLiteral("\n>> Done."));
        finish.succeeded = true;
        finish.entry = command + where + QStringLiteral(" · ") + answered;
    }
    const int rowCount = int(outcome.rows.size());
    finish.rows = std::move(outcome.rows);
    if (m_request.stateRows && outcome.error.isEmpty()) {
        std::vector<std::pair<std::string, std::string>> failedRows;
        for (const ServerHealth &server : finish.health) {
            if (server.state == ServerState::Failed)
                failedRows.emplace_back(server.label.toStdString(), "✗ " + server.reason.toStdString());
        }
        try {
            finish.rows = withStateRows(finish.rows, failedRows, labelTitle);
        } catch (const std::exception &) {
            // Too large to copy once more: the answers are shown, the failures are in the log.
        }
    }
    finish.status = QStringLiteral("%1 %2 · %3 · %4%5 s")
                        .arg(rowCount)
                        .arg(rowCount == 1 ? QStringLiteral("row") : QStringLiteral("rows"), answered,
                             failedServers.isEmpty() ? QString() : failedServers + QStringLiteral(" · "),
                             secondsText(duration));
    if (!outcome.error.isEmpty())
        finish.error = firstLine(outcome.error);
    else if (!outcome.failures.isEmpty())
        finish.error = outcome.failures.size() == 1 ? firstLine(outcome.failures.first())
                                                    : QStringLiteral("%1 (and %2 more)")
                                                          .arg(firstLine(outcome.failures.first()))
                                                          .arg(outcome.failures.size() - 1);
    finish.keepTable = m_request.tick && m_handle->stopRequested();
    finish.exit = m_handle->stopRequested() ? QStringLiteral("stopped") : answered;
    finish.outcome = finish.succeeded            ? Outcome::Ok
                     : m_handle->stopRequested() ? Outcome::Stopped
                                                 : Outcome::Failed;
}

} // namespace tabulo
