#include "app/viewmodels/command_view_model.h"

#include "app/models/command_list_model.h"
#include "app/models/log_lines_model.h"
#include "app/models/result_table_model.h"
#include "app/utils/text_input.h"
#include "app/viewmodels/notice_queue.h"
#include "core/parser_factory.h"
#include "core/shell_pipeline.h"
#include "services/command_line.h"
#include "services/file_utils.h"
#include "services/server_group.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

#include <limits>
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

QString errorText(const std::exception &e)
{
    if (const auto *process = dynamic_cast<const ProcessError *>(&e))
        return process->text();
    return QString::fromUtf8(e.what());
}

// The log follows a run's output at most this often: fast enough to read as live, rare
// enough that a command printing without pause cannot keep the window busy.
constexpr auto kOutputInterval = std::chrono::milliseconds(50);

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
struct Outcome
{
    enum Kind
    {
        Succeeded,
        Failed,
        Stopped
    } kind = Failed;
    QString output;  // what it printed: the log shows it and the rows come from it
    QString failure; // the error line's text, without its mark
    QString exit;    // "exit 0", "signal 9", "stopped", "failed to start"
    std::chrono::milliseconds duration{0};
    bool rowsFromOutput = true; // false when the output is a failure's, not the command's
    // What the rows come from: the standard output alone. Over SSH `output` also holds what
    // the command wrote to standard error, which the log shows but no table is made of.
    QString rowsText;
    bool shellHint = false;
    // The failure names the program and why it could not start ("docker: command not
    // found"): the error line is that text alone.
    bool namesProgram = false;
    QString warning; // a line of its own after the stop line
};

QString exitText(const LocalRunResult &result)
{
    if (result.signal != 0)
        return QStringLiteral("signal ") + QString::number(result.signal);
    return QStringLiteral("exit ") + QString::number(result.exitCode);
}

Outcome localOutcome(const LocalRunResult &result, const QString &commandLine)
{
    Outcome outcome;
    outcome.output = result.standardOutput;
    outcome.rowsText = result.standardOutput;
    outcome.duration = result.duration;
    switch (result.end) {
    case LocalRunResult::End::Finished:
        outcome.exit = exitText(result);
        if (result.succeeded()) {
            outcome.kind = Outcome::Succeeded;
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
        outcome.kind = Outcome::Stopped;
        outcome.exit = QStringLiteral("stopped");
        return outcome;
    case LocalRunResult::End::OutputLimit:
        outcome.exit = QStringLiteral("stopped at the output limit");
        outcome.failure = result.errorText.isEmpty() ? result.message : result.errorText;
        return outcome;
    }
    return outcome;
}

Outcome remoteOutcome(const SSHRunResult &result)
{
    Outcome outcome;
    outcome.duration = result.duration;
    outcome.rowsText = result.standardOutput;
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
        outcome.kind = Outcome::Succeeded;
        return outcome;
    case SSHRunResult::End::Failed:
        outcome.exit = QStringLiteral("failed");
        outcome.failure = QStringLiteral("SSH Error: ") + result.error;
        outcome.output = result.standardOutput;
        outcome.rowsFromOutput = false;
        return outcome;
    case SSHRunResult::End::Stopped:
        outcome.kind = Outcome::Stopped;
        outcome.exit = QStringLiteral("stopped");
        outcome.output = result.text;
        return outcome;
    case SSHRunResult::End::OutputLimit:
        outcome.exit = QStringLiteral("stopped at the output limit");
        outcome.failure = result.error;
        outcome.output = result.text;
        return outcome;
    }
    return outcome;
}

const QString kOutputLabel = QStringLiteral("\n>> Original Output\n");
const QString kShellHint =
    QStringLiteral("ℹ It ran without a shell, so the program got | > < ; && $( ` and quotes as plain text; "
                   "sh -c '…' runs a shell.");
const QString kTrustedKey = QStringLiteral("Trusted new host key for ");

// A host key trusted on first use is a line of the run's log, with its fingerprint: the one
// place the user is sure to see it, whatever notice is up at the time.
QString trustedKeyLines(const QStringList &keys)
{
    QString lines;
    for (const auto &key : keys) {
        if (!key.isEmpty())
            lines += QStringLiteral("\nℹ ") + kTrustedKey + key;
    }
    return lines;
}
const QString kTickSkipped = QStringLiteral("\n⏱ Watch tick skipped: the previous run is still in progress.");
} // namespace

