/*
 * Keeps the marks of a watch's ticks, or of a reopened session's, and decides which tick the grid
 * and the log show. A new tick comes in twice: with its rows, to be shown or held, and as a
 * summary once it is in the session file, which adds its mark. Live ticks are shown from memory,
 * while chosen ones are read back from the file. Each load carries a generation number, and an
 * answer whose number is out of date is dropped.
 */
#include "app/viewmodels/watch_timeline.h"

#include "app/viewmodels/notice_queue.h"
#include "app/viewmodels/watch_chart.h"
#include "services/storage_thread.h"

#include <QDateTime>

#include <algorithm>

namespace tabulo {

namespace {

double secondsOf(qint64 timeMs)
{
    return double(timeMs) / 1000.0;
}

QString errorText(const std::exception &e)
{
    // A TickStoreError brings its own text; other exceptions only have what(), read as UTF-8.
    const auto *store = dynamic_cast<const TickStoreError *>(&e);
    return store ? store->text() : QString::fromUtf8(e.what());
}

} // namespace

WatchTimeline::WatchTimeline(DeltaColumns *deltas, QObject *parent)
    : QObject(parent), m_deltas(deltas), m_chart(new WatchChart(this, this))
{}

int WatchTimeline::position() const
{
    if (m_ticks.empty())
        return -1;
    // A stored -1 resolves to the newest index, so with 40 ticks a live timeline gives 39.
    return m_position < 0 ? count() - 1 : std::min(m_position, count() - 1);
}

QString WatchTimeline::positionText() const
{
    if (m_ticks.empty())
        return {};
    if (live())
        return count() == 1 ? tr("Live · 1 tick") : tr("Live · %1 ticks").arg(count());
    const TickSummary &tick = m_ticks[std::size_t(position())];
    QString text = tr("Tick %1 of %2 · %3")
                       .arg(position() + 1)
                       .arg(count())
                       .arg(QDateTime::fromMSecsSinceEpoch(tick.timeMs).toString(QStringLiteral("HH:mm:ss")));
    if (!tick.exit.isEmpty())
        text += QStringLiteral(" · ") + tick.exit;
    if (m_paused)
        text += tr(" · paused");
    return text;
}

void WatchTimeline::begin()
{
    // Outdates a load still under way, whose answer would otherwise put old ticks on the new
    // watch's screen. Such a load returns without touching the loading flag, which is why the flag
    // is lowered here too.
    ++m_generation;
    m_ticks.clear();
    m_path.clear();
    m_position = -1;
    m_paused = false;
    m_replay = false;
    m_live = {};
    m_livePrevious.reset();
    m_first.reset();
    m_maxTicks = TickLimits::fromEnvironment().maxTicks;
    setLoading(false);
    m_deltas->clear();
    m_chart->close();
    emit ticksChanged();
    emit positionChanged();
}

void WatchTimeline::clear()
{
    // With nothing to drop, no signals go out. m_first is tested as well because a tick may have
    // ended without having a mark yet.
    if (m_ticks.empty() && !m_first && !m_replay)
        return;
    begin();
}

bool WatchTimeline::liveTick(const ResultRows &rows, const QString &log, qint64 timeMs)
{
    // A time of 0 means that no tick has come yet. The outgoing tick has to be kept before m_live
    // is overwritten on the next line.
    if (m_live.timeMs != 0)
        m_livePrevious = DeltaColumns::Tick{m_live.rows, secondsOf(m_live.timeMs)};
    m_live = {rows, log, timeMs};
    if (!m_first)
        m_first = DeltaColumns::Tick{rows, secondsOf(timeMs)};
    emit liveTickArrived(rows, timeMs);
    // While held, the deltas keep the baseline of the tick on screen; showLive() catches up later
    // from m_live and m_livePrevious.
    if (holdsDisplay())
        return true;
    compare(timeMs, m_livePrevious);
    return false;
}

void WatchTimeline::tickRecorded(const TickSummary &tick, const QString &path)
{
    // A watch's write that ends after a session was opened must not add its mark to the replay.
    if (m_replay)
        return;
    m_path = path;
    m_ticks.push_back(tick);
    // The session file drops its oldest ticks past its cap; so do the marks.
    if (m_maxTicks > 0 && qint64(m_ticks.size()) > m_maxTicks) {
        const auto drop = std::ptrdiff_t(qint64(m_ticks.size()) - m_maxTicks);
        m_ticks.erase(m_ticks.begin(), m_ticks.begin() + drop);
        // Indexes shift with the erased marks: with a cap of 100 and a 101st tick, position 5
        // becomes 4 and still names the same tick. Position 0 stays 0, its tick being gone, and
        // names the oldest one left.
        if (m_position >= 0)
            m_position = std::max(0, m_position - int(drop));
    }
    emit ticksChanged();
    emit positionChanged();
}

void WatchTimeline::setPaused(bool paused)
{
    if (paused == m_paused || m_ticks.empty())
        return;
    if (!paused) {
        // Going on means following the watch again.
        goLive();
        return;
    }
    m_paused = true;
    // Pins the index, since -1 would move on with each new tick. Pausing at 40 ticks stores 39,
    // and a 41st tick leaves it there.
    if (m_position < 0)
        m_position = count() - 1;
    emit positionChanged();
}

void WatchTimeline::stepTo(int index)
{
    if (m_ticks.empty())
        return;
    index = std::clamp(index, 0, count() - 1);
    // The newest tick of a running watch is Live: the timeline follows it again.
    if (!m_replay && !m_paused && index == count() - 1) {
        goLive();
        return;
    }
    if (index == m_position)
        return;
    m_position = index;
    emit positionChanged();
    load(index);
}

void WatchTimeline::stepBy(int delta)
{
    stepTo(position() + delta);
}

void WatchTimeline::goLive()
{
    // A replay has no live tick in memory, so its last recorded tick is loaded instead.
    if (m_replay) {
        m_paused = false;
        stepTo(count() - 1);
        return;
    }
    // Worked out before the fields are reset: a timeline that is already live needs neither a
    // signal nor a redraw.
    const bool moved = m_position >= 0 || m_paused;
    ++m_generation; // a load still on its way is not shown
    m_position = -1;
    m_paused = false;
    setLoading(false);
    if (moved) {
        emit positionChanged();
        showLive();
    }
}

void WatchTimeline::showLive()
{
    if (m_live.timeMs == 0)
        return;
    compare(m_live.timeMs, m_livePrevious);
    if (m_show)
        m_show(m_live.rows, m_live.log);
}

void WatchTimeline::compare(qint64 timeMs, std::optional<DeltaColumns::Tick> previous)
{
    m_deltas->setBaseline(m_first, std::move(previous), secondsOf(timeMs));
}

void WatchTimeline::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void WatchTimeline::load(int index)
{
    const qint64 sequence = m_ticks[std::size_t(index)].sequence;
    // The first tick has no neighbour to compare with; 0 tells loadTicks() to read none.
    const qint64 previous = index > 0 ? m_ticks[std::size_t(index) - 1].sequence : 0;
    setLoading(true);
    loadTicks(++m_generation, m_path, sequence, previous);
}

QCoro::Task<> WatchTimeline::loadTicks(quint64 generation, QString path, qint64 sequence, qint64 previous)
{
    struct Loaded
    {
        RecordedTick tick;
        std::optional<RecordedTick> previous;
    };
    // The timeline can be destroyed while the storage thread reads, so the guard is taken before
    // the wait and the job captures only copies.
    const QPointer<WatchTimeline> self(this);
    auto task = StorageThread::run([path, sequence, previous]() {
        Loaded loaded{TickStore::load(path, sequence), std::nullopt};
        if (previous > 0)
            loaded.previous = TickStore::load(path, previous);
        return loaded;
    });
    try {
        Loaded loaded = co_await std::move(task);
        // The pointer is tested first because m_generation belongs to the object. An outdated
        // answer leaves the loading flag alone, as a newer load may have raised it.
        if (!self || generation != m_generation)
            co_return;
        setLoading(false);
        std::optional<DeltaColumns::Tick> before;
        if (loaded.previous)
            before = DeltaColumns::Tick{loaded.previous->rows, secondsOf(loaded.previous->summary.timeMs)};
        compare(loaded.tick.summary.timeMs, std::move(before));
        if (m_show)
            m_show(std::move(loaded.tick.rows), std::move(loaded.tick.log));
    } catch (const std::exception &e) {
        // An outdated load fails silently: its tick is no longer wanted.
        if (!self || generation != m_generation)
            co_return;
        setLoading(false);
        NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                      tr("Tick not shown: %1").arg(errorText(e)));
    }
}

