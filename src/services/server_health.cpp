/*
 * Sorts the outcome of each server's run into a state and, for a failure, a short reason, then
 * counts and names those results as text. A record starts out as Failed, so a path in
 * serverHealth() that sets only a reason reports a failure. Nothing is kept between calls. The
 * summaries also show `retry`, which serverHealth() leaves empty, so a caller that wants it shown
 * fills it in before asking for one.
 */
#include "services/server_health.h"

#include <array>

namespace tabulo {

namespace {

// A few words a reader can scan down a list, from the failure's kind; a failure of no
// particular kind is shown by its first line.
QString failureReason(const SSHRunResult &result)
{
    switch (result.failure) {
    case Outcome::HostKey:
        return QStringLiteral("host key changed");
    case Outcome::TimedOut:
        return QStringLiteral("timed out");
    case Outcome::Refused:
        return QStringLiteral("refused");
    case Outcome::Authentication:
        return QStringLiteral("authentication");
    default:
        break;
    }
    // An error without text still gets a word, so failedSummary() does not print empty brackets.
    const QString first = result.error.section(QLatin1Char('\n'), 0, 0).trimmed();
    return first.isEmpty() ? QStringLiteral("failed") : first.left(80);
}

} // namespace

ServerHealth serverHealth(const QString &label, const SSHRunResult &result, const ServerAnswer &answer)
{
    ServerHealth health;
    health.label = label;
    const std::size_t rows = answer.answered ? answer.rows.rows.size() : 0;
    switch (result.end) {
    case SSHRunResult::End::Completed:
        if (!answer.answered) {
            // 127 is shown when the start failed and no exit status came.
            health.reason = remoteStartFailure(result).isEmpty()
                                ? QStringLiteral("not parsed")
                                : QStringLiteral("command exit %1").arg(result.exitStatus.value_or(127));
        } else if (rows == 0 && result.exitStatus && *result.exitStatus != 0) {
            // A command that failed and printed nothing usable: the exit status is the news.
            health.reason = QStringLiteral("command exit %1").arg(*result.exitStatus);
        } else {
            // Rows outweigh the exit status: 3 rows with exit 1 is still Answered. No rows is
            // Empty only when the status is 0 or was not reported.
            health.state = rows > 0 ? ServerState::Answered : ServerState::Empty;
        }
        break;
    case SSHRunResult::End::Failed:
        health.reason = failureReason(result);
        break;
    case SSHRunResult::End::OutputLimit:
        health.reason = QStringLiteral("output limit");
        break;
    case SSHRunResult::End::Stopped:
        health.state = ServerState::Stopped;
        break;
    }
    return health;
}

QString stateName(ServerState state)
{
    switch (state) {
    case ServerState::Answered:
        return QStringLiteral("answered");
    case ServerState::Empty:
        return QStringLiteral("empty");
    case ServerState::Failed:
        return QStringLiteral("failed");
    case ServerState::Stopped:
        return QStringLiteral("stopped");
    case ServerState::Stale:
        return QStringLiteral("stale");
    }
    // Reached only by a value outside the enum; with no default case, a compiler can warn about a
    // state that lacks a name.
    return {};
}

QString failedSummary(const std::vector<ServerHealth> &servers, int shown)
{
    QStringList named;
    int failed = 0;
    for (const ServerHealth &server : servers) {
        if (server.state != ServerState::Failed)
            continue;
        // The count goes on past `shown`, as the remainder below needs it: 7 failed with `shown`
        // at 5 ends in "and 2 more".
        if (++failed <= shown)
            named.append(QStringLiteral("%1 (%2)").arg(
                server.label, server.retry.isEmpty() ? server.reason
                                                     : server.reason + QStringLiteral(", ") + server.retry));
    }
    if (failed == 0)
        return {};
    // The names go in last, so a "%1" inside a label is not taken for a place to fill.
    QString text = QStringLiteral("%1 failed: %2").arg(failed).arg(named.join(QStringLiteral(", ")));
    if (failed > shown)
        text += QStringLiteral(" and %1 more").arg(failed - shown);
    return text;
}

QString healthSummary(const std::vector<ServerHealth> &servers)
{
    // Indexed by the value of ServerState; a sixth state needs a larger array.
    std::array<int, 5> counts{};
    for (const ServerHealth &server : servers)
        ++counts[std::size_t(server.state)];
    // Also true for an empty list, 0 being equal to 0.
    if (counts[std::size_t(ServerState::Answered)] == int(servers.size()))
        return {};
    QStringList parts;
    // Failed is missing here because failedSummary() adds it below with its names.
    for (const ServerState state :
         {ServerState::Answered, ServerState::Empty, ServerState::Stale, ServerState::Stopped}) {
        if (counts[std::size_t(state)] > 0)
            parts.append(QStringLiteral("%1 %2").arg(counts[std::size_t(state)]).arg(stateName(state)));
    }
    // With the list's size as the limit every failed server is named.
    const QString failed = failedSummary(servers, int(servers.size()));
    if (!failed.isEmpty())
        parts.append(failed);
    return QStringLiteral("%1 servers: %2").arg(servers.size()).arg(parts.join(QStringLiteral(", ")));
}

} // namespace tabulo