CommandViewModel::CommandViewModel(QObject *parent)
    : QObject(parent), m_historyModel(new CommandListModel(this)),
      m_favoritesModel(new CommandListModel(this)), m_tableModel(new ResultTableModel(this)),
      m_terminalLines(new LogLinesModel(this))
{
    m_localRun = [this](QString executable, QStringList arguments, RunOptions options) {
        return m_runner.run(std::move(executable), std::move(arguments), std::move(options));
    };
    m_remoteRun = &SSHService::runOn;
    m_outputTimer.setSingleShot(true);
    m_outputTimer.setInterval(kOutputInterval);
    connect(&m_outputTimer, &QTimer::timeout, this, &CommandViewModel::flushOutput);
    m_logWrite = [](QString text) { return FileUtils::appendToLog(std::move(text)); };
}

CommandViewModel::~CommandViewModel()
{
    if (m_runHandle)
        m_runHandle->stop();
}

CommandViewModel *CommandViewModel::instance()
{
    static CommandViewModel *viewModel = [] {
        auto *vm = new CommandViewModel(nullptr);
        // Loading the history must not hold up the first frame.
        vm->init();
        return vm;
    }();
    return viewModel;
}

CommandViewModel *CommandViewModel::create(QQmlEngine *, QJSEngine *)
{
    auto *vm = instance();
    QJSEngine::setObjectOwnership(vm, QJSEngine::CppOwnership);
    return vm;
}

QString CommandViewModel::commandLine() const
{
    return trimmedInput(m_commandText);
}

void CommandViewModel::setCommandText(const QString &text)
{
    if (text == m_commandText)
        return;
    m_commandText = text;
    emit commandTextChanged();
    // The star says whether the text in the field is a favourite, keystroke by keystroke: a
    // star that lagged behind the text would add what it claims to remove.
    checkFavoriteFlip();
}

void CommandViewModel::checkFavoriteFlip()
{
    const bool favorite = isFavorite();
    if (favorite == m_commandIsFavorite)
        return;
    m_commandIsFavorite = favorite;
    emit commandIsFavoriteChanged();
}

void CommandViewModel::setIntervalText(const QString &text)
{
    if (text == m_intervalText)
        return;
    m_intervalText = text;
    emit intervalTextChanged();
}

void CommandViewModel::notify()
{
    // Cleared before emitting: a handler may start another operation, which notifies anew.
    const unsigned dirty = std::exchange(m_dirty, 0u);
    const bool tableDirty = std::exchange(m_tableDirty, false);
    const LogChange logChange = std::exchange(m_logChange, LogChange::None);
    if (tableDirty)
        // A watch tick keeps the grid's view, and so do rows that join during one run.
        m_tableModel->setRows(m_tableData, m_isWatching || std::exchange(m_tableKeepsView, false));
    applyLogChange(logChange);
    if (dirty & History) {
        m_historyModel->update(m_commandHistory.history, m_commandHistory.favorites);
        m_favoritesModel->update(m_commandHistory.favorites.values(), m_commandHistory.favorites);
    }

    if (logChange != LogChange::None)
        emit terminalOutputChanged();
    if (tableDirty)
        emit resultChanged();
    if (dirty & RunState)
        emit runStateChanged();
    if (dirty & ExecuteMode)
        emit executeModeChanged();
    if (dirty & Watching)
        emit watchingChanged();
    if (dirty & SelectedConfig)
        emit selectedConfigChanged();
    if (dirty & History)
        emit historyChanged();
    if (dirty & HistoryLoaded)
        emit historyLoadedChanged();
    if (dirty & LastRun)
        emit lastRunChanged();
    // The star follows the text as it stands at this notification, whatever was typed since.
    checkFavoriteFlip();
    emit changed();
}

void CommandViewModel::applyLogChange(LogChange change)
{
    if (change == LogChange::Reset)
        m_terminalLines->setText(m_terminalOutput);
    else if (change == LogChange::Append)
        m_terminalLines->appendTail(m_terminalOutput);
}

void CommandViewModel::resetTerminal(const QString &text)
{
    m_terminalOutput = text;
    m_logChange = LogChange::Reset;
}

