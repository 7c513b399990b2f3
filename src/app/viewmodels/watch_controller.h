#pragma once

#include "app/models/delta_columns.h"
#include "app/models/log_lines_model.h"
#include "services/command_run.h"
#include "services/server_group.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tabulo {

class CurrentRun;
class FleetWatch;
class WatchHistory;
class WatchTimeline;
struct RefreshMatch;

// What a watch tick shows and records, made ready off the GUI thread (WatchController::prepare).
struct PreparedTick
{
    // The log as it was when the tick was prepared: what follows holds while it still is.
    quint64 logRevision = 0;
    // A log written anew: the text ready to be swapped in, whether it ends with the note of a
    // skipped tick, and whether it is the same as the log shown.
    std::optional<LogLinesModel::Text> log;
    bool noted = false;
    bool sameLog = false;
    // The whole log after the tick: written anew, or the shown one with the run's end added.
    QString wholeLog;
    std::shared_ptr<const RefreshMatch> match; // the rows against the shown ones
    // The rows by identity, when the grid compares ticks: the first tick's, or each one's
    // while a column shows a difference or a rate.
    std::shared_ptr<const DeltaColumns::RowIndex> rowIndex;
};

// The watch: the command line run again at each interval, each tick recorded and kept on the
// timeline. It owns the timer, each server's own cadence on several servers (FleetWatch), the
// skipped ticks of a slow command (dropped, said once a run), and the records. It runs nothing
// itself: at each interval it asks for a run (`tickDue`) unless the last one is still going, so
// the window and a test without one drive it the same way.
class WatchController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The view model's")
    Q_MOC_INCLUDE("app/viewmodels/watch_history.h")
    Q_MOC_INCLUDE("app/viewmodels/watch_timeline.h")

    Q_PROPERTY(bool isWatching READ isWatching NOTIFY watchingChanged)
    // The last accepted watch interval, as typed.
    Q_PROPERTY(QString intervalText READ intervalText WRITE setIntervalText NOTIFY intervalTextChanged)
    // The recorded ticks of the watch.
    Q_PROPERTY(tabulo::WatchHistory *watchHistory READ watchHistory CONSTANT)
    // Stepping through the recorded ticks, the deltas they give and their chart.
    Q_PROPERTY(tabulo::WatchTimeline *timeline READ timeline CONSTANT)

public:
    // `current`: the run on screen, whose log and rows the ticks are compared with.
    explicit WatchController(CurrentRun *current, QObject *parent = nullptr);
    ~WatchController() override;

    bool isWatching() const { return m_watching; }
    QString intervalText() const { return m_intervalText; }
    void setIntervalText(const QString &text);
    WatchHistory *watchHistory() const { return m_history; }
    WatchTimeline *timeline() const { return m_timeline; }
    QTimer *timer() const { return m_timer.get(); }

    // A new watch of `command` on `where` ("Local" or the servers' names), ticking every
    // `interval`; on servers each runs through `remoteRun` on its own cadence. Ends any watch
    // before. The first tick is the caller's to start.
    void begin(const QString &command, const QString &where, ServerRun remoteRun,
               std::chrono::milliseconds interval);
    // Ends the watch; its servers' runs, which outlive the ticks that started them, end too.
    void end();

    // A run of the watch starts: a tick that refreshes the table already shown, on the
    // watch's own cadence for each server when `onServers`.
    void tickStarting(CommandRun::Request &request, bool onServers);
    // The note after a log written anew when a tick was skipped during its run; empty if none.
    QString skipNote() const;
    // The display shows another tick than the watch's newest (paused or stepped back).
    bool holdsDisplay() const;
    // Makes the tick's log and rows ready to show, off this thread.
    QCoro::Task<std::shared_ptr<PreparedTick>> prepare(const CommandRun::Result &finish);
    // A tick ended with `log` (as the log reads after it, or would): recorded with its rows
    // (a stopped tick's are the last table's), put on the timeline and offered to the deltas.
    void record(const CommandRun::Result &finish, const QString &log, const QString &where,
                const PreparedTick *prepared);

    // Announces what changed since the last call.
    void notify();

signals:
    void watchingChanged();
    void intervalTextChanged();
    // The interval passed and no run of the watch is in progress: run the command line.
    void tickDue();

private:
    void onTimer();

    CurrentRun *m_current;
    WatchHistory *m_history;
    WatchTimeline *m_timeline;
    QString m_intervalText = QStringLiteral("5");
    std::unique_ptr<QTimer> m_timer;
    // A watch over several servers: each server on its own cadence.
    std::shared_ptr<FleetWatch> m_fleet;
    bool m_watching = false;
    // The watch's table came from one of its own runs: a later tick is a refresh of it.
    bool m_hasTable = false;
    bool m_skipNoted = false;
    bool m_watchingDirty = false;
};

} // namespace tabulo
