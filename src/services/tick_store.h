#pragma once

#include "core/result_row.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

namespace tabulo {

// The history of a watch could not be read or written: a full disk, a damaged file, a
// missing SQLite driver. The text says what and why.
class TickStoreError : public std::runtime_error
{
public:
    explicit TickStoreError(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// How much history one watch keeps: TABULO_WATCH_MAX_TICKS (default 10,000) ticks and
// TABULO_WATCH_MAX_MB (default 256) whole megabytes; past either, the oldest ticks go first.
struct TickLimits
{
    qint64 maxTicks = 10'000;
    qint64 maxBytes = 256ll * 1024 * 1024;
    static TickLimits fromEnvironment();
};

// One watch tick as it is recorded.
struct TickInput
{
    qint64 timeMs = 0; // when it ended, milliseconds since the epoch
    QString exit;      // "exit 0", "signal 9", "stopped", "2 of 3 servers answered"
    QString servers;   // where it ran: "Local", a server's name, or "web1, web2"
    QString log;       // the run's whole log text
    ResultRows rows;   // what the grid showed after it
};

// One recorded tick without its content: what the timeline marks.
struct TickSummary
{
    qint64 sequence = 0; // 1 for the first tick of the session, counting on after drops
    qint64 timeMs = 0;
    QString exit;
    bool changed = false; // its content differs from the tick before it
};

struct RecordedTick
{
    TickSummary summary;
    QString servers;
    QString log;
    ResultRows rows;
};

// A recorded watch session, as the history screen lists it.
struct SessionInfo
{
    QString path;
    QString id; // the file's name without ".sqlite"
    QString command;
    QString servers;
    qint64 startedMs = 0;
    qint64 ticks = 0;
    qint64 bytes = 0; // the file's size
    QString problem;  // why it cannot be read, or empty
};

// One SQLite file per watch session, under the data folder's "watch" directory, 0600.
// Every call opens its own connection and closes it again, so the calls may come from any
// one thread at a time; the application makes them on the storage thread only. A tick whose
// content (log, rows, exit, servers) equals an earlier one of the session refers to that
// content instead of storing it again. Every call throws TickStoreError.
class TickStore
{
public:
    // home + "/.tabulo_history/watch"; throws what FileUtils::home() throws.
    static QString sessionsDirectory();
    // Makes a new, empty session file in `directory` and returns its path.
    static QString createSession(const QString &directory, const QString &command, const QString &servers,
                                 qint64 startedMs);
    // Adds a tick, then drops the oldest ticks until the session is within `limits` (the
    // newest tick always stays). Returns the new tick's summary.
    static TickSummary append(const QString &path, const TickInput &tick, const TickLimits &limits);
    static std::vector<TickSummary> ticks(const QString &path);
    // The tick with that sequence number; throws when there is none.
    static RecordedTick load(const QString &path, qint64 sequence);
    // Every tick from sequence `from` on, oldest first, handed to `each` one at a time (so a
    // long session never stands whole in memory) until it returns false.
    static void forEachTick(const QString &path, qint64 from,
                            const std::function<bool(RecordedTick &&)> &each);
    static SessionInfo info(const QString &path);
    // Every session in `directory`, newest first; a file that cannot be read is listed with
    // its problem, so that it can still be deleted.
    static std::vector<SessionInfo> list(const QString &directory);
    // Removes the sessions whose file was last written before `cutoff`; returns how many.
    static int removeOlderThan(const QString &directory, std::chrono::system_clock::time_point cutoff);
    static void remove(const QString &path);
    // How many distinct contents the session holds: a tick equal to an earlier one adds none.
    static qint64 contentCount(const QString &path);
};

} // namespace tabulo