void CommandViewModel::appendTerminal(const QString &text)
{
    m_terminalOutput += text;
    if (m_logChange == LogChange::None)
        m_logChange = LogChange::Append;
}

void CommandViewModel::setTableData(ResultRows rows)
{
    m_tableData = std::move(rows);
    m_tableDirty = true;
}

QCoro::Task<> CommandViewModel::init()
{
    m_initStarted = true;
    CommandHistory loaded;
    QString path;
    try {
        path = FileUtils::getHistoryFilePath();
    } catch (const std::exception &) {
        // Without a home directory there is nothing to load; saves report the reason.
    }
    if (!path.isEmpty()) {
        try {
            co_await FileUtils::makeDataDirectoryPrivate();
        } catch (const std::exception &e) {
            NoticeQueue::instance()->show(QStringLiteral("✗ Activity log not written: ") + errorText(e));
        }
        auto result = co_await CommandHistory::load(path);
        if (!result.problem.isEmpty())
            NoticeQueue::instance()->show(QStringLiteral("✗ ") + result.problem);
        loaded = std::move(result.history);
    }
    // Runs and favourite marks that came before the file was read go on top of it, so that
    // neither the stored history nor the early changes are lost.
    for (const auto &change : m_pendingChanges) {
        if (change.favorite)
            loaded.toggleFavorite(change.command);
        else
            loaded.addCommand(change.command);
    }
    m_pendingChanges.clear();
    m_commandHistory.history = loaded.history;
    m_commandHistory.favorites = loaded.favorites;
    m_historyLoaded = true;
    m_dirty |= History | HistoryLoaded;
    notify();
}

QCoro::Task<> CommandViewModel::waitForHistory()
{
    if (!m_initStarted)
        co_await init();
    while (!m_historyLoaded)
        co_await qCoro(this, &CommandViewModel::historyLoadedChanged);
}

QCoro::Task<> CommandViewModel::saveHistoryFile()
{
    co_await waitForHistory();
    co_await saveHistoryCopy(m_commandHistory);
}

QCoro::Task<> CommandViewModel::saveHistoryCopy(CommandHistory history)
{
    // A copy: the write goes on while the view model may change, or even go away.
    const QString aside = co_await history.saveToPath(FileUtils::getHistoryFilePath());
    if (!aside.isEmpty())
        NoticeQueue::instance()->show(QStringLiteral("History file was unreadable; kept as ") +
                                      QFileInfo(aside).fileName());
}

QCoro::Task<> CommandViewModel::executeCommand()
{
    // One run at a time: Enter, Run and a history entry wait for the run in progress.
    if (m_isRunning)
        co_return;
    co_await startRun();
}

void CommandViewModel::takeOutput(quint64 generation, const QString &text)
{
    if (generation != m_generation)
        return;
    m_pendingOutput += text;
    if (!m_outputTimer.isActive())
        m_outputTimer.start();
}

void CommandViewModel::flushOutput()
{
    if (m_pendingOutput.isEmpty())
        return;
    QString tail;
    if (!m_outputStarted) {
        m_outputStarted = true;
        tail = kOutputLabel;
    }
    tail += std::exchange(m_pendingOutput, QString());
    // Appended to both copies instead of handing the whole text over: sharing it would
    // copy all of it on the next append.
    m_terminalOutput += tail;
    m_terminalLines->append(tail);
    emit terminalOutputChanged();
}

// How a run ended, as the log, the grid, the status line, the history and the activity log
// show it.
struct CommandViewModel::Finish
{
    QString text; // the run's whole log
    ResultRows rows;
    QString status; // lastRunStatus
    QString error;  // lastRunError
    // Recorded in the history, and `entry` in the activity log.
    bool succeeded = false;
    QString entry;
    QString activity; // the activity entry of a failure or a stop
    // A watch tick stopped midway: the last complete table stays, with the view made on it.
    bool keepTable = false;
};

