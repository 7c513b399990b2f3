#pragma once

#include "core/merge_rows.h"
#include "core/result_row.h"
#include "services/run_control.h"
#include "services/ssh_config.h"
#include "services/ssh_service.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tabulo {

// How one server's run is made: SSHService::run, or a test's stand-in.
using ServerRun =
    std::function<QCoro::Task<SSHRunResult>(SSHConfig server, QString commandLine, RunOptions options)>;

struct GroupRunOptions
{
    // Live output of server `index` (its place in the list), on the calling thread.
    std::function<void(int index, OutputChannel channel, const QString &text)> onOutput;
    // Server `index` has ended, whichever way; called once per server, in the order they end.
    std::function<void(int index, const SSHRunResult &result)> onServerFinished;
    // Stops every server's run; servers still waiting for their turn end as stopped at once.
    std::shared_ptr<RunHandle> handle;
    // The limit for connecting and logging in, per server: serverConnectTimeout() by default.
    std::chrono::milliseconds connectTimeout = serverConnectTimeout();
    // How many connections may be being set up at a time (connecting, waiting for the
    // server to answer, or logging in); the rest wait for a login to be accepted or a run to
    // end. A server past its login no longer counts.
    int maxConnecting = 256;
    // How many of them may be in their handshake at a time: a server takes a place once it
    // has answered, so servers that never do cost one connect limit, not a wave each.
    int maxHandshakes = 16;
    // Output kept for all servers together, shared out evenly (at least 1 MB each);
    // 0: outputLimitBytes().
    qint64 outputLimit = 0;
};

// Runs one command line on several servers at once and yields each server's result in the
// order of `servers`. One slow or dead server holds up nobody: each has its own connection
// and its own connect time limit. Never throws; a failure of `run` is that server's failure.
QCoro::Task<std::vector<SSHRunResult>> runOnServers(std::vector<SSHConfig> servers, QString commandLine,
                                                    GroupRunOptions options, ServerRun run);

// What a merged table calls each server: its name, or "host:port" for records whose names
// repeat ("user@host:port" when that repeats too, and a number after exact duplicates).
QStringList serverLabels(const std::vector<SSHConfig> &servers);

// The results of a run on several servers, each output parsed with the command line's
// parser and merged into one table under a first column `labelTitle`.
struct GroupOutcome
{
    ResultRows rows;
    // One per server that gave no rows: "LABEL: why" (connection, login, stop, output
    // limit, or a parse failure), in the order of the servers.
    QStringList failures;
    int answered = 0; // servers whose output became rows
    // mayStillRunText() of each stopped server whose command may still be running there.
    QStringList warnings;
    // Set when the answers cannot be shown as one table (far too large): then no rows.
    QString error;
};
GroupOutcome mergeServerResults(const QString &commandLine, const QStringList &labels,
                                const std::vector<SSHRunResult> &results, const std::string &labelTitle);

// One server's part of a merged table, parsed once when the server is done, so that a
// window can show the answers so far while slower servers are still running.
struct ServerAnswer
{
    bool answered = false;
    LabelledRows rows; // when answered
    QString failure;   // otherwise: "LABEL: why"
    QString warning;   // mayStillRunText() when the command may outlive its stop
};
// `commandLine` is the whole line the servers ran; its pipeline's last stage picks the parser.
ServerAnswer parseServerResult(const std::string &commandLine, const QString &label,
                               const SSHRunResult &result);
// How many of the answers given so far (null entries: servers still running) became rows,
// and the failures of the others; no rows.
GroupOutcome tallyServerAnswers(const std::vector<const ServerAnswer *> &answers);
// The answers given so far, merged as above.
GroupOutcome mergeServerAnswers(const std::vector<const ServerAnswer *> &answers,
                                const std::string &labelTitle);

} // namespace tabulo