void WatchTimeline::openSession(const QString &path)
{
    begin();
    m_replay = true;
    m_path = path;
    setLoading(true);
    emit ticksChanged();
    // begin() has already raised the generation, so the current number belongs to this session.
    loadSession(m_generation, path);
}

QCoro::Task<> WatchTimeline::loadSession(quint64 generation, QString path)
{
    struct Loaded
    {
        std::vector<TickSummary> ticks;
        std::optional<RecordedTick> first;
        std::optional<RecordedTick> newest;
        std::optional<RecordedTick> previous;
    };
    const QPointer<WatchTimeline> self(this);
    auto task = StorageThread::run([path]() {
        Loaded loaded;
        loaded.ticks = TickStore::ticks(path);
        const auto &ticks = loaded.ticks;
        if (!ticks.empty()) {
            loaded.first = TickStore::load(path, ticks.front().sequence);
            loaded.newest = TickStore::load(path, ticks.back().sequence);
            // With 40 ticks the rows of the 1st, 40th and 39th are read; with a single tick, first
            // and newest are the same and previous stays unset.
            if (ticks.size() > 1)
                loaded.previous = TickStore::load(path, ticks[ticks.size() - 2].sequence);
        }
        return loaded;
    });
    try {
        Loaded loaded = co_await std::move(task);
        if (!self || generation != m_generation)
            co_return;
        setLoading(false);
        if (loaded.ticks.empty()) {
            NoticeQueue::instance()->show(NoticeQueue::Severity::Failure, tr("The session has no ticks"));
            co_return;
        }
        m_ticks = std::move(loaded.ticks);
        // Both first and newest are set here, since an empty list has returned above.
        m_first = DeltaColumns::Tick{loaded.first->rows, secondsOf(loaded.first->summary.timeMs)};
        // A replay stores the real index, not -1, so 40 ticks read as "Tick 40 of 40".
        m_position = count() - 1;
        std::optional<DeltaColumns::Tick> before;
        if (loaded.previous)
            before = DeltaColumns::Tick{loaded.previous->rows, secondsOf(loaded.previous->summary.timeMs)};
        compare(loaded.newest->summary.timeMs, std::move(before));
        emit ticksChanged();
        emit positionChanged();
        if (m_show)
            m_show(std::move(loaded.newest->rows), std::move(loaded.newest->log));
    } catch (const std::exception &e) {
        if (!self || generation != m_generation)
            co_return;
        setLoading(false);
        NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                      tr("Session not opened: %1").arg(errorText(e)));
    }
}

} // namespace tabulo
