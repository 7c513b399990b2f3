// The window's shared state: runs, the watch and the history; the selection is the server
// store's, announced through this view model's notification.
#include "app/viewmodels/command_view_model.h"
#include "services/shown_text.h"

#include "app/models/command_list_model.h"
#include "app/models/delta_columns.h"
#include "app/models/log_lines_model.h"
#include "app/models/result_table_model.h"
#include "app/models/server_health_model.h"
#include "app/models/server_store.h"
#include "app/utils/text_input.h"
#include "app/viewmodels/notice_queue.h"
#include "app/viewmodels/watch_history.h"
#include "app/viewmodels/watch_timeline.h"
#include "core/parser_factory.h"
#include "core/refresh_match.h"
#include "core/shell_pipeline.h"
#include "services/command_line.h"
#include "services/command_run.h"
#include "services/file_utils.h"
#include "services/fleet_watch.h"
#include "services/off_thread.h"
#include "services/server_group.h"
#include "services/watch_recorder.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tabulo {

// What a watch tick shows and records, made ready off the GUI thread (prepareTick()).
struct PreparedTick
{
    // The log as it was when the tick was prepared: what follows holds while it still is.
    quint64 logRevision = 0;
    // A log written anew: the text ready to be swapped in, whether it ends with the note of a
    // skipped tick, and whether it is the same as the log shown.
    std::optional<LogLinesModel::Text> log;
    bool noted = false;
    bool sameLog = false;
    // A log that took the output as it came: its whole text once the run's end is added.
    QString wholeLog;
    std::shared_ptr<const RefreshMatch> match; // the rows against the shown ones
    // The rows by identity, when the grid compares ticks: the first tick's, or each one's
    // while a column shows a difference or a rate.
    std::shared_ptr<const DeltaColumns::RowIndex> rowIndex;
};

namespace {
QString tickSkippedText()
{
    return CommandViewModel::tr("\n⏱ Watch tick skipped: the previous run is still in progress.");
}
} // namespace

CommandViewModel::CommandViewModel(QObject *parent, ServerStore *servers)
    : QObject(parent), m_servers(servers ? servers : new ServerStore(this)),
      m_historyModel(new CommandListModel(this)), m_favoritesModel(new CommandListModel(this)),
      m_tableModel(new ResultTableModel(this)), m_terminalLines(new LogLinesModel(this)),
      m_watchHistory(new WatchHistory(this)), m_serverHealth(new ServerHealthModel(this)),
      m_timeline(new WatchTimeline(m_tableModel->deltas(), this))
{
    m_timeline->setShow([this](ResultRows rows, QString log) { showTick(std::move(rows), log); });
    connect(m_watchHistory, &WatchHistory::tickRecorded, this, [this](const TickSummary &tick) {
        m_timeline->tickRecorded(tick, m_watchHistory->sessionPath());
    });
    m_remoteRun = &SSHService::runOn;
    m_logWrite = [](QString text) { return FileUtils::appendToLog(std::move(text)); };
    connect(m_servers, &ServerStore::selectionChanged, this, &CommandViewModel::selectionChanged);
}

CommandViewModel::~CommandViewModel()
{
    // The run's own coroutine deletes it once it has ended; only its end is left to come.
    if (m_run)
        m_run->stop();
}

CommandViewModel *CommandViewModel::instance()
{
    static CommandViewModel *viewModel = [] {
        auto *vm = new CommandViewModel(nullptr, ServerStore::instance());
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
    const bool logChange = std::exchange(m_logChange, false);
    if (tableDirty)
        // A watch tick keeps the grid's view, and so do rows that join during one run.
        m_tableModel->setRows(std::exchange(m_pendingRows, ResultRows()),
                              m_isWatching || std::exchange(m_tableKeepsView, false),
                              std::exchange(m_pendingMatch, nullptr));
    if (dirty & History) {
        m_historyModel->update(m_commandHistory.history, m_commandHistory.favorites);
        m_favoritesModel->update(m_commandHistory.favorites.values(), m_commandHistory.favorites);
    }

    if (logChange)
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

QString CommandViewModel::terminalOutput() const
{
    return m_terminalLines->text();
}

const ResultRows &CommandViewModel::tableData() const
{
    return m_tableModel->resultRows();
}

// The log model takes each change at once (it is the one copy of the text); the view model's
// own signal waits for the operation's notification.
void CommandViewModel::resetTerminal(const QString &text, const QList<qsizetype> &errorLines)
{
    m_terminalLines->setText(text, errorLines);
    m_logChange = true;
}

void CommandViewModel::appendTerminal(const QString &text, const QList<qsizetype> &errorLines)
{
    m_terminalLines->append(text, errorLines);
    m_logChange = true;
}

void CommandViewModel::appendTerminalNow(const QString &text)
{
    m_terminalLines->append(text);
    emit terminalOutputChanged();
}

void CommandViewModel::appendTerminalNow(const QByteArray &utf8)
{
    m_terminalLines->appendUtf8(utf8);
    emit terminalOutputChanged();
}

void CommandViewModel::setTableData(ResultRows rows, std::shared_ptr<const RefreshMatch> match)
{
    m_pendingRows = std::move(rows);
    m_pendingMatch = std::move(match);
    m_tableDirty = true;
}

void CommandViewModel::showTick(ResultRows rows, const QString &log)
{
    resetTerminal(log);
    setTableData(std::move(rows));
    m_tableKeepsView = true;
    notify();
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
            NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                          tr("Activity log not written: %1").arg(exceptionText(e)));
        }
        // Watch sessions are kept a week; a start is when the old ones go (on the storage
        // thread, not waited for).
        removeOldWatchSessions();
        auto result = co_await CommandHistory::load(path);
        if (!result.problem.isEmpty())
            NoticeQueue::instance()->show(NoticeQueue::Severity::Failure, result.problem);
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
    const QPointer<CommandViewModel> self(this);
    co_await waitForHistory();
    if (!self)
        co_return;
    co_await saveHistoryCopy(m_commandHistory);
}

