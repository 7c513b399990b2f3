#include "app/viewmodels/command_view_model.h"

#include "app/models/command_list_model.h"
#include "app/models/log_lines_model.h"
#include "app/models/result_table_model.h"
#include "app/utils/text_input.h"
#include "app/viewmodels/notice_queue.h"
#include "core/parser_factory.h"
#include "services/command_line.h"
#include "services/file_utils.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QFileInfo>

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
    bool shellHint = false;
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
    outcome.exit = result.exitStatus ? QStringLiteral("exit ") + QString::number(*result.exitStatus)
                                     : QStringLiteral("no exit status");
    switch (result.end) {
    case SSHRunResult::End::Completed:
        outcome.kind = Outcome::Succeeded;
        outcome.output = result.text;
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
    m_remoteRun = [](SSHConfig config, QString commandLine, RunOptions options) -> QCoro::Task<SSHRunResult> {
        SSHService service(std::move(config));
        SSHRunResult result = co_await service.run(std::move(commandLine), std::move(options));
        if (!result.trustedNewKey.isEmpty()) {
            // The user should see which key is trusted from now on, and find it in the log.
            const QString notice = QStringLiteral("Trusted new host key for ") + result.trustedNewKey;
            NoticeQueue::instance()->show(notice);
            try {
                co_await FileUtils::appendToLog(notice);
            } catch (const std::exception &e) {
                NoticeQueue::instance()->show(QStringLiteral("✗ Activity log not written: ") + errorText(e));
            }
        }
        co_return result;
    };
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
        m_tableModel->setRows(m_tableData, m_isWatching); // a watch tick keeps the grid's view
    if (logChange == LogChange::Reset)
        m_terminalLines->setText(m_terminalOutput);
    else if (logChange == LogChange::Append)
        m_terminalLines->appendTail(m_terminalOutput);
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
    const QString aside = co_await m_commandHistory.saveToPath(FileUtils::getHistoryFilePath());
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
    const QString header = (local ? QStringLiteral(">> Local: ") : QStringLiteral(">> SSH: ")) + command;
    resetTerminal(header);
    if (!m_isWatching) // a watch tick leaves the last result in view until the next one
        setTableData({});
    m_isRunning = true;
    m_runningCommand = command;
    m_runStartedAt = double(QDateTime::currentMSecsSinceEpoch());
    m_dirty |= RunState;
    notify();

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
    try {
        if (local) {
            const LocalCommand parts = LocalCommand::split(command);
            outcome = localOutcome(co_await m_localRun(parts.program, parts.arguments, options), command);
        } else {
            if (!m_selectedConfig)
                throw RunError("SSH not configed.");
            where = m_selectedConfig->name;
            outcome = remoteOutcome(co_await m_remoteRun(*m_selectedConfig, command, options));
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

    if (generation != m_generation) {
        // A newer run owns the log and the rows; this one only leaves its activity entry.
        if (outcome.kind == Outcome::Stopped) {
            try {
                co_await m_logWrite(QStringLiteral("Stopped: ") + command);
            } catch (const std::exception &e) {
                NoticeQueue::instance()->show(QStringLiteral("✗ Activity log not written: ") + errorText(e));
            }
        }
        co_return;
    }
    m_runHandle.reset();
    m_outputTimer.stop();
    m_pendingOutput.clear();

    ResultRows rows;
    QString parseError;
    if (outcome.rowsFromOutput) {
        try {
            rows = ParserFactory::parse(command.toStdString(), outcome.output.toStdString());
        } catch (const std::exception &e) {
            parseError = errorText(e);
        }
    }
    if (outcome.kind == Outcome::Succeeded && !parseError.isNull()) {
        outcome.kind = Outcome::Failed;
        outcome.failure = parseError;
    }

    QString text = header;
    QString activity;
    switch (outcome.kind) {
    case Outcome::Succeeded:
        text += kOutputLabel + outcome.output + QStringLiteral("\n>> Done.");
        break;
    case Outcome::Failed:
        text += QStringLiteral("\n✗ Error: ") + outcome.failure;
        if (outcome.shellHint)
            text +=
                QStringLiteral("\nℹ It ran without a shell, so the program got | > < ; && $( ` and quotes "
                               "as plain text; sh -c '…' runs a shell.");
        if (!outcome.output.isEmpty())
            text += kOutputLabel + outcome.output;
        activity = QStringLiteral("Error: ") + outcome.failure;
        break;
    case Outcome::Stopped:
        if (!outcome.output.isEmpty())
            text += kOutputLabel + outcome.output;
        text += QStringLiteral("\n✗ Stopped after ") + secondsText(outcome.duration) + QStringLiteral(" s");
        activity = QStringLiteral("Stopped: ") + command;
        break;
    }
    if (m_tickSkipNoted)
        text += kTickSkipped;
    // The streamed text is usually the start of the final one: only the rest is announced.
    if (text.startsWith(m_terminalOutput))
        appendTerminal(text.mid(m_terminalOutput.size()));
    else
        resetTerminal(text);
    const int rowCount = int(rows.size());
    setTableData(std::move(rows));
    m_lastRunStatus = QStringLiteral("%1 %2 · %3 · %4 s · %5")
                          .arg(rowCount)
                          .arg(rowCount == 1 ? QStringLiteral("row") : QStringLiteral("rows"), outcome.exit,
                               secondsText(outcome.duration), where);
    m_lastRunError = outcome.kind == Outcome::Failed ? firstLine(outcome.failure) : QString();
    m_dirty |= LastRun;

    if (outcome.kind == Outcome::Succeeded) {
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
            co_await m_logWrite(command);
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
    [](CommandViewModel *self) -> QCoro::Task<> {
        try {
            co_await self->saveHistory();
        } catch (const std::exception &e) {
            NoticeQueue::instance()->show(QStringLiteral("✗ History not saved: ") + errorText(e));
        }
    }(this);
}

void CommandViewModel::setSSHConfig(SSHConfigPtr config)
{
    m_selectedConfig = std::move(config);
    m_dirty |= SelectedConfig;
    notify();
}

void CommandViewModel::selectServer(const QVariant &record)
{
    if (record.canConvert<SSHConfigPtr>())
        setSSHConfig(record.value<SSHConfigPtr>());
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