QCoro::Task<> CommandViewModel::startRun()
{
    const QString command = commandLine();
    if (command.isEmpty())
        co_return;
    const quint64 generation = ++m_generation;
    // A run still in flight (a watch started anew) is stopped; its result is dropped.
    if (m_runHandle)
        m_runHandle->stop();
    auto handle = std::make_shared<RunHandle>();
    m_runHandle = handle;
    m_outputTimer.stop();
    m_pendingOutput.clear();
    m_outputStarted = false;
    m_tickSkipNoted = false;

    const bool local = m_isLocal;
    const bool group = !local && m_selectedConfigs.size() > 1;
    // A tick refreshes a table that is already there; stopping it must not replace that table
    // with the few lines the tick had read.
    const bool tick = m_isWatching && m_watchHasTable;
    const QString header = local   ? QStringLiteral(">> Local: ") + command
                           : group ? QStringLiteral(">> SSH: %1: %2").arg(selectedConfigName(), command)
                                   : QStringLiteral(">> SSH: ") + command;
    resetTerminal(header);
    if (!m_isWatching) // a watch tick leaves the last result in view until the next one
        setTableData({});
    m_isRunning = true;
    m_runningCommand = command;
    m_runStartedAt = double(QDateTime::currentMSecsSinceEpoch());
    m_dirty |= RunState;
    notify();

    if (!group)
        m_terminalLines->setExtraErrorMarks({});
    if (group) {
        Finish finish = co_await runOnGroup(generation, command, header, handle, tick);
        finish.keepTable = tick && handle->stopRequested();
        co_await finishRun(generation, command, std::move(finish));
        co_return;
    }

    RunOptions options;
    options.handle = handle;
    // Locally the error stream is the error line's text at the end; over SSH both streams
    // are what the command printed.
    options.onOutput = [this, generation, local](OutputChannel channel, const QString &text) {
        if (!local || channel == OutputChannel::Standard)
            takeOutput(generation, text);
    };

    Outcome outcome;
    QString where = QStringLiteral("Local");
    QString trustedLines;
    try {
        if (local) {
            const LocalCommand parts = LocalCommand::split(command);
            outcome = localOutcome(co_await m_localRun(parts.program, parts.arguments, options), command);
        } else {
            const SSHConfigPtr server = selectedConfig();
            if (!server)
                throw RunError("SSH not configed.");
            where = server->name;
            const SSHRunResult result = co_await m_remoteRun(*server, command, options);
            QStringList trusted(result.trustedNewKey); // named: GCC 12 fails on a list in a co_await
            trustedLines = trustedKeyLines(trusted);
            co_await reportTrustedKeys(std::move(trusted));
            outcome = remoteOutcome(result);
            if (result.mayStillRun)
                outcome.warning = mayStillRunText(server->name);
        }
    } catch (const std::exception &e) {
        outcome = Outcome{};
        outcome.exit = QStringLiteral("failed to start");
        outcome.failure = errorText(e);
    } catch (...) {
        outcome = Outcome{};
        outcome.exit = QStringLiteral("failed to start");
        outcome.failure = QStringLiteral("Unknown error");
    }

    Finish finish;
    if (outcome.kind == Outcome::Stopped)
        finish.activity = QStringLiteral("Stopped: ") + command +
                          (outcome.warning.isEmpty() ? QString() : QStringLiteral(" · ") + outcome.warning);
    if (generation != m_generation) {
        // A newer run owns the log and the rows; this one only leaves its activity entry.
        co_await finishRun(generation, command, std::move(finish));
        co_return;
    }

    QString parseError;
    if (outcome.rowsFromOutput) {
        try {
            // Locally the program runs as typed; a server's shell runs the whole line, so its
            // output is that of the pipeline's last stage.
            const std::string line = command.toStdString();
            finish.rows = ParserFactory::parse(local ? std::string_view(line) : lastPipelineStage(line),
                                               outcome.rowsText.toStdString());
        } catch (const std::exception &e) {
            parseError = errorText(e);
        }
    }
    if (outcome.kind == Outcome::Succeeded && !parseError.isNull()) {
        outcome.kind = Outcome::Failed;
        outcome.failure = parseError;
    }

    finish.text = header;
    switch (outcome.kind) {
    case Outcome::Succeeded:
        finish.text += kOutputLabel + outcome.output + trustedLines + QStringLiteral("\n>> Done.");
        finish.succeeded = true;
        finish.entry = command;
        break;
    case Outcome::Failed:
        finish.text += trustedLines +
                       (outcome.namesProgram ? QStringLiteral("\n✗ ") : QStringLiteral("\n✗ Error: ")) +
                       outcome.failure;
        if (outcome.shellHint)
            finish.text += QLatin1Char('\n') + kShellHint;
        if (!outcome.output.isEmpty())
            finish.text += kOutputLabel + outcome.output;
        finish.activity = QStringLiteral("Error: ") + outcome.failure;
        break;
    case Outcome::Stopped:
        if (!outcome.output.isEmpty())
            finish.text += kOutputLabel + outcome.output;
        finish.text += trustedLines;
        finish.text +=
            QStringLiteral("\n✗ Stopped after ") + secondsText(outcome.duration) + QStringLiteral(" s");
        if (!outcome.warning.isEmpty())
            finish.text += QStringLiteral("\n✗ ") + outcome.warning;
        break;
    }
    finish.keepTable = tick && outcome.kind == Outcome::Stopped;
    const int rowCount = int(finish.keepTable ? m_tableData.size() : finish.rows.size());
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
    finish.error = outcome.kind == Outcome::Failed ? firstLine(outcome.failure) : QString();
    // Where the eye is after a failed run: the grid's place shows the error and, for a line
    // written for a shell, why it failed.
    if (outcome.kind == Outcome::Failed && outcome.shellHint)
        finish.error += QLatin1Char('\n') + kShellHint;
    // A line naming a program that did not start, or a command left running, is the window's
    // own error line although it has no mark of its own.
    QStringList marks;
    if (outcome.kind == Outcome::Failed && outcome.namesProgram)
        marks.append(QStringLiteral("✗ ") + firstLine(outcome.failure));
    if (!outcome.warning.isEmpty())
        marks.append(QStringLiteral("✗ ") + outcome.warning);
    m_terminalLines->setExtraErrorMarks(std::move(marks));
    co_await finishRun(generation, command, std::move(finish));
}

