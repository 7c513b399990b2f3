#include "app/viewmodels/current_run.h"

#include "app/models/log_lines_model.h"
#include "app/models/result_table_model.h"
#include "app/models/server_health_model.h"
#include "app/viewmodels/watch_controller.h"
#include "core/refresh_match.h"

#include <QDateTime>

#include <utility>

namespace tabulo {

CurrentRun::CurrentRun(QObject *parent)
    : QObject(parent), m_tableModel(new ResultTableModel(this)), m_terminalLines(new LogLinesModel(this)),
      m_serverHealth(new ServerHealthModel(this))
{}

CurrentRun::~CurrentRun()
{
    // The run's own coroutine deletes it once it has ended; only its end is left to come.
    stop();
}

QString CurrentRun::terminalOutput() const
{
    return m_terminalLines->text();
}

const ResultRows &CurrentRun::tableData() const
{
    return m_tableModel->resultRows();
}

quint64 CurrentRun::begin(CommandRun *run, const QString &command, bool freshLog, bool keepRows)
{
    const quint64 generation = ++m_generation;
    // A run still in flight (a watch started anew) is stopped; its result is dropped.
    stop();
    m_run = run;
    // The log model takes the output at once (it is the one copy of the text); the signal
    // says so at once too, as the output flows between notifications.
    connect(run, &CommandRun::outputAppended, this, [this, generation](const QByteArray &utf8) {
        if (!isCurrent(generation))
            return;
        m_terminalLines->appendUtf8(utf8);
        emit terminalOutputChanged();
    });
    connect(run, &CommandRun::outputShared, this, [this, generation](const SharedBytes &piece) {
        if (!isCurrent(generation))
            return;
        m_terminalLines->appendShared(piece);
        emit terminalOutputChanged();
    });
    connect(run, &CommandRun::rowsArrived, this, [this, generation](const ResultRows &rows) {
        if (!isCurrent(generation))
            return;
        // Rows arriving during one run keep the view the user has made meanwhile.
        setRows(rows, nullptr, true);
        notify();
    });
    if (freshLog) {
        m_terminalLines->setText(run->header());
        m_dirty |= Log;
    }
    if (!keepRows)
        setRows({}, nullptr, false);
    m_runningCommand = command;
    m_startedAt = double(QDateTime::currentMSecsSinceEpoch());
    m_dirty |= RunState;
    return generation;
}

void CurrentRun::ended(quint64 generation)
{
    if (!isCurrent(generation))
        return;
    m_runningCommand.reset();
    m_dirty |= RunState;
}

void CurrentRun::stop()
{
    if (m_run)
        m_run->stop();
}

void CurrentRun::noteSkippedTick(const QString &note)
{
    if (m_run) {
        m_run->flushOutput();
        m_run->wantWholeLog();
    }
    m_terminalLines->append(note);
    emit terminalOutputChanged();
}

QString CurrentRun::showEnd(CommandRun::Result &finish, const PreparedTick *prepared, bool held,
                            bool watching, const QString &note)
{
    QString text = std::move(finish.text);
    // Whatever was prepared from the log still holds: nothing was added to it meanwhile.
    const bool logAsPrepared = prepared && prepared->logRevision == m_terminalLines->revision();
    if (held) {
        // Not shown: the log of the tick on screen stays.
    } else if (finish.streamed >= 0) {
        // Only what the log was not handed yet: a huge output is neither compared nor copied.
        m_terminalLines->append(text, finish.errorLines);
        m_dirty |= Log;
    } else {
        // Written anew, with the note about a skipped tick (if any) at its end; a watch tick
        // that wrote the same log as the last one leaves it as it is.
        text += note;
        if (prepared && prepared->log && prepared->noted == !note.isEmpty()) {
            if (!prepared->sameLog || !logAsPrepared) {
                m_terminalLines->setPrepared(std::move(*prepared->log));
                m_dirty |= Log;
            }
        } else if (!watching || text != terminalOutput()) {
            m_terminalLines->setText(text, finish.errorLines);
            m_dirty |= Log;
        }
    }
    QString log = finish.streamed < 0 || held ? text : logAsPrepared ? prepared->wholeLog : terminalOutput();
    m_serverHealth->setServers(finish.health);
    if (!finish.keepTable && !held)
        setRows(finish.rows, prepared ? prepared->match : nullptr, watching);
    m_lastStatus = finish.status;
    m_lastError = finish.error;
    m_dirty |= LastRun;
    return log;
}

void CurrentRun::showTick(ResultRows rows, const QString &log)
{
    m_terminalLines->setText(log);
    m_dirty |= Log;
    setRows(std::move(rows), nullptr, true);
}

void CurrentRun::appendError(const QString &text)
{
    // The first line of `text` is empty: the error line starts after its line feed.
    m_terminalLines->append(text, {1});
    m_dirty |= Log;
}

void CurrentRun::setRows(ResultRows rows, std::shared_ptr<const RefreshMatch> match, bool keepView)
{
    // Rows that joined during the run keep the view for the rows that replace them too.
    const bool kept = m_pendingRows && m_pendingRows->keepView;
    m_pendingRows = PendingRows{std::move(rows), std::move(match), keepView || kept};
}

void CurrentRun::notify()
{
    // Cleared before emitting: a handler may start another operation, which notifies anew.
    const unsigned dirty = std::exchange(m_dirty, 0u);
    std::optional<PendingRows> rows = std::exchange(m_pendingRows, std::nullopt);
    if (rows)
        m_tableModel->setRows(std::move(rows->rows), rows->keepView, std::move(rows->match));
    if (dirty & Log)
        emit terminalOutputChanged();
    if (rows)
        emit resultChanged();
    if (dirty & RunState)
        emit runStateChanged();
    if (dirty & LastRun)
        emit lastRunChanged();
}

} // namespace tabulo
