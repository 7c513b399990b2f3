// The window's shared state: runs, the watch and the history; the selection is the server
// store's, announced through this view model's notification.
#include "app/viewmodels/command_view_model.h"
#include "services/shown_text.h"

#include "app/models/command_list_model.h"
#include "app/models/server_store.h"
#include "app/utils/text_input.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/notice_queue.h"
#include "app/viewmodels/watch_controller.h"
#include "app/viewmodels/watch_timeline.h"
#include "present/run_wording.h"
#include "services/command_line.h"
#include "services/command_run.h"
#include "services/file_utils.h"
#include "services/server_group.h"
#include "services/watch_recorder.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QPointer>

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tabulo {

CommandViewModel::CommandViewModel(QObject *parent, ServerStore *servers)
    : QObject(parent), m_servers(servers ? servers : new ServerStore(this)),
      m_historyModel(new CommandListModel(this)), m_favoritesModel(new CommandListModel(this)),
      m_current(new CurrentRun(this)), m_watch(new WatchController(m_current, this))
{
    m_watch->timeline()->setShow([this](ResultRows rows, QString log) {
        m_current->showTick(std::move(rows), log);
        notify();
    });
    connect(m_watch, &WatchController::tickDue, this, [this] { executeCommand(); });
    m_hooks.remoteRun = &SSHService::runOn;
    m_hooks.logWrite = [](QString text) { return FileUtils::appendToLog(std::move(text)); };
    connect(m_servers, &ServerStore::selectionChanged, this, &CommandViewModel::selectionChanged);
}

CommandViewModel::~CommandViewModel() = default;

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

void CommandViewModel::notify()
{
    // Cleared before emitting: a handler may start another operation, which notifies anew.
    const unsigned dirty = std::exchange(m_dirty, 0u);
    if (dirty & History) {
        m_historyModel->update(m_commandHistory.history, m_commandHistory.favorites);
        m_favoritesModel->update(m_commandHistory.favorites.values(), m_commandHistory.favorites);
    }
    m_current->notify();
    m_watch->notify();
    if (dirty & ExecuteMode)
        emit executeModeChanged();
    if (dirty & History)
        emit historyChanged();
    if (dirty & HistoryLoaded)
        emit historyLoadedChanged();
    // The star follows the text as it stands at this notification, whatever was typed since.
    checkFavoriteFlip();
    emit changed();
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
    if (m_current->isRunning())
        co_return;
    co_await startRun();
}

QString CommandViewModel::whereText() const
{
    return m_isLocal ? QStringLiteral("Local") : m_servers->selectedServersText();
}

QCoro::Task<> CommandViewModel::startRun()
{
    const QString command = commandLine();
    if (command.isEmpty())
        co_return;

    CommandRun::Request request;
    request.commandLine = command;
    request.local = m_isLocal;
    for (const auto &config : m_servers->selection())
        request.servers.push_back(*config);
    request.keptRows = m_current->rowCount();
    request.connectTimeout = m_hooks.connectTimeout;
    request.localRun = m_hooks.localRun;
    request.remoteRun = m_hooks.remoteRun;
    m_watch->tickStarting(request, !m_isLocal);
    const bool tick = request.tick;
    const bool watching = m_watch->isWatching();
    // This coroutine owns the run until its end is read: a run is never deleted while it runs,
    // and it is read before it goes, even if the view model went away meanwhile.
    const auto owned = std::make_unique<CommandRun>(std::move(request));
    CommandRun *run = owned.get();
    const QPointer<CommandViewModel> self(this);
    // A watch's tick leaves the last result in view until its own.
    const quint64 generation = m_current->begin(run, !tick, watching);
    if (!watching)
        m_watch->timeline()->clear();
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
    const QString prefix = wording::trustedKeyText();
    NoticeQueue::instance()->show(
        keys.size() == 1
            ? prefix + keys.first()
            : tr("Trusted new host keys for %1 servers; the activity log names them").arg(keys.size()));
    // The writes go on even if the view model goes away meanwhile.
    const LogWrite logWrite = m_hooks.logWrite;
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
    const LogWrite logWrite = m_hooks.logWrite;
    std::shared_ptr<PreparedTick> prepared;
    // On several servers, each server that failed is a row of the merged table too.
    finish.rows = wording::withServerStates(finish);
    // A tick's log and rows are made ready off this thread, also when the display holds
    // another tick: the record takes them.
    if (m_current->isCurrent(generation) && m_watch->isWatching()) {
        auto preparing = m_watch->prepare(finish);
        prepared = co_await preparing;
        if (!self)
            co_return;
    }
    if (!m_current->isCurrent(generation)) {
        // A newer run owns the log and the rows; this one, stopped for it, only leaves its
        // activity entries.
        co_await reportTrustedKeys(std::move(finish.trustedKeys));
        const QString activity = wording::activityProblem(finish);
        if (finish.outcome == Outcome::Stopped && !activity.isEmpty()) {
            try {
                co_await logWrite(activity);
            } catch (const std::exception &e) {
                NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                              tr("Activity log not written: %1").arg(exceptionText(e)));
            }
        }
        if (self)
            emit runFinished();
        co_return;
    }
    m_current->release();

    // The log and the grid take the run's end at once, in the same turn of the event loop as
    // the run ended: no note of a skipped tick can come between. A watch whose timeline is
    // paused or stepped back keeps showing that tick; this one is recorded and kept for Live.
    QString activity = wording::activityProblem(finish);
    // A tick that ended before the watch was stopped (while it was being prepared) is
    // recorded all the same.
    const bool record = m_watch->isWatching() || prepared;
    const QString log = m_current->showEnd(finish, prepared.get(), m_watch->holdsDisplay(),
                                           m_watch->isWatching(), m_watch->skipNote(), record);
    if (record)
        m_watch->record(finish, log, whereText(), prepared.get());
    // The log, the grid and the status line change together, in one frame, not one each as
    // the records below are written.
    notify();

    co_await reportTrustedKeys(std::move(finish.trustedKeys));
    if (!self)
        co_return;

    if (finish.outcome == Outcome::Ok) {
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
            co_await logWrite(wording::activityEntry(finish));
        } catch (const std::exception &e) {
            activity = QStringLiteral("Error: ") + exceptionText(e);
            if (self)
                m_current->appendFailure(generation, exceptionText(e));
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
    m_current->ended(generation);
    notify();
    emit runFinished();
}

void CommandViewModel::stop()
{
    m_watch->end();
    m_current->stop();
    notify();
}

void CommandViewModel::run()
{
    executeCommand();
}

void CommandViewModel::startWatch(std::chrono::microseconds interval)
{
    m_watch->begin(commandLine(), whereText(), m_hooks.remoteRun,
                   std::chrono::duration_cast<std::chrono::milliseconds>(interval));
    // A watch started anew runs at once, also in place of a run still in progress.
    startRun();
    notify();
}

void CommandViewModel::startWatchSeconds(qint64 seconds)
{
    startWatch(std::chrono::seconds(seconds));
}

void CommandViewModel::stopWatch()
{
    m_watch->end();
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

void CommandViewModel::selectionChanged(bool chosen)
{
    // Choosing where to run is choosing to run there: the next run goes to these servers.
    if (chosen && !m_servers->selection().isEmpty() && m_isLocal) {
        m_isLocal = false;
        m_dirty |= ExecuteMode;
    }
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
