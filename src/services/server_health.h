#pragma once

#include "services/server_group.h"
#include "services/ssh_service.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tabulo {

// How one server of a run on several servers came out, for the counts above the grid, the
// status line and tabulo-run's last line.
enum class ServerState
{
    Answered, // its output became rows
    Empty,    // it ran the command, which printed nothing to show
    Failed,   // see `reason`
    Stopped,
    Stale, // a watch went on without it: still busy from an earlier tick, its last rows kept
};

struct ServerHealth
{
    QString label;
    ServerState state = ServerState::Failed;
    // Failed: a few words a reader can scan down a list: "refused", "timed out",
    // "authentication", "host key changed", "host not found", "command exit 2", "output limit",
    // "not parsed", else the error's first line.
    QString reason;
    // Failed in a watch: when it is tried again, "retry in 8 s".
    QString retry;
};

// From the run's end and what its output became (parseServerResult()).
ServerHealth serverHealth(const QString &label, const SSHRunResult &result, const ServerAnswer &answer);

// "answered", "empty", "failed", "stopped".
QString stateName(ServerState state);

// The failed servers by name and reason, the status line's part: "2 failed: db3 (timed out),
// web9 (host key changed)"; past `shown` names, "… and 12 more". Empty when none failed.
QString failedSummary(const std::vector<ServerHealth> &servers, int shown = 5);

// The whole tally, tabulo-run's last line on standard error: "50 servers: 47 answered,
// 1 empty, 2 failed: db3 (timed out), web9 (host key changed)". States nobody is in are left
// out; empty when every server answered.
QString healthSummary(const std::vector<ServerHealth> &servers);

} // namespace tabulo