QCoro::Task<CommandViewModel::Finish> CommandViewModel::runOnGroup(quint64 generation, QString command,
                                                                   QString header,
                                                                   std::shared_ptr<RunHandle> handle,
                                                                   bool tick)
{
    std::vector<SSHConfig> servers;
    QStringList names;
    for (const auto &config : std::as_const(m_selectedConfigs)) {
        servers.push_back(*config);
        names.append(config->name);
    }
    const QStringList labels = serverLabels(servers);
    QStringList failureMarks;
    for (const auto &label : labels)
        failureMarks << QStringLiteral("✗ ") + label + QStringLiteral(": ")
                     << QStringLiteral("✗ ") + mayStillRunText(label);
    m_terminalLines->setExtraErrorMarks(std::move(failureMarks));
    const auto block = [&labels, &command](int index, const SSHRunResult &result) {
        if (result.end == SSHRunResult::End::Completed)
            return QStringLiteral("\n>> SSH: %1: %2").arg(labels[index], command) + kOutputLabel +
                   result.text;
        return QString();
    };

    GroupRunOptions options;
    options.handle = handle;
    options.connectTimeout = m_serverConnectTimeout;
    // Each answer is parsed once, when its server is done.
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
        // A run replaced by a newer one only leaves its activity entry: nothing to show.
        if (generation != m_generation || text.isEmpty())
            return;
        flushOutput();
        m_terminalOutput += text;
        m_terminalLines->append(text);
        emit terminalOutputChanged();
        if (answers[std::size_t(index)]->answered) {
            merged = mergeServerAnswers(answersSoFar(), "Server");
            // A tick's table replaces the last one whole at its end: merged part by part it
            // would lose the rows of the servers still to answer, for a moment or, when the
            // tick is stopped, for good.
            if (tick)
                return;
            setTableData(merged.rows);
            // Rows arriving during one run keep the view the user has made meanwhile.
            m_tableKeepsView = true;
            notify();
        }
    };
    QElapsedTimer clock;
    clock.start();
    const std::vector<SSHRunResult> results = co_await runOnServers(servers, command, options, m_remoteRun);
    const auto duration = std::chrono::milliseconds(clock.elapsed());
    QStringList trusted;
    for (const auto &result : results)
        trusted.append(result.trustedNewKey);
    const QString trustedLines = trustedKeyLines(trusted);
    co_await reportTrustedKeys(std::move(trusted));

    Finish finish;
    const QString where = QStringLiteral(" · on ") + names.join(QStringLiteral(", "));
    if (handle->stopRequested())
        finish.activity = QStringLiteral("Stopped: ") + command + where;
    if (generation != m_generation)
        co_return finish;

    GroupOutcome outcome = tallyServerAnswers(answersSoFar());
    outcome.rows = std::move(merged.rows);
    outcome.error = std::move(merged.error);
    m_tableKeepsView = true;
    finish.text = header;
    for (int i = 0; i < int(results.size()); ++i)
        finish.text += block(i, results[std::size_t(i)]);
    finish.text += trustedLines;
    for (const auto &failure : std::as_const(outcome.failures))
        finish.text += QStringLiteral("\n✗ ") + failure;
    const QString answered =
        QStringLiteral("%1 of %2 servers answered").arg(outcome.answered).arg(servers.size());
    if (!outcome.error.isEmpty()) {
        finish.text += QStringLiteral("\n✗ Error: ") + outcome.error;
        finish.activity = QStringLiteral("Error: ") + outcome.error + where;
    } else if (handle->stopRequested()) {
        finish.text += QStringLiteral("\n✗ Stopped after ") + secondsText(duration) + QStringLiteral(" s");
        for (const auto &warning : std::as_const(outcome.warnings))
            finish.text += QStringLiteral("\n✗ ") + warning;
        if (!outcome.warnings.isEmpty())
            finish.activity += QStringLiteral(" · ") + outcome.warnings.join(QStringLiteral(" · "));
    } else if (outcome.answered == 0) {
        finish.text += QStringLiteral("\n✗ Error: No server answered");
        finish.activity = QStringLiteral("Error: No server answered") + where;
    } else {
        finish.text += QStringLiteral("\n>> Done.");
        finish.succeeded = true;
        finish.entry = command + where + QStringLiteral(" · ") + answered;
    }
    const int rowCount = int(outcome.rows.size());
    finish.rows = std::move(outcome.rows);
    finish.status = QStringLiteral("%1 %2 · %3 · %4 s")
                        .arg(rowCount)
                        .arg(rowCount == 1 ? QStringLiteral("row") : QStringLiteral("rows"), answered,
                             secondsText(duration));
    if (!outcome.error.isEmpty())
        finish.error = firstLine(outcome.error);
    else if (!outcome.failures.isEmpty())
        finish.error = outcome.failures.size() == 1 ? firstLine(outcome.failures.first())
                                                    : QStringLiteral("%1 (and %2 more)")
                                                          .arg(firstLine(outcome.failures.first()))
                                                          .arg(outcome.failures.size() - 1);
    co_return finish;
}

