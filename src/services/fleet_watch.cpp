/*
 * Runs one command on several servers tick after tick, so that a slow or failing server cannot
 * hold a tick past its deadline. beginTick() comes first: it sets the deadline that each call of
 * the runner() function copies and clears the stale marks that annotate() reads once the answers
 * are in. The run itself goes on in a detached coroutine that shares an Entry with the tick; the
 * tick polls that Entry and gives up at the deadline without ending the run. Nothing here takes a
 * lock, so the callers and the coroutines must share one thread.
 */
#include "services/fleet_watch.h"

#include <QCoroTimer>

#include <algorithm>

namespace tabulo {

using namespace std::chrono_literals;

// Held by shared pointer from the map, the tick and the detached run alike. When beginTick()
// clears the map, a run still going writes its outcome into its own orphaned entry, not into the
// new command's.
struct FleetWatch::Entry
{
    bool running = false;
    bool stale = false; // skipped in the current tick
    std::shared_ptr<RunHandle> handle;
    std::optional<SSHRunResult> last;  // the latest run that was not stopped
    std::optional<SSHRunResult> ended; // the latest run that ended, however
    QDateTime lastAt;
    QDateTime runningSince;
    int failures = 0; // in a row
    std::optional<Clock::time_point> retryAt;
};

namespace {

// The separator keeps neighbouring parts apart: name "ab" with host "c" gives another key than "a"
// with "bc". Servers equal in all four values share one entry, and so one run at a time.
QString keyOf(const SSHConfig &server)
{
    return QStringLiteral("%1\x1f%2\x1f%3\x1f%4")
        .arg(server.name, server.host, server.username)
        .arg(server.port);
}

QString clockText(const QDateTime &at)
{
    return at.toString(QStringLiteral("HH:mm:ss"));
}

// Runs one server's command to its end, whoever still waits for it, and keeps the outcome.
QCoro::Task<> runDetached(std::shared_ptr<FleetWatch::Entry> entry, ServerRun run, SSHConfig server,
                          QString commandLine, RunOptions options, std::chrono::milliseconds interval)
{
    SSHRunResult result;
    try {
        // The callable and its arguments are taken by value, so this coroutine's frame owns them
        // after the tick that started it is gone.
        result = co_await run(std::move(server), std::move(commandLine), std::move(options));
    } catch (const std::exception &e) {
        result.end = SSHRunResult::End::Failed;
        result.error = QString::fromUtf8(e.what());
    }
    // No suspension point follows from here on, so a tick polling on the same thread sees the
    // cleared flag and the stored outcome together.
    entry->running = false;
    entry->ended = result;
    if (result.end == SSHRunResult::End::Failed) {
        ++entry->failures;
        entry->retryAt = FleetWatch::Clock::now() + FleetWatch::backOff(entry->failures, interval);
    } else {
        entry->failures = 0;
        entry->retryAt.reset();
    }
    // A stopped run leaves the previous answer in place to stand in for the server, though it did
    // reset the failure count above.
    if (result.end != SSHRunResult::End::Stopped) {
        entry->last = std::move(result);
        entry->lastAt = QDateTime::currentDateTime();
    }
}

SSHRunResult notAnsweredYet(const QDateTime &since)
{
    SSHRunResult result;
    result.end = SSHRunResult::End::Failed;
    result.error = QStringLiteral("Still connecting or running since %1").arg(clockText(since));
    return result;
}

} // namespace

FleetWatch::FleetWatch(ServerRun run, std::chrono::milliseconds interval)
    : m_run(std::move(run)), m_interval(std::max(interval, std::chrono::milliseconds(1)))
{}

FleetWatch::~FleetWatch()
{
    stopAll();
}

std::chrono::milliseconds FleetWatch::backOff(int failures, std::chrono::milliseconds interval)
{
    // With a 2 s interval the waits are 4, 8, 16 s and so on, 256 s after seven failures and 300 s
    // from the eighth. With a 10 min interval the cap is the interval itself. The loop ends once
    // the cap is reached, so a long row of failures cannot overflow the wait.
    const std::chrono::milliseconds cap = std::max(interval, std::chrono::milliseconds(5min));
    std::chrono::milliseconds wait = interval * 2;
    for (int i = 1; i < failures && wait < cap; ++i)
        wait *= 2;
    return std::min(wait, cap);
}

void FleetWatch::beginTick(const QString &commandLine)
{
    if (commandLine != m_commandLine) {
        // Stopping comes before clearing, since the handles are reached through the map.
        stopAll();
        m_entries.clear();
        m_commandLine = commandLine;
    }
    // The answers must be in before the next tick comes, with some time left to show them.
    m_deadline = Clock::now() + m_interval * 4 / 5;
    for (const auto &entry : std::as_const(m_entries))
        entry->stale = false;
}

void FleetWatch::stopAll()
{
    for (const auto &entry : std::as_const(m_entries)) {
        if (entry->running && entry->handle)
            entry->handle->stop();
    }
}

std::shared_ptr<FleetWatch::Entry> FleetWatch::entryFor(const SSHConfig &server)
{
    auto &entry = m_entries[keyOf(server)];
    if (!entry)
        entry = std::make_shared<Entry>();
    return entry;
}

std::shared_ptr<const FleetWatch::Entry> FleetWatch::find(const SSHConfig &server) const
{
    return m_entries.value(keyOf(server));
}

ServerRun FleetWatch::runner()
{
    // shared_from_this() needs the watch to be owned by a shared_ptr. The capture lives in the
    // closure, not in the coroutine's frame, so the caller must keep the returned function until
    // its tasks have ended.
    return [self = shared_from_this()](SSHConfig server, QString commandLine,
                                       RunOptions options) -> QCoro::Task<SSHRunResult> {
        const std::shared_ptr<Entry> entry = self->entryFor(server);
        const Clock::time_point deadline = self->m_deadline;
        // A kept answer was told of when it came: its new host key is no news.
        const auto kept = [&entry](const std::optional<SSHRunResult> &answer) {
            SSHRunResult result = answer.value_or(notAnsweredYet(entry->runningSince));
            result.trustedNewKey.clear();
            return result;
        };
        // During a back-off there is a kept answer, because a failed run sets both retryAt and
        // last. Only a server still in its first runs can lack one and get the "Still connecting"
        // text.
        if (entry->running || (entry->retryAt && Clock::now() < *entry->retryAt)) {
            entry->stale = true;
            co_return kept(entry->last);
        }
        const std::optional<SSHRunResult> before = entry->last;
        // Must be set before runDetached() is called: a run that finishes without suspending
        // clears the flag within that call, and setting it afterwards would leave the server busy
        // for good.
        entry->running = true;
        entry->runningSince = QDateTime::currentDateTime();
        entry->handle = std::make_shared<RunHandle>();
        RunOptions own;
        // The run gets a handle of its own, which outlives the tick's and lets stopAll() reach it
        // in later ticks. A stop of the tick is passed on by the loop below.
        own.handle = entry->handle;
        own.outputLimit = options.outputLimit;
        own.connectTimeout = options.connectTimeout;
        own.handshakes = options.handshakes;
        // The tick's place for this server is given back at the login, as for any run, but
        // only while the tick still waits for it.
        auto waited = std::make_shared<bool>(true);
        own.onConnected = [waited, connected = options.onConnected] {
            if (*waited && connected)
                connected();
        };
        runDetached(entry, self->m_run, server, commandLine, std::move(own), self->m_interval);
        while (entry->running && Clock::now() < deadline) {
            if (options.handle && options.handle->stopRequested())
                entry->handle->stop();
            co_await QCoro::sleepFor(20ms);
        }
        *waited = false;
        // The ended run is returned rather than the last one, so that a stopped run is reported as
        // stopped.
        if (!entry->running && entry->ended)
            co_return *entry->ended;
        entry->stale = true;
        co_return kept(before);
    };
}

bool FleetWatch::stale(const SSHConfig &server) const
{
    const auto entry = find(server);
    return entry && entry->stale;
}

void FleetWatch::annotate(const std::vector<SSHConfig> &servers, std::vector<ServerHealth> &health) const
{
    // The two lists are matched by position, so they must be in the same order; entries beyond the
    // shorter one are left alone.
    for (std::size_t i = 0; i < servers.size() && i < health.size(); ++i) {
        const auto entry = find(servers[i]);
        if (!entry)
            continue;
        ServerHealth &server = health[i];
        if (entry->stale && entry->running) {
            server.state = ServerState::Stale;
            server.reason =
                entry->last ? QStringLiteral("still running since %1; rows from %2")
                                  .arg(clockText(entry->runningSince), clockText(entry->lastAt))
                            : QStringLiteral("still running since %1").arg(clockText(entry->runningSince));
        } else if (server.state == ServerState::Failed && entry->retryAt) {
            // A run that failed after the tick took its kept answer: its own reason is the news.
            if (entry->stale && entry->last && entry->last->end == SSHRunResult::End::Failed)
                server.reason = serverHealth(server.label, *entry->last, ServerAnswer()).reason;
            // Whole seconds, cut off: 3.9 s left reads "retry in 3 s", and a retry time already
            // past reads 0.
            const auto wait =
                std::chrono::duration_cast<std::chrono::seconds>(*entry->retryAt - Clock::now()).count();
            server.retry = QStringLiteral("retry in %1 s").arg(std::max<qint64>(wait, 0));
        }
    }
}

} // namespace tabulo