QCoro::Task<> CommandViewModel::saveHistoryCopy(CommandHistory history)
{
    // A copy: the write goes on while the view model may change, or even go away.
    const QString aside = co_await history.saveToPath(FileUtils::getHistoryFilePath());
    if (!aside.isEmpty())
        NoticeQueue::instance()->show(
            NoticeQueue::Severity::Warning,
            tr("History file was unreadable; kept as %1").arg(QFileInfo(aside).fileName()));
}

QCoro::Task<> CommandViewModel::executeCommand()
{
    // One run at a time: Enter, Run and a history entry wait for the run in progress.
    if (m_isRunning)
        co_return;
    co_await startRun();
}

QCoro::Task<> CommandViewModel::startRun()
{
    const QString command = commandLine();
    if (command.isEmpty())
        co_return;
    const quint64 generation = ++m_generation;
    // A run still in flight (a watch started anew) is stopped; its result is dropped.
    if (m_run)
        m_run->stop();
    m_tickSkipNoted = false;

    CommandRun::Request request;
    request.commandLine = command;
    request.local = m_isLocal;
    for (const auto &config : selectedConfigs())
        request.servers.push_back(*config);
    // A tick refreshes a table that is already there; stopping it must not replace that table
    // with the few lines the tick had read.
    request.tick = m_isWatching && m_watchHasTable;
    // A tick's log, like its table, replaces the last one whole at its end: a tick that
    // changes nothing changes nothing on screen.
    request.liveOutput = !request.tick;
    const bool tick = request.tick;
    request.keptRows = rowCount();
    request.connectTimeout = m_serverConnectTimeout;
    request.localRun = m_localRun;
    request.remoteRun = m_remoteRun;
    if (m_isWatching && !m_isLocal)
        request.fleet = m_fleetWatch;
    // This coroutine owns the run until its end is read: a run is never deleted while it runs,
    // and it is read before it goes, even if the view model went away meanwhile.
    const auto owned = std::make_unique<CommandRun>(std::move(request));
    CommandRun *run = owned.get();
    m_run = run;
    const QPointer<CommandViewModel> self(this);
    // Only the latest run may touch the log and the rows: an older one never writes over it.
    connect(run, &CommandRun::outputAppended, this, [this, generation](const QByteArray &utf8) {
        if (generation == m_generation)
            appendTerminalNow(utf8);
    });
    connect(run, &CommandRun::outputShared, this, [this, generation](const SharedBytes &piece) {
        if (generation == m_generation) {
            m_terminalLines->appendShared(piece);
            emit terminalOutputChanged();
        }
    });
    connect(run, &CommandRun::rowsArrived, this, [this, generation](const ResultRows &rows) {
        if (generation != m_generation)
            return;
        setTableData(rows);
        // Rows arriving during one run keep the view the user has made meanwhile.
        m_tableKeepsView = true;
        notify();
    });

    if (!tick)
        resetTerminal(run->header());
    if (!m_isWatching) { // a watch tick leaves the last result in view until the next one
        setTableData({});
        m_timeline->clear();
    }
    m_isRunning = true;
    m_runningCommand = command;
    m_runStartedAt = double(QDateTime::currentMSecsSinceEpoch());
    m_dirty |= RunState;
    notify();

    co_await run->start();
    if (!self)
        co_return;
    CommandRun::Result result = run->result();
    co_await finishRun(generation, command, std::move(result));
}