QCoro::Task<> CommandViewModel::reportTrustedKeys(QStringList keys)
{
    keys.removeAll(QString());
    if (keys.isEmpty())
        co_return;
    // The user should see which keys are trusted from now on, and find each in the activity
    // log; the first run on fifty new servers makes one notice, not fifty.
    NoticeQueue::instance()->show(
        keys.size() == 1 ? kTrustedKey + keys.first()
                         : QStringLiteral("Trusted new host keys for %1 servers; the activity log names them")
                               .arg(keys.size()));
    for (const auto &key : std::as_const(keys)) {
        try {
            co_await m_logWrite(kTrustedKey + key);
        } catch (const std::exception &e) {
            NoticeQueue::instance()->show(QStringLiteral("✗ Activity log not written: ") + errorText(e));
            co_return;
        }
    }
}

QCoro::Task<> CommandViewModel::finishRun(quint64 generation, QString command, Finish finish)
{
    if (generation != m_generation) {
        // A newer run owns the log and the rows; this one only leaves its activity entry.
        if (!finish.activity.isEmpty()) {
            try {
                co_await m_logWrite(finish.activity);
            } catch (const std::exception &e) {
                NoticeQueue::instance()->show(QStringLiteral("✗ Activity log not written: ") + errorText(e));
            }
        }
        co_return;
    }
    m_runHandle.reset();
    m_outputTimer.stop();
    m_pendingOutput.clear();

    QString text = std::move(finish.text);
    QString activity = std::move(finish.activity);
    if (m_tickSkipNoted)
        text += kTickSkipped;
    // The streamed text is usually the start of the final one: only the rest is announced.
    if (text.startsWith(m_terminalOutput))
        appendTerminal(text.mid(m_terminalOutput.size()));
    else
        resetTerminal(text);
    if (!finish.keepTable) {
        setTableData(std::move(finish.rows));
        m_watchHasTable = m_isWatching;
    }
    m_lastRunStatus = std::move(finish.status);
    m_lastRunError = std::move(finish.error);
    m_dirty |= LastRun;

    if (finish.succeeded) {
        try {
            if (m_historyLoaded) {
                m_commandHistory.addCommand(command);
                m_dirty |= History;
            } else
                m_pendingChanges.push_back({false, command});
            try {
                co_await saveHistoryFile();
            } catch (const std::exception &e) {
                // The run's error line is easy to miss below a long output.
                NoticeQueue::instance()->show(QStringLiteral("✗ History not saved: ") + errorText(e));
                throw;
            }
            co_await m_logWrite(finish.entry);
        } catch (const std::exception &e) {
            activity = QStringLiteral("Error: ") + errorText(e);
            appendTerminal(QStringLiteral("\n✗ Error: ") + errorText(e));
        }
    }
    if (!activity.isEmpty()) {
        try {
            co_await m_logWrite(activity);
        } catch (const std::exception &e) {
            // Nowhere else to record it: tell the user the activity log missed an entry.
            NoticeQueue::instance()->show(QStringLiteral("✗ Activity log not written: ") + errorText(e));
        }
    }
    if (generation == m_generation) {
        m_isRunning = false;
        m_runningCommand.reset();
        m_dirty |= RunState;
    }
    notify();
    emit runFinished();
}

