/*
 * Composes the texts that describe a run: the pieces of its log, the status line, the error line
 * and the activity entries, drawn mostly from a CommandRun::Result. Where a run may cover several
 * servers, the functions branch on result.group first, since such a run is judged by its answers
 * and failures, and a single one by its outcome or ending. withServerStates() is the one that
 * yields rows: it adds the failed servers to the merged table.
 */
#include "present/run_wording.h"

#include "core/parser/text_rules.h"
#include "core/state_rows.h"
#include "services/server_health.h"

#include <QCoreApplication>

#include <exception>

namespace tabulo::wording {

namespace {

QString tr(const char *text)
{
    // Translations are looked up under the context "RunWording"; without one the source text comes
    // back. Placeholders are filled in afterwards by the callers, so the lookup sees the constant
    // text.
    return QCoreApplication::translate("RunWording", text);
}

QString secondsText(std::chrono::milliseconds duration)
{
    // QString::number() ignores the locale, so the decimal mark is a point: 1500 ms gives "1.5",
    // and 40 ms gives "0.0".
    return QString::number(double(duration.count()) / 1000.0, 'f', 1);
}

QString firstLine(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Trimming first keeps a leading line break from yielding an empty line. Without a line feed
    // indexOf() is -1, and left(-1) returns the whole text.
    return trimmed.left(trimmed.indexOf(QLatin1Char('\n')));
}

QString answeredText(const CommandRun::Result &result)
{
    return tr("%1 of %2 servers answered").arg(result.answered).arg(result.serverCount);
}

// " · on web1, web2": which servers an activity entry of several is about.
QString onServers(const CommandRun::Result &result)
{
    return QStringLiteral(" · ") + tr("on %1").arg(result.where);
}

} // namespace

QString header(const QString &command, bool local, bool group, int servers)
{
    if (local)
        return QStringLiteral(">> Local: ") + command;
    // Both texts go into one arg() call, so a "%1" or "%2" inside the command stays as typed.
    // "uptime" on 3 servers gives ">> SSH: 3 servers: uptime".
    if (group)
        return QStringLiteral(">> SSH: %1: %2").arg(tr("%1 servers").arg(servers), command);
    return QStringLiteral(">> SSH: ") + command;
}

QString header(const CommandRun::Result &result)
{
    return header(result.command, result.local, result.group, result.serverCount);
}

QString outputLabel()
{
    // The closing line feed matters: RunLog appends the output's bytes right behind this label,
    // and they have to start on a line of their own.
    return QStringLiteral("\n>> Original Output\n");
}

QString answerBlock(const QString &label, const QString &command, const QString &text)
{
    // The output is joined with + rather than passed through arg(), so percent signs in it are
    // left alone.
    return QStringLiteral("\n>> SSH: %1: %2").arg(label, command) + outputLabel() + text;
}

QString exitText(const CommandRun::Result &result)
{
    using Ending = CommandRun::Result::Ending;
    switch (result.ending) {
    case Ending::Exited:
        return QStringLiteral("exit ") + QString::number(result.exitCode);
    case Ending::Signalled:
        return QStringLiteral("signal ") + QString::number(result.signal);
    case Ending::NoExitStatus:
        return tr("no exit status");
    case Ending::FailedToStart:
        return tr("failed to start");
    case Ending::ConnectionFailed:
        return tr("failed");
    case Ending::Stopped:
        return tr("stopped");
    case Ending::OutputLimit:
        return tr("stopped at the output limit");
    case Ending::Answered:
        return answeredText(result);
    }
    return QString();
}

QString statusLine(const CommandRun::Result &result)
{
    if (result.group) {
        // The merged rows of the servers that answered; a failed server's own row is not one.
        const int rowCount = int(result.answerRows);
        const QString failed = failedSummary(result.health);
        // The failed part brings its own separator, so without failures %4 vanishes and leaves no
        // empty field: "12 rows · 3 of 3 servers answered · 1.5 s".
        return tr("%1 %2 · %3 · %4%5 s")
            .arg(rowCount)
            .arg(rowCount == 1 ? tr("row") : tr("rows"), answeredText(result),
                 failed.isEmpty() ? QString() : failed + QStringLiteral(" · "), secondsText(result.duration));
    }
    // With keepTable set the count comes from keptRows, not from the size of result.rows.
    const int rowCount = int(result.keepTable ? std::size_t(result.keptRows) : result.rows.size());
    QString status = tr("%1 %2 · %3 · %4 s · %5")
                         .arg(rowCount)
                         .arg(rowCount == 1 ? tr("row") : tr("rows"), exitText(result),
                              secondsText(result.duration), result.where);
    // Sections of the output that the table leaves out are named, so that nobody takes the
    // grid for the whole answer; the log has them.
    QStringList leftOut;
    for (const auto &what : result.rows.leftOut())
        leftOut.append(QString::fromStdString(what));
    if (!leftOut.isEmpty())
        status += QStringLiteral(" · ") + tr("also in the log: %1").arg(leftOut.join(QStringLiteral(", ")));
    if (result.rows.columnsJoined())
        status += QStringLiteral(" · ") +
                  tr("lines wider than %L1 columns: the rest in the last column").arg(int(text::kMaxPieces));
    return status;
}

QString errorLine(const CommandRun::Result &result)
{
    if (result.group) {
        // A failure of the run as a whole outranks those of single servers. Otherwise the first
        // server's failure stands for all: three of them show the first one's line and "(and 2
        // more)".
        if (!result.failure.isEmpty())
            return firstLine(result.failure);
        if (result.failures.isEmpty())
            return QString();
        return result.failures.size() == 1 ? firstLine(result.failures.first())
                                           : tr("%1 (and %2 more)")
                                                 .arg(firstLine(result.failures.first()))
                                                 .arg(result.failures.size() - 1);
    }
    if (result.outcome == Outcome::Ok || result.outcome == Outcome::Stopped)
        return QString();
    // Where the eye is after a failed run: the grid's place shows the error and, for a line
    // written for a shell, why it failed.
    return firstLine(result.failure) + (result.shellHint ? QLatin1Char('\n') + shellHint() : QString());
}

QString activityEntry(const CommandRun::Result &result)
{
    if (result.outcome != Outcome::Ok)
        return QString();
    if (result.group)
        return result.command + onServers(result) + QStringLiteral(" · ") + answeredText(result);
    return result.command;
}

QString activityProblem(const CommandRun::Result &result)
{
    const QString error = QStringLiteral("Error: ");
    if (result.group) {
        if (!result.failure.isEmpty())
            return error + result.failure + onServers(result);
        // Checked before the count of answers, so a run stopped before any server answered is
        // reported as stopped, not as "No server answered". The closing lines of RunLog's log
        // follow the same order.
        if (result.outcome == Outcome::Stopped) {
            QString entry = QStringLiteral("Stopped: ") + result.command + onServers(result);
            if (!result.warnings.isEmpty())
                entry += QStringLiteral(" · ") + result.warnings.join(QStringLiteral(" · "));
            return entry;
        }
        if (result.answered == 0)
            return error + noServerAnswered() + onServers(result);
        // At least one server answered, which is no problem here even if others failed.
        return QString();
    }
    switch (result.outcome) {
    case Outcome::Ok:
        return QString();
    case Outcome::Stopped:
        // A single run names just its first warning, where a group's entry joins them all.
        return QStringLiteral("Stopped: ") + result.command +
               (result.warnings.isEmpty() ? QString() : QStringLiteral(" · ") + result.warnings.first());
    default:
        return error + result.failure;
    }
}

QString stoppedAfter(const CommandRun::Result &result)
{
    return tr("Stopped after %1 s").arg(secondsText(result.duration));
}

QString noServerAnswered()
{
    return tr("No server answered");
}

QString trustedKeyText()
{
    return QStringLiteral("Trusted new host key for ");
}

QString shellHint()
{
    return tr("ℹ It ran without a shell, so the program got | > < ; && $( ` and quotes as plain text; "
              "sh -c '…' runs a shell.");
}

QString tickSkippedNote()
{
    // RunLog::note() appends its text as it is, so the note brings the line feed that sets it
    // apart.
    return QLatin1Char('\n') + tr("⏱ Watch tick skipped: the previous run is still in progress.");
}

QString failureMark()
{
    // The space belongs to the mark: callers put their text straight after it, in the log's error
    // lines and in the state rows below.
    return QStringLiteral("✗ ");
}

ResultRows withServerStates(const CommandRun::Result &result)
{
    // If the run failed as a whole, no state rows are added.
    if (!result.group || !result.failure.isEmpty())
        return result.rows;
    std::vector<std::pair<std::string, std::string>> failed;
    for (const ServerHealth &server : result.health) {
        // Pairs a server's label with its marked reason: "web2" that failed with "timeout" becomes
        // {"web2", "✗ timeout"}. Servers in other states get no row here.
        if (server.state == ServerState::Failed)
            failed.emplace_back(server.label.toStdString(), (failureMark() + server.reason).toStdString());
    }
    if (failed.empty())
        return result.rows;
    try {
        return withStateRows(result.rows, failed, result.labelTitle);
    } catch (const std::exception &) {
        // Too large to copy once more: the answers are shown, the failures are in the log.
        return result.rows;
    }
}

} // namespace tabulo::wording
