#pragma once

#include "services/tick_store.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tabulo {

// Keeps the ticks of one watch in a session file of its own, written on the storage thread.
// The file is made at the first tick, so a watch stopped before it leaves nothing behind.
// When recording fails (a full disk, a damaged file) the watch goes on without history: the
// failure is handed back once, and later ticks are not recorded.
// What recording one tick came to: the tick as the timeline marks it, or the sentence to tell
// the user the first time recording failed; neither once recording has failed before.
struct RecordOutcome
{
    std::optional<TickSummary> tick;
    std::optional<QString> problem;
};

class WatchRecorder
{
public:
    WatchRecorder(QString directory, QString command, QString servers, TickLimits limits);

    // Records one tick; never throws.
    QCoro::Task<RecordOutcome> record(TickInput tick);
    // The session file once the first tick made it, else the empty text.
    QString path() const;
    bool failed() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Removes the watch sessions older than a week; yields how many. Never throws.
QCoro::Task<int> removeOldWatchSessions();

} // namespace tabulo