void CommandViewModel::watchTick()
{
    if (!m_isRunning) {
        executeCommand();
        return;
    }
    // Slow commands never pile up: the tick is dropped, and said once per run.
    if (m_tickSkipNoted)
        return;
    m_tickSkipNoted = true;
    flushOutput();
    // A run that is writing its end (saving the history) has a log change not shown yet: the
    // note goes after it, in the text and in the log's lines alike.
    if (m_logChange != LogChange::None)
        applyLogChange(std::exchange(m_logChange, LogChange::None));
    m_terminalOutput += kTickSkipped;
    m_terminalLines->append(kTickSkipped);
    emit terminalOutputChanged();
}

void CommandViewModel::stop()
{
    m_watchTimer.reset();
    if (m_isWatching)
        m_dirty |= Watching;
    m_isWatching = false;
    if (m_runHandle)
        m_runHandle->stop();
    notify();
}

void CommandViewModel::run()
{
    executeCommand();
}

void CommandViewModel::startWatch(std::chrono::microseconds interval)
{
    stopWatch();
    m_isWatching = true;
    m_watchHasTable = false;
    m_dirty |= Watching;
    // A watch started anew runs at once, also in place of a run still in progress.
    startRun();
    m_watchTimer = std::make_unique<QTimer>();
    m_watchTimer->setTimerType(Qt::PreciseTimer);
    m_watchTimer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
    connect(m_watchTimer.get(), &QTimer::timeout, this, &CommandViewModel::watchTick);
    m_watchTimer->start();
    notify();
}

void CommandViewModel::startWatchSeconds(qint64 seconds)
{
    startWatch(std::chrono::seconds(seconds));
}

void CommandViewModel::stopWatch()
{
    m_watchTimer.reset();
    if (m_isWatching)
        m_dirty |= Watching;
    m_isWatching = false;
    notify();
}

bool CommandViewModel::isFavorite() const
{
    return m_commandHistory.isFavorite(commandLine());
}

void CommandViewModel::toggleFavorite()
{
    const QString command = commandLine();
    if (command.isEmpty())
        return;
    toggleFavoriteOf(command);
    notify();
    // A star is something the user made: written at once, not at the next run, so that
    // quitting right after it loses nothing.
    saveHistoryAndReport();
}

void CommandViewModel::toggleFavoriteOf(const QString &command)
{
    if (m_historyLoaded) {
        m_commandHistory.toggleFavorite(command);
        m_dirty |= History;
    } else
        m_pendingChanges.push_back({true, command});
}

QCoro::Task<> CommandViewModel::saveHistory()
{
    co_await saveHistoryFile();
    notify();
}