QCoro::Task<> CommandViewModel::reportTrustedKeys(QStringList keys)
{
    keys.removeAll(QString());
    if (keys.isEmpty())
        co_return;
    // The user should see which keys are trusted from now on, and find each in the activity
    // log; the first run on fifty new servers makes one notice, not fifty.
    const QString prefix = trustedKeyText();
    NoticeQueue::instance()->show(
        keys.size() == 1
            ? prefix + keys.first()
            : tr("Trusted new host keys for %1 servers; the activity log names them").arg(keys.size()));
    // The writes go on even if the view model goes away meanwhile.
    const LogWrite logWrite = m_logWrite;
    for (const auto &key : std::as_const(keys)) {
        try {
            co_await logWrite(prefix + key);
        } catch (const std::exception &e) {
            NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                          tr("Activity log not written: %1").arg(exceptionText(e)));
            co_return;
        }
    }
}

QCoro::Task<> CommandViewModel::finishRun(quint64 generation, QString command, CommandRun::Result finish)
{
    // The records are written even if the view model goes away while they are (a window
    // closed, a test ended); only the view model is not touched then.
    const QPointer<CommandViewModel> self(this);
    const LogWrite logWrite = m_logWrite;
    std::shared_ptr<PreparedTick> prepared;
    if (generation == m_generation && m_isWatching && !m_timeline->holdsDisplay()) {
        auto preparing = prepareTick(finish);
        prepared = co_await preparing;
        if (!self)
            co_return;
    }
    if (generation != m_generation) {
        // A newer run owns the log and the rows; this one, stopped for it, only leaves its
        // activity entries.
        co_await reportTrustedKeys(std::move(finish.trustedKeys));
        if (finish.outcome == Outcome::Stopped && !finish.activity.isEmpty()) {
            try {
                co_await logWrite(finish.activity);
            } catch (const std::exception &e) {
                NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                              tr("Activity log not written: %1").arg(exceptionText(e)));
            }
        }
        if (self)
            emit runFinished();
        co_return;
    }
    m_run = nullptr;

    // The log and the grid take the run's end at once, in the same turn of the event loop as
    // the run ended: no note of a skipped tick can come between. A watch whose timeline is
    // paused or stepped back keeps showing that tick; this one is recorded and kept for Live.
    QString text = std::move(finish.text);
    QString activity = std::move(finish.activity);
    const bool held = m_isWatching && m_timeline->holdsDisplay();
    // Whatever was prepared from the log still holds: nothing was added to it meanwhile.
    const bool logAsPrepared = prepared && prepared->logRevision == m_terminalLines->revision();
    if (held) {
        // Not shown: the log of the tick on screen stays.
    } else if (finish.streamed >= 0) {
        // Only what the log was not handed yet: a huge output is neither compared nor copied.
        appendTerminal(text, finish.errorLines);
    } else {
        // Written anew, with the note about a skipped tick (if any) at its end; a watch tick
        // that wrote the same log as the last one leaves it as it is.
        if (m_tickSkipNoted)
            text += tickSkippedText();
        if (prepared && prepared->log && prepared->noted == m_tickSkipNoted) {
            if (!prepared->sameLog || !logAsPrepared) {
                m_terminalLines->setPrepared(std::move(*prepared->log));
                m_logChange = true;
            }
        } else if (!m_isWatching || text != terminalOutput()) {
            resetTerminal(text, finish.errorLines);
        }
    }
    // A tick that ended before the watch was stopped (while it was being prepared) is
    // recorded all the same.
    if (m_isWatching || prepared) {
        // Each tick as the grid shows it after it: a stopped tick keeps the last table.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString log = finish.streamed < 0 || held ? text
                            : logAsPrepared             ? prepared->wholeLog
                                                        : terminalOutput();
        const ResultRows rows =
            finish.keepTable ? (held ? m_timeline->liveRows() : tableData()) : finish.rows;
        m_watchHistory->record(
            {now, finish.exit, m_isLocal ? QStringLiteral("Local") : selectedServersText(), log, rows});
        if (prepared && prepared->rowIndex)
            m_tableModel->deltas()->offerIndex(prepared->rowIndex);
        m_timeline->liveTick(rows, log, now);
    }
    m_serverHealth->setServers(std::move(finish.health));
    if (!finish.keepTable) {
        if (!held)
            setTableData(std::move(finish.rows), prepared ? prepared->match : nullptr);
        m_watchHasTable = m_isWatching;
    }
    m_lastRunStatus = std::move(finish.status);
    m_lastRunError = std::move(finish.error);
    m_dirty |= LastRun;
    // The log, the grid and the status line change together, in one frame, not one each as
    // the records below are written.
    notify();

    co_await reportTrustedKeys(std::move(finish.trustedKeys));
    if (!self)
        co_return;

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
                NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                              tr("History not saved: %1").arg(exceptionText(e)));
                throw;
            }
            co_await logWrite(finish.entry);
        } catch (const std::exception &e) {
            activity = QStringLiteral("Error: ") + exceptionText(e);
            if (self)
                appendTerminal(tr("\n✗ Error: %1").arg(exceptionText(e)), {1});
        }
    }
    if (!activity.isEmpty()) {
        try {
            co_await logWrite(activity);
        } catch (const std::exception &e) {
            // Nowhere else to record it: tell the user the activity log missed an entry.
            NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                          tr("Activity log not written: %1").arg(exceptionText(e)));
        }
    }
    if (!self)
        co_return;
    if (generation == m_generation) {
        m_isRunning = false;
        m_runningCommand.reset();
        m_dirty |= RunState;
    }
    notify();
    emit runFinished();
}

