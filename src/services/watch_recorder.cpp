#include "services/watch_recorder.h"

#include "services/storage_thread.h"

#include <mutex>

namespace tabulo {

struct WatchRecorder::State
{
    QString directory;
    QString command;
    QString servers;
    TickLimits limits;
    qint64 startedMs = 0;
    mutable std::mutex mutex;
    QString path;        // set on the storage thread by the first tick
    bool failed = false; // set on the storage thread; read by path() and failed()
};

WatchRecorder::WatchRecorder(QString directory, QString command, QString servers, TickLimits limits)
    : m_state(std::make_shared<State>())
{
    m_state->directory = std::move(directory);
    m_state->command = std::move(command);
    m_state->servers = std::move(servers);
    m_state->limits = limits;
}

QCoro::Task<RecordOutcome> WatchRecorder::record(TickInput tick)
{
    auto state = m_state;
    if (failed())
        co_return RecordOutcome{};
    if (state->startedMs == 0)
        state->startedMs = tick.timeMs;
    // The state, not `this`: the recorder may be replaced by the next watch while a write is
    // still queued.
    auto task = StorageThread::run([state, tick = std::move(tick)]() -> RecordOutcome {
        QString path;
        {
            std::lock_guard lock(state->mutex);
            if (state->failed)
                return {};
            path = state->path;
        }
        try {
            if (path.isEmpty()) {
                path = TickStore::createSession(state->directory, state->command, state->servers,
                                                state->startedMs);
                std::lock_guard lock(state->mutex);
                state->path = path;
            }
            return {TickStore::append(path, tick, state->limits), std::nullopt};
        } catch (const std::exception &e) {
            std::lock_guard lock(state->mutex);
            state->failed = true;
            const auto *store = dynamic_cast<const TickStoreError *>(&e);
            return {std::nullopt, QStringLiteral("Watch history not kept: ") +
                                      (store ? store->text() : QString::fromUtf8(e.what())) +
                                      QStringLiteral(". The watch goes on.")};
        }
    });
    co_return co_await std::move(task);
}

QString WatchRecorder::path() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->path;
}

bool WatchRecorder::failed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->failed;
}

QCoro::Task<int> removeOldWatchSessions()
{
    auto task = StorageThread::run([]() -> int {
        try {
            return TickStore::removeOlderThan(TickStore::sessionsDirectory(),
                                              std::chrono::system_clock::now() - std::chrono::days(7));
        } catch (const std::exception &) {
            // Old sessions stay until the next start; nothing the user must act on.
            return 0;
        }
    });
    co_return co_await std::move(task);
}

} // namespace tabulo
