/*
 * Answers tabulo-run's questions about recorded watch sessions. asksForWatchHistory() only scans
 * the arguments; runHistoryCli() parses them in full and then prints the session list, one
 * session's ticks or one tick's table, reading through TickStore. Results go to standard output
 * and errors to standard error, so the output can be piped. The small helpers return the exit
 * status along with printing the message, which lets each error path be a single return.
 */
#include "services/history_cli.h"

#include "core/table_export.h"
#include "services/tick_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace tabulo {

namespace {

// Printed on standard output for --help and on standard error after a usage error. The statuses
// named at its end are those returned by failure() and usageError(), so they must change together.
constexpr const char *kUsage =
    "Usage: tabulo-run --history [SESSION [--tick T]] [--format json|csv|tsv|markdown]\n"
    "\n"
    "Without SESSION, lists the recorded watch sessions: id, start, ticks, size, servers and\n"
    "command. With SESSION (an id from that list, or the file's path), lists its ticks:\n"
    "number, time, exit state and whether the tick changed something. With --tick T, prints\n"
    "the table of tick T (\"last\" for the newest) in the chosen format (default json).\n"
    "\n"
    "Exit status: 0 on success, 1 when the session or the tick cannot be read, 2 on a usage\n"
    "error.\n";

int usageError(const char *why)
{
    std::fprintf(stderr, "tabulo-run: %s\n\n%s", why, kUsage);
    return 2;
}

int failure(const QString &text)
{
    std::fprintf(stderr, "\xE2\x9C\x97 %s\n", text.toUtf8().constData());
    return 1;
}

// Local time with milliseconds, such as "2024-03-05T14:07:09.120".
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODateWithMs);
}

void printLine(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

bool asksForWatchHistory(int argc, char **argv)
{
    // What follows "--" is not looked at, so in "tabulo-run -- grep --history" the word belongs to
    // the command and the answer is false.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--history") == 0)
            return true;
    }
    return false;
}

int runHistoryCli(int argc, char **argv)
{
    // Qt SQL finds its SQLite driver through the application's plugin paths.
    QCoreApplication app(argc, argv);
    std::optional<QString> session;
    std::optional<std::string> tick;
    TableFormat format = TableFormat::Json;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--history") {
            // SESSION is optional, so the next argument is taken only when it does not start with
            // a dash. "--history --tick 3" therefore leaves the session unset and ends in the
            // error below the loop. A file whose name starts with a dash can be given as
            // "./-name".
            if (i + 1 < argc && argv[i + 1][0] != '-')
                session = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--tick") {
            if (++i >= argc)
                return usageError("--tick needs a tick number, or \"last\"");
            tick = argv[i];
        } else if (arg == "--format") {
            if (++i >= argc)
                return usageError("--format needs a value: json, csv, tsv or markdown");
            const auto named = tableFormatNamed(argv[i]);
            if (!named)
                return usageError("unknown format: use json, csv, tsv or markdown");
            format = *named;
        } else if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return usageError(("unexpected argument '" + arg + "' with --history").c_str());
        }
    }
    // Checked after the loop, so the options may come in any order: "--tick 3 --history ID" works
    // too.
    if (tick && !session)
        return usageError("--tick needs a SESSION after --history");

    try {
        const QString directory = TickStore::sessionsDirectory();
        if (!session) {
            for (const auto &info : TickStore::list(directory)) {
                // Servers and command are filled in last and together, so a "%1" inside a command
                // is printed as it is and not taken for a placeholder. Sizes are rounded up: 1024
                // bytes show as 1 KB, 1025 as 2 KB. A session with a problem still gets a line,
                // and the listing goes on.
                printLine(info.problem.isEmpty() ? QStringLiteral("%1\t%2\t%3 ticks\t%4 KB\t%5\t%6")
                                                       .arg(info.id, timeText(info.startedMs))
                                                       .arg(info.ticks)
                                                       .arg((info.bytes + 1023) / 1024)
                                                       .arg(info.servers, info.command)
                                                 : QStringLiteral("%1\t✗ %2").arg(info.id, info.problem));
            }
            return 0;
        }
        // An id names a file of the sessions directory; anything with a slash is a path.
        const QString path = session->contains(QLatin1Char('/'))
                                 ? *session
                                 : directory + QLatin1Char('/') + *session + QStringLiteral(".sqlite");
        // A missing file or a directory ends here with status 1, before TickStore is given the
        // path.
        if (!QFileInfo(path).isFile())
            return failure(QStringLiteral("No watch session %1").arg(*session));
        const auto ticks = TickStore::ticks(path);
        if (!tick) {
            for (const auto &summary : ticks)
                printLine(QStringLiteral("%1\t%2\t%3\t%4")
                              .arg(summary.sequence)
                              .arg(timeText(summary.timeMs), summary.exit,
                                   summary.changed ? QStringLiteral("changed") : QStringLiteral("same")));
            return 0;
        }
        qint64 sequence = 0;
        if (*tick == "last") {
            if (ticks.empty())
                return failure(QStringLiteral("Session %1 has no ticks").arg(*session));
            // Relies on TickStore::ticks() giving the newest tick at the end.
            sequence = ticks.back().sequence;
        } else {
            bool ok = false;
            sequence = QString::fromStdString(*tick).toLongLong(&ok);
            // Also turns down text such as "3x" and numbers too large for 64 bits. As the session
            // is looked up first, a bad number with an unknown session gives status 1, not 2.
            if (!ok || sequence < 1)
                return usageError("--tick takes a tick number (1 and up) or \"last\"");
        }
        const RecordedTick recorded = TickStore::load(path, sequence);
        // A failed write gives status 1, so a script does not take a table cut short for a whole
        // one.
        if (!writeTable(recorded.rows, format, stdout))
            return failure(QStringLiteral("Cannot write the table: standard output failed"));
        return 0;
    } catch (const TickStoreError &e) {
        return failure(e.text());
    } catch (const std::exception &e) {
        return failure(QString::fromUtf8(e.what()));
    }
}

} // namespace tabulo
