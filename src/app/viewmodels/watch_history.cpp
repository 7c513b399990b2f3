/*
 * Records the ticks of the current watch in a session file and reports each result back to the
 * window. Starting a watch replaces the shared recorder, while a write under way holds its own
 * reference to the one it began with. When the write ends the two are compared, so a late answer
 * never counts towards a newer watch.
 */
#include "app/viewmodels/watch_history.h"

#include "app/viewmodels/notice_queue.h"

#include <QPointer>

namespace tabulo {

WatchHistory::WatchHistory(QObject *parent) : QObject(parent) {}

void WatchHistory::begin(const QString &command, const QString &servers)
{
    m_recordedTicks = 0;
    QString directory;
    try {
        directory = TickStore::sessionsDirectory();
    } catch (const std::exception &e) {
        // Without this reset, later ticks would still go into the previous watch's file; with no
        // recorder, record() drops them.
        m_recorder.reset();
        NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                      QStringLiteral("Watch history not kept: ") +
                                          QString::fromUtf8(e.what()));
        emit recorded();
        return;
    }
    m_recorder = std::make_shared<WatchRecorder>(directory, command, servers, TickLimits::fromEnvironment());
    emit recorded();
}

void WatchHistory::record(TickInput tick)
{
    if (!m_recorder || m_recorder->failed())
        return;
    // Started and not waited for: the next tick may come before this write ends, and the
    // storage thread keeps them in order.
    [](QPointer<WatchHistory> self, std::shared_ptr<WatchRecorder> recorder,
       TickInput tick) -> QCoro::Task<> {
        const RecordOutcome outcome = co_await recorder->record(std::move(tick));
        if (outcome.problem)
            NoticeQueue::instance()->show(NoticeQueue::Severity::Failure, *outcome.problem);
        // begin() may have run during the write: a problem is still told above, but the tick is
        // not counted for the new watch.
        if (!self || self->m_recorder != recorder)
            co_return;
        if (outcome.tick) {
            ++self->m_recordedTicks;
            emit self->tickRecorded(*outcome.tick);
        }
        emit self->recorded();
    }(this, m_recorder, std::move(tick));
}

} // namespace tabulo
