#pragma once

#include "core/result_row.h"
#include "present/run_log.h"
#include "services/command_run.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tabulo {

class LogLinesModel;
class ResultTableModel;
class ServerHealthModel;
struct RefreshMatch;
struct PreparedTick;

// The run on screen: the one run in progress (if any), what the last one left (its log, its
// rows, how each server came out, its status line) and the models the grid and the log show.
// Runs come and go; this stays, so a screen binds to it once. Each run gets a generation: only
// the latest may touch the log and the rows, so a run a newer one replaced never writes over it.
// Changes are gathered and announced together at notify(), one signal per concern: the log,
// the grid and the status line change in one frame, not one each.
class CurrentRun : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The view model's")
    Q_MOC_INCLUDE("app/models/log_lines_model.h")
    Q_MOC_INCLUDE("app/models/result_table_model.h")
    Q_MOC_INCLUDE("app/models/server_health_model.h")

    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runStateChanged)
    Q_PROPERTY(QString runningCommand READ runningCommand NOTIFY runStateChanged)
    Q_PROPERTY(bool hasRunningCommand READ hasRunningCommand NOTIFY runStateChanged)
    // When the run in progress started, in milliseconds since the epoch: the running line
    // counts the elapsed time from it.
    Q_PROPERTY(double runStartedAt READ runStartedAt NOTIFY runStateChanged)
    // The last finished run: "3 rows · exit 0 · 0.4 s · Local", empty before the first.
    Q_PROPERTY(QString lastRunStatus READ lastRunStatus NOTIFY lastRunChanged)
    // The first line of the last finished run's error, empty when it did not fail.
    Q_PROPERTY(QString lastRunError READ lastRunError NOTIFY lastRunChanged)
    Q_PROPERTY(QString terminalOutput READ terminalOutput NOTIFY terminalOutputChanged)
    Q_PROPERTY(int rowCount READ rowCount NOTIFY resultChanged)
    Q_PROPERTY(tabulo::ResultTableModel *tableModel READ tableModel CONSTANT)
    Q_PROPERTY(tabulo::LogLinesModel *terminalLines READ terminalLines CONSTANT)
    // How each server of the last run on several servers came out, by state.
    Q_PROPERTY(tabulo::ServerHealthModel *serverHealth READ serverHealth CONSTANT)

public:
    explicit CurrentRun(QObject *parent = nullptr);
    ~CurrentRun() override;

    bool isRunning() const { return m_runningCommand.has_value(); }
    QString runningCommand() const { return m_runningCommand.value_or(QString()); }
    bool hasRunningCommand() const { return m_runningCommand.has_value(); }
    double runStartedAt() const { return m_startedAt; }
    QString lastRunStatus() const { return m_lastStatus; }
    QString lastRunError() const { return m_lastError; }
    // The whole log, decoded (the log model keeps it as bytes).
    QString terminalOutput() const;
    const ResultRows &tableData() const;
    int rowCount() const { return int(tableData().size()); }
    ResultTableModel *tableModel() const { return m_tableModel; }
    LogLinesModel *terminalLines() const { return m_terminalLines; }
    ServerHealthModel *serverHealth() const { return m_serverHealth; }

    // Takes `run` as the run on screen, from the next notification on: its output streams into
    // the log, and its rows (of several servers, as each answers) into the grid. `freshLog`:
    // the log starts anew with the run's header (a watch's tick leaves the last log until its
    // end). `keepRows`: the rows on screen stay until the run's end (a watch). Returns the
    // run's generation.
    quint64 begin(CommandRun *run, bool freshLog, bool keepRows);
    // The writer of the latest run's log.
    const RunLog *log() const { return m_log.get(); }
    bool isCurrent(quint64 generation) const { return generation == m_generation; }
    // The run's end was read: nothing of it is in progress any more.
    void release() { m_run = nullptr; }
    // Its result is shown and its records written: the running line goes.
    void ended(quint64 generation);
    // Stops the run in progress, which then ends as stopped with what it printed until then.
    void stop();
    // A watch's tick came while the run was still going: its note goes after what the run
    // printed so far, and the run's log is then written anew at its end, the note in place.
    void noteSkippedTick(const QString &note);

    // Shows a finished run's end: its log (written on, or anew, or as `prepared`), its rows
    // unless it keeps the table, its status line and its servers. `held`: the display shows
    // another tick of the watch, and only the status line and the servers change. `note` is
    // added to a log written anew (a skipped tick's). With `wantLog`, returns the log as it is
    // after the run, or as it would have been when held (a watch records it).
    QString showEnd(const CommandRun::Result &finish, PreparedTick *prepared, bool held, bool watching,
                    const QString &note, bool wantLog);
    // A recorded tick's rows and log (the grid keeps its view).
    void showTick(ResultRows rows, const QString &log);
    // Adds the line of a failure that came after the run's end (its record) to its log, unless
    // a newer run has the log by now.
    void appendFailure(quint64 generation, const QString &why);

    // Announces what changed since the last call, one signal per concern.
    void notify();

signals:
    void terminalOutputChanged();
    // isRunning, runningCommand and runStartedAt.
    void runStateChanged();
    // The rows of the last run (rowCount and tableModel's content).
    void resultChanged();
    // lastRunStatus and lastRunError.
    void lastRunChanged();

private:
    // `match`: see ResultTableModel::setRows. `keepView`: a refresh, as a watch's ticks and
    // the rows that join during one run are; the grid keeps its sort, filters and place.
    void setRows(ResultRows rows, std::shared_ptr<const RefreshMatch> match, bool keepView);

    class Sink;
    ResultTableModel *m_tableModel;
    LogLinesModel *m_terminalLines;
    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<RunLog> m_log;
    ServerHealthModel *m_serverHealth;
    quint64 m_generation = 0;
    // The run in progress; its starter owns it until its end is read.
    QPointer<CommandRun> m_run;
    std::optional<QString> m_runningCommand;
    double m_startedAt = 0;
    QString m_lastStatus;
    QString m_lastError;
    // The next rows for the table model, handed over at the next notification.
    struct PendingRows
    {
        ResultRows rows;
        std::shared_ptr<const RefreshMatch> match;
        bool keepView = false;
    };
    std::optional<PendingRows> m_pendingRows;
    enum Concern : unsigned
    {
        Log = 1u << 0,
        RunState = 1u << 1,
        LastRun = 1u << 2,
    };
    unsigned m_dirty = 0;
};

} // namespace tabulo
