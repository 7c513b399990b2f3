#include "app/viewmodels/current_run.h"

#include "app/models/log_lines_model.h"
#include "app/models/result_table_model.h"
#include "app/models/server_health_model.h"
#include "app/viewmodels/watch_controller.h"
#include "core/refresh_match.h"
#include "present/run_wording.h"

#include <QDateTime>

#include <utility>

namespace tabulo {

// The run's log goes into the log model, which keeps the one copy of it.
class CurrentRun::Sink : public LogSink
{
public:
    explicit Sink(LogLinesModel *lines) : m_lines(lines) {}
    void reset(const LogText &text) override { m_lines->setText(text.text, text.errorLines); }
    void append(const LogText &text) override { m_lines->append(text.text, text.errorLines); }
    void appendBytes(const SharedBytes &piece) override { m_lines->appendShared(piece); }

private:
    LogLinesModel *m_lines;
};

CurrentRun::CurrentRun(QObject *parent)
    : QObject(parent), m_tableModel(new ResultTableModel(this)), m_terminalLines(new LogLinesModel(this)),
      m_sink(std::make_unique<Sink>(m_terminalLines)), m_serverHealth(new ServerHealthModel(this))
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

quint64 CurrentRun::begin(CommandRun *run, bool freshLog, bool keepRows)
{
    const quint64 generation = ++m_generation;
    // A run still in flight (a watch started anew) is stopped; its result is dropped.
    stop();
    m_run = run;
    const CommandRun::Request &request = run->request();
    m_log =
        std::make_unique<RunLog>(m_sink.get(), wording::header(request.commandLine, request.local,
                                                               run->isGroup(), int(request.servers.size())));
    // The log model takes the output at once (it is the one copy of the text); the signal
    // says so at once too, as the output flows between notifications.
    connect(run, &CommandRun::outputArrived, this, [this, generation](const SharedBytes &piece) {
        if (!isCurrent(generation))
            return;
        m_log->output(piece);
        emit terminalOutputChanged();
    });
    connect(run, &CommandRun::serverAnswered, this,
            [this, generation, command = request.commandLine](int index, const QString &label,
                                                              const QString &text) {
                if (!isCurrent(generation))
                    return;
                m_log->answer(index, label, command, text);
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
        m_log->start();
        m_dirty |= Log;
    }
    if (!keepRows)
        setRows({}, nullptr, false);
    m_runningCommand = request.commandLine;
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
    // After all the output so far; the log is then written anew at the run's end, the note
    // in its place at the end.
    if (m_run)
        m_run->flushOutput();
    if (m_log)
        m_log->note(note);
    else
        m_terminalLines->append(note);
    emit terminalOutputChanged();
}

QString CurrentRun::showEnd(const CommandRun::Result &finish, PreparedTick *prepared, bool held,
                            bool watching, const QString &note, bool wantLog)
{
    // Whatever was prepared from the log still holds: nothing was added to it meanwhile.
    const bool logAsPrepared = prepared && prepared->logRevision == m_terminalLines->revision();
    QString log;
    if (held) {
        // Not shown: the log of the tick on screen stays.
        if (wantLog)
            log = prepared ? prepared->wholeLog : RunLog::whole(finish, note).text;
    } else if (m_log && !m_log->rewrites(finish)) {
        // Only what the log lacks: a huge output that went out as it came is neither compared
        // nor copied.
        m_sink->append(m_log->rest(finish));
        m_dirty |= Log;
        if (wantLog)
            log = logAsPrepared ? prepared->wholeLog : terminalOutput();
    } else if (prepared && prepared->log && prepared->noted == !note.isEmpty()) {
        // Written anew, as prepared off this thread; a watch tick that wrote the same log as the
        // last one leaves it as it is.
        if (!prepared->sameLog || !logAsPrepared) {
            m_terminalLines->setPrepared(std::move(*prepared->log));
            m_dirty |= Log;
        }
        log = prepared->wholeLog;
    } else {
        const LogText whole = RunLog::whole(finish, note);
        if (!watching || whole.text != terminalOutput()) {
            m_sink->reset(whole);
            m_dirty |= Log;
        }
        log = whole.text;
    }
    m_serverHealth->setServers(finish.health);
    if (!finish.keepTable && !held)
        setRows(finish.rows, prepared ? prepared->match : nullptr, watching);
    m_lastStatus = wording::statusLine(finish);
    m_lastError = wording::errorLine(finish);
    m_dirty |= LastRun;
    return log;
}

void CurrentRun::showTick(ResultRows rows, const QString &log)
{
    m_terminalLines->setText(log);
    m_dirty |= Log;
    setRows(std::move(rows), nullptr, true);
}

void CurrentRun::appendFailure(quint64 generation, const QString &why)
{
    if (!isCurrent(generation) || !m_log)
        return;
    m_log->addFailure(why);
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