void CommandViewModel::saveHistoryAndReport()
{
    // Started and forgotten: the view model may be gone when the write ends (a window
    // closed right after a star), so nothing touches it after a wait unless it is still there.
    [](QPointer<CommandViewModel> self) -> QCoro::Task<> {
        try {
            co_await self->waitForHistory();
            if (!self)
                co_return;
            co_await saveHistoryCopy(self->m_commandHistory);
            if (self)
                self->notify();
        } catch (const std::exception &e) {
            NoticeQueue::instance()->show(QStringLiteral("✗ History not saved: ") + errorText(e));
        }
    }(this);
}

void CommandViewModel::setSSHConfig(SSHConfigPtr config)
{
    setSSHConfigs(config ? QList<SSHConfigPtr>{std::move(config)} : QList<SSHConfigPtr>());
}

void CommandViewModel::setSSHConfigs(QList<SSHConfigPtr> configs)
{
    configs.removeAll(SSHConfigPtr());
    m_selectedConfigs = std::move(configs);
    m_dirty |= SelectedConfig;
    notify();
}

QString CommandViewModel::selectedConfigName() const
{
    if (m_selectedConfigs.size() > 1)
        return QStringLiteral("%1 servers").arg(m_selectedConfigs.size());
    return m_selectedConfigs.isEmpty() ? QString() : m_selectedConfigs.first()->name;
}

QStringList CommandViewModel::selectedServerNames() const
{
    QStringList names;
    for (const auto &config : m_selectedConfigs)
        names.append(config->name);
    return names;
}

void CommandViewModel::selectServer(const QVariant &record)
{
    if (record.canConvert<SSHConfigPtr>())
        chooseServers({record.value<SSHConfigPtr>()});
}

void CommandViewModel::chooseServers(QList<SSHConfigPtr> configs)
{
    configs.removeAll(SSHConfigPtr());
    // Choosing where to run is choosing to run there: the next run goes to these servers.
    if (!configs.isEmpty() && m_isLocal) {
        m_isLocal = false;
        m_dirty |= ExecuteMode;
    }
    setSSHConfigs(std::move(configs));
}

void CommandViewModel::selectServers(const QVariantList &records)
{
    QList<SSHConfigPtr> configs;
    for (const auto &record : records) {
        if (record.canConvert<SSHConfigPtr>())
            configs.append(record.value<SSHConfigPtr>());
    }
    chooseServers(std::move(configs));
}

QVariantList CommandViewModel::selectedServerRecords() const
{
    QVariantList records;
    for (const auto &config : m_selectedConfigs)
        records.append(QVariant::fromValue(config));
    return records;
}

void CommandViewModel::serverRecordReplaced(const QVariant &before, const QVariant &after)
{
    const auto old = before.value<SSHConfigPtr>();
    const auto replacement = after.value<SSHConfigPtr>();
    if (!old || !replacement)
        return;
    bool changed = false;
    for (auto &config : m_selectedConfigs) {
        if (config->sameServer(*old)) {
            config = replacement;
            changed = true;
        }
    }
    if (changed) {
        m_dirty |= SelectedConfig;
        notify();
    }
}

void CommandViewModel::serverRecordRemoved(const QVariant &record)
{
    const auto gone = record.value<SSHConfigPtr>();
    if (!gone)
        return;
    const qsizetype removed =
        m_selectedConfigs.removeIf([&gone](const SSHConfigPtr &config) { return config->sameServer(*gone); });
    if (removed == 0)
        return;
    NoticeQueue::instance()->show(
        m_selectedConfigs.isEmpty()
            ? QStringLiteral("Server %1 deleted: no server is selected").arg(gone->name)
            : QStringLiteral("Server %1 deleted: it left the selected servers").arg(gone->name));
    m_dirty |= SelectedConfig;
    notify();
}

qint64 CommandViewModel::parseWatchInterval(const QString &text) const
{
    // The timer counts milliseconds in an int.
    constexpr qint64 maxSeconds = std::numeric_limits<int>::max() / 1000;
    const auto seconds = parseWholeNumber(text);
    if (!seconds || *seconds < 1 || *seconds > maxSeconds)
        return -1;
    return *seconds;
}

void CommandViewModel::toggleExecuteMode()
{
    m_isLocal = !m_isLocal;
    m_dirty |= ExecuteMode;
    notify();
}

} // namespace tabulo