QCoro::Task<std::shared_ptr<PreparedTick>> CommandViewModel::prepareTick(const CommandRun::Result &finish)
{
    const bool anew = finish.streamed < 0;
    const bool noted = m_tickSkipNoted;
    QString text = finish.text;
    if (anew && noted)
        text += tickSkippedText();
    auto preparing = runOffThread(
        *QThreadPool::globalInstance(),
        [anew, noted, text = std::move(text), errorLines = finish.errorLines,
         maxShown = m_terminalLines->maxShownLines(), shownLog = m_terminalLines->snapshot(),
         shownRows = m_tableModel->resultRows(), rows = finish.keepTable ? ResultRows() : finish.rows,
         match = !finish.keepTable,
         index = !finish.keepTable &&
                 (!m_tableModel->deltas()->available() || m_tableModel->deltas()->anyDerived())] {
            auto tick = std::make_shared<PreparedTick>();
            tick->logRevision = shownLog.revision;
            if (anew) {
                tick->log = LogLinesModel::prepare(text, errorLines, maxShown);
                tick->noted = noted;
                tick->sameLog = LogLinesModel::sameText(shownLog, *tick->log);
            } else {
                tick->wholeLog = LogLinesModel::textOf(shownLog) + text;
            }
            if (match)
                tick->match = std::make_shared<const RefreshMatch>(matchRefresh(shownRows, rows));
            if (index)
                tick->rowIndex = DeltaColumns::indexRows(rows);
            return tick;
        });
    co_return co_await preparing;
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
    if (m_run) {
        m_run->flushOutput();
        // The note now sits among the run's output: the run's log is written anew at its end.
        m_run->wantWholeLog();
    }
    appendTerminalNow(tickSkippedText());
}

void CommandViewModel::endFleetWatch()
{
    // Its servers' runs outlive the ticks that started them: they end with the watch.
    if (m_fleetWatch)
        std::exchange(m_fleetWatch, nullptr)->stopAll();
}

void CommandViewModel::stop()
{
    m_watchTimer.reset();
    endFleetWatch();
    if (m_isWatching)
        m_dirty |= Watching;
    m_isWatching = false;
    if (m_run)
        m_run->stop();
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
    m_fleetWatch =
        std::make_shared<FleetWatch>(m_remoteRun ? m_remoteRun : ServerRun(&SSHService::runOn),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(interval));
    m_dirty |= Watching;
    m_watchHistory->begin(commandLine(), m_isLocal ? QStringLiteral("Local") : selectedServersText());
    m_timeline->begin();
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
    endFleetWatch();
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
            NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                          tr("History not saved: %1").arg(exceptionText(e)));
        }
    }(this);
}

void CommandViewModel::setSSHConfig(SSHConfigPtr config)
{
    setSSHConfigs(config ? QList<SSHConfigPtr>{std::move(config)} : QList<SSHConfigPtr>());
}

void CommandViewModel::setSSHConfigs(QList<SSHConfigPtr> configs)
{
    m_servers->setSelection(std::move(configs));
}

const QList<SSHConfigPtr> &CommandViewModel::selectedConfigs() const
{
    return m_servers->selection();
}

void CommandViewModel::selectionChanged(bool chosen)
{
    // Choosing where to run is choosing to run there: the next run goes to these servers.
    if (chosen && hasSelectedConfig() && m_isLocal) {
        m_isLocal = false;
        m_dirty |= ExecuteMode;
    }
    m_dirty |= SelectedConfig;
    notify();
}

QString CommandViewModel::selectedConfigName() const
{
    if (selectedServerCount() > 1)
        return tr("%1 servers").arg(selectedServerCount());
    return hasSelectedConfig() ? shownText(selectedConfig()->name) : QString();
}

QStringList CommandViewModel::selectedServerNames() const
{
    QStringList names;
    // Shown, and written as the watch's servers: a name from the file may hold controls.
    for (const auto &config : selectedConfigs())
        names.append(shownText(config->name));
    return names;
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
