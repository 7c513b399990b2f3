/*
 * Answers in one of three depths, set by which optional fields of the options are filled. Without
 * a session it stops after the sessions directory's list; without a tick it stops after that
 * session's ticks; otherwise it settles the tick number, loads the tick and hands its rows to
 * writeTable. Results go to standard output, while refusals and store exceptions all end in one
 * helper that writes to standard error and gives the exit status.
 */
#include "tools/history_cli.h"

#include "core/table_export.h"
#include "present/run_wording.h"
#include "services/tick_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <optional>
#include <string>

namespace tabulo {

namespace {

int failure(const QString &text)
{
    std::fprintf(stderr, "%s\n", (wording::failureMark() + text).toUtf8().constData());
    return 1;
}

QString timeText(qint64 ms)
{
    // The time is in the machine's local zone and the text carries no offset: 0 prints as
    // 1970-01-01T01:00:00.000 where local time is UTC+1.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODateWithMs);
}

void printLine(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int runHistoryCli(int argc, char **argv, const HistoryCliOptions &options)
{
    // Qt SQL finds its SQLite driver through the application's plugin paths.
    QCoreApplication app(argc, argv);
    const std::optional<QString> &session = options.session;
    const TableFormat format = options.format;
    try {
        const QString directory = TickStore::sessionsDirectory();
        if (!session) {
            for (const auto &info : TickStore::list(directory)) {
                // A session with a problem gets two tab-separated fields instead of six. Sizes
                // round up to whole KB: 1 byte shows 1, 1025 bytes show 2. The command is filled
                // in by the last arg call, so a "%1" inside it stays as text.
                printLine(
                    info.problem.isEmpty()
                        ? QStringLiteral("%1\t%2\t%3 ticks\t%4 KB\t%5\t%6")
                              .arg(info.id, timeText(info.startedMs))
                              .arg(info.ticks)
                              .arg((info.bytes + 1023) / 1024)
                              .arg(info.servers, info.command)
                        : QStringLiteral("%1\t%2%3").arg(info.id, wording::failureMark(), info.problem));
            }
            return 0;
        }
        // An id names a file of the sessions directory; anything with a slash is a path.
        const QString path = session->contains(QLatin1Char('/'))
                                 ? *session
                                 : directory + QLatin1Char('/') + *session + QStringLiteral(".sqlite");
        if (!QFileInfo(path).isFile())
            return failure(QStringLiteral("No watch session %1").arg(*session));
        const auto ticks = TickStore::ticks(path);
        if (!options.tick) {
            for (const auto &summary : ticks)
                printLine(QStringLiteral("%1\t%2\t%3\t%4")
                              .arg(summary.sequence)
                              .arg(timeText(summary.timeMs), summary.exit,
                                   summary.changed ? QStringLiteral("changed") : QStringLiteral("same")));
            return 0;
        }
        qint64 sequence = *options.tick;
        if (sequence == 0) {
            // back() needs a non-empty list, and taking it as the newest relies on the ticks
            // coming in ascending order: with ticks 1, 2, 3 a request of 0 becomes 3.
            if (ticks.empty())
                return failure(QStringLiteral("Session %1 has no ticks").arg(*session));
            sequence = ticks.back().sequence;
        }
        const RecordedTick recorded = TickStore::load(path, sequence);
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
