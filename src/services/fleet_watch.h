#pragma once

#include "services/server_group.h"
#include "services/server_health.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tabulo {

// What a watch over several servers keeps from tick to tick, so that no server holds up the
// others: each server runs on its own cadence. A tick starts a run only on the servers that
// are free; a server still connecting or running from an earlier tick is skipped and its last
// answer stands in for it, marked stale; a tick waits for its runs only until its deadline
// (most of the interval), after which the runs still going carry on and their answers serve
// the next tick. A server that failed (could not connect or log in) is tried again only after
// a back-off that doubles with each failure in a row.
class FleetWatch : public std::enable_shared_from_this<FleetWatch>
{
public:
    using Clock = std::chrono::steady_clock;
    struct Entry;

    FleetWatch(ServerRun run, std::chrono::milliseconds interval);
    ~FleetWatch();
    FleetWatch(const FleetWatch &) = delete;
    FleetWatch &operator=(const FleetWatch &) = delete;

    // A tick of `commandLine` begins now; another command line forgets every answer.
    void beginTick(const QString &commandLine);
    // What runOnServers() runs for each server during the tick; keeps this watch alive.
    ServerRun runner();
    // Stops every run still going, also those of earlier ticks.
    void stopAll();

    // The server was skipped this tick (busy, or waiting for its retry): its answer is an
    // earlier one, or none.
    bool stale(const SSHConfig &server) const;
    // The states of a tick's servers with what this watch knows added: skipped ones are
    // stale ("still running since 14:02:11"), failed ones say when they are tried again.
    void annotate(const std::vector<SSHConfig> &servers, std::vector<ServerHealth> &health) const;

    // The wait before the next try after `failures` failures in a row: two intervals after
    // the first, doubling, at most max(interval, 5 minutes).
    static std::chrono::milliseconds backOff(int failures, std::chrono::milliseconds interval);

private:
    std::shared_ptr<Entry> entryFor(const SSHConfig &server);
    std::shared_ptr<const Entry> find(const SSHConfig &server) const;

    ServerRun m_run;
    std::chrono::milliseconds m_interval;
    QString m_commandLine;
    Clock::time_point m_deadline;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
};

} // namespace tabulo
