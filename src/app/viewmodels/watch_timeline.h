#pragma once

#include "app/models/delta_columns.h"
#include "services/tick_store.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace tabulo {

class WatchChart;

// The ticks of the watch (or of a reopened session) as the timeline under the command bar
// steps through them. Following the newest tick ("Live") the grid and the log show each tick as
// it ends; stepped back or paused they show the chosen tick, read from the session file on the
// storage thread, while the watch's new ticks are recorded and kept for the return to Live.
// It also hands the ticks that a shown tick is compared with to the grid's deltas.
class WatchTimeline : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The view model's")
    Q_MOC_INCLUDE("app/viewmodels/watch_chart.h")
    // There are ticks to step through.
    Q_PROPERTY(bool active READ active NOTIFY ticksChanged)
    Q_PROPERTY(int count READ count NOTIFY ticksChanged)
    // The tick shown, an index into the ticks; the newest while live.
    Q_PROPERTY(int position READ position NOTIFY positionChanged)
    Q_PROPERTY(bool live READ live NOTIFY positionChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY positionChanged)
    // A session reopened from the sessions screen: nothing runs, there is no Live.
    Q_PROPERTY(bool replay READ replay NOTIFY ticksChanged)
    // "Tick 12 of 40 · 14:03:22 · exit 0", or "Live · 40 ticks".
    Q_PROPERTY(QString positionText READ positionText NOTIFY positionChanged)
    Q_PROPERTY(QString sessionPath READ sessionPath NOTIFY ticksChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(tabulo::WatchChart *chart READ chart CONSTANT)

public:
    // Puts a tick's rows and log on screen (the grid keeps its view).
    using Show = std::function<void(ResultRows rows, QString log)>;

    explicit WatchTimeline(DeltaColumns *deltas, QObject *parent = nullptr);

    void setShow(Show show) { m_show = std::move(show); }

    bool active() const { return !m_ticks.empty(); }
    int count() const { return int(m_ticks.size()); }
    int position() const;
    bool live() const { return m_position < 0 && !m_replay; }
    bool paused() const { return m_paused; }
    void setPaused(bool paused);
    bool replay() const { return m_replay; }
    QString positionText() const;
    QString sessionPath() const { return m_path; }
    bool loading() const { return m_loading; }
    WatchChart *chart() const { return m_chart; }
    const std::vector<TickSummary> &ticks() const { return m_ticks; }

    // A new watch: no ticks yet, live.
    void begin();
    // A run that is no watch: the timeline goes.
    void clear();
    // A tick of the watch ended with these rows and log. Returns true when the display is
    // held (paused or stepped back): the caller then leaves the screen as it is.
    bool liveTick(const ResultRows &rows, const QString &log, qint64 timeMs);
    // The tick is in the session file at `path`.
    void tickRecorded(const TickSummary &tick, const QString &path);
    // Paused or stepped back: the watch's new ticks are not shown.
    bool holdsDisplay() const { return m_position >= 0 || m_paused; }
    // The rows the newest tick of the watch gave, shown or not.
    const ResultRows &liveRows() const { return m_live.rows; }

    Q_INVOKABLE void stepTo(int index);
    Q_INVOKABLE void stepBy(int delta);
    Q_INVOKABLE void goLive();
    // Shows a recorded session's newest tick, running nothing; its ticks are read on the
    // storage thread.
    Q_INVOKABLE void openSession(const QString &path);

signals:
    void ticksChanged();
    void positionChanged();
    void loadingChanged();
    // A tick of the watch ended (shown or held), for the chart.
    void liveTickArrived(const tabulo::ResultRows &rows, qint64 timeMs);

private:
    struct Held
    {
        ResultRows rows;
        QString log;
        qint64 timeMs = 0;
    };
    void showLive();
    void load(int index);
    void setLoading(bool loading);
    QCoro::Task<> loadTicks(quint64 generation, QString path, qint64 sequence, qint64 previous);
    QCoro::Task<> loadSession(quint64 generation, QString path);
    // The grid's deltas compare the shown tick (of that time) with these.
    void compare(qint64 timeMs, std::optional<DeltaColumns::Tick> previous);

    DeltaColumns *m_deltas;
    WatchChart *m_chart;
    Show m_show;
    std::vector<TickSummary> m_ticks;
    QString m_path;
    int m_position = -1; // -1: the newest, following the watch
    bool m_paused = false;
    bool m_replay = false;
    bool m_loading = false;
    // Each load gets the next number; only the latest one's answer is shown.
    quint64 m_generation = 0;
    Held m_live;                                      // the watch's newest tick
    std::optional<DeltaColumns::Tick> m_livePrevious; // and the one before it
    std::optional<DeltaColumns::Tick> m_first;        // the session's first tick
    qint64 m_maxTicks = 0;
};

} // namespace tabulo
