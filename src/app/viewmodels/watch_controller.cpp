#include "app/viewmodels/watch_controller.h"

#include "app/models/result_table_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/watch_history.h"
#include "app/viewmodels/watch_timeline.h"
#include "core/refresh_match.h"
#include "present/run_wording.h"
#include "services/fleet_watch.h"
#include "services/off_thread.h"
#include "services/ssh_service.h"

#include <QDateTime>

#include <utility>

namespace tabulo {

WatchController::WatchController(CurrentRun *current, QObject *parent)
    : QObject(parent), m_current(current), m_history(new WatchHistory(this)),
      m_timeline(new WatchTimeline(current->tableModel()->deltas(), this))
{
    connect(m_history, &WatchHistory::tickRecorded, this,
            [this](const TickSummary &tick) { m_timeline->tickRecorded(tick, m_history->sessionPath()); });
}

WatchController::~WatchController()
{
    end();
}

void WatchController::setIntervalText(const QString &text)
{
    if (text == m_intervalText)
        return;
    m_intervalText = text;
    emit intervalTextChanged();
}

void WatchController::begin(const QString &command, const QString &where, ServerRun remoteRun,
                            std::chrono::milliseconds interval)
{
    end();
    m_watching = true;
    m_watchingDirty = true;
    m_hasTable = false;
    m_fleet = std::make_shared<FleetWatch>(remoteRun ? std::move(remoteRun) : ServerRun(&SSHService::runOn),
                                           interval);
    m_history->begin(command, where);
    m_timeline->begin();
    m_timer = std::make_unique<QTimer>();
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(interval);
    connect(m_timer.get(), &QTimer::timeout, this, &WatchController::onTimer);
    m_timer->start();
}

void WatchController::end()
{
    m_timer.reset();
    // Its servers' runs outlive the ticks that started them: they end with the watch.
    if (m_fleet)
        std::exchange(m_fleet, nullptr)->stopAll();
    if (m_watching)
        m_watchingDirty = true;
    m_watching = false;
}

void WatchController::onTimer()
{
    if (!m_current->isRunning()) {
        emit tickDue();
        return;
    }
    // Slow commands never pile up: the tick is dropped, and said once per run.
    if (std::exchange(m_skipNoted, true))
        return;
    m_current->noteSkippedTick(skipNote());
}

QString WatchController::skipNote() const
{
    return m_skipNoted ? wording::tickSkippedNote() : QString();
}

void WatchController::tickStarting(CommandRun::Request &request, bool onServers)
{
    m_skipNoted = false;
    if (!m_watching)
        return;
    // A tick refreshes a table that is already there; stopping it must not replace that table
    // with the few lines the tick had read.
    request.tick = m_hasTable;
    // A tick's log, like its table, replaces the last one whole at its end: a tick that
    // changes nothing changes nothing on screen.
    request.liveOutput = !request.tick;
    if (onServers)
        request.fleet = m_fleet;
}

bool WatchController::holdsDisplay() const
{
    return m_watching && m_timeline->holdsDisplay();
}

QCoro::Task<std::shared_ptr<PreparedTick>> WatchController::prepare(const CommandRun::Result &finish)
{
    const RunLog *writer = m_current->log();
    const bool anew = !writer || writer->rewrites(finish);
    const bool noted = m_skipNoted;
    const LogLinesModel *log = m_current->terminalLines();
    const DeltaColumns *deltas = m_current->tableModel()->deltas();
    auto preparing = runOffThread(
        *QThreadPool::globalInstance(),
        [anew, noted, finish, note = skipNote(), rest = anew ? LogText() : writer->rest(finish),
         maxShown = log->maxShownLines(), shownLog = log->snapshot(), shownRows = m_current->tableData(),
         index = !finish.keepTable && (!deltas->available() || deltas->anyDerived())] {
            auto tick = std::make_shared<PreparedTick>();
            tick->logRevision = shownLog.revision;
            if (anew) {
                // The whole log of a tick, its output decoded here rather than on the thread
                // that draws the window.
                const LogText whole = RunLog::whole(finish, note);
                tick->log = LogLinesModel::prepare(whole.text, whole.errorLines, maxShown);
                tick->noted = noted;
                tick->sameLog = LogLinesModel::sameText(shownLog, *tick->log);
                tick->wholeLog = whole.text;
            } else {
                tick->wholeLog = LogLinesModel::textOf(shownLog) + rest.text;
            }
            if (!finish.keepTable)
                tick->match = std::make_shared<const RefreshMatch>(matchRefresh(shownRows, finish.rows));
            if (index)
                tick->rowIndex = DeltaColumns::indexRows(finish.rows);
            return tick;
        });
    co_return co_await preparing;
}

void WatchController::record(const CommandRun::Result &finish, const QString &log, const QString &where,
                             const PreparedTick *prepared)
{
    // Each tick as the grid shows it after it: a stopped tick keeps the last table.
    const bool held = holdsDisplay();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const ResultRows rows =
        finish.keepTable ? (held ? m_timeline->liveRows() : m_current->tableData()) : finish.rows;
    m_history->record({now, wording::exitText(finish), where, log, rows});
    if (prepared && prepared->rowIndex)
        m_current->tableModel()->deltas()->offerIndex(prepared->rowIndex);
    m_timeline->liveTick(rows, log, now);
    if (!finish.keepTable)
        m_hasTable = m_watching;
}

void WatchController::notify()
{
    if (std::exchange(m_watchingDirty, false))
        emit watchingChanged();
}

} // namespace tabulo
