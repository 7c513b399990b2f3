#pragma once

#include "core/result_row.h"
#include "services/command_run.h"

#include <QString>

namespace tabulo::wording {

// The log's first line: ">> Local: df -h", ">> SSH: df -h", ">> SSH: 3 servers: df -h".
QString header(const QString &command, bool local, bool group, int servers);
QString header(const CommandRun::Result &result);
// The line the output follows in the log.
QString outputLabel();
// One server's answer in the log of a run on several: its own header, then what it printed.
QString answerBlock(const QString &label, const QString &command, const QString &text);
// "exit 0", "signal 9", "stopped", "failed to start", "2 of 3 servers answered".
QString exitText(const CommandRun::Result &result);
// "3 rows · exit 0 · 0.4 s · Local", "12 rows · 3 of 4 servers answered · 1 failed: db (timed
// out) · 0.9 s"; with what the table leaves out of the output named.
QString statusLine(const CommandRun::Result &result);
// The first line of a failure, shown where the table would be; empty when it did not fail.
QString errorLine(const CommandRun::Result &result);
// The activity log's entry of a run that went well ("df -h", "df -h · on web1, web2 · 2 of 2
// servers answered"); empty when it did not.
QString activityEntry(const CommandRun::Result &result);
// The activity log's entry of a failure or a stop; empty when it went well.
QString activityProblem(const CommandRun::Result &result);
// "Trusted new host key for ": what starts the line and the notice that name a key trusted
// on first use.
QString trustedKeyText();
// "Stopped after 1.2 s": how long a stopped run went on.
QString stoppedAfter(const CommandRun::Result &result);
// Why several servers gave no table when none of them answered.
QString noServerAnswered();
// The line that explains a line written for a shell and run without one.
QString shellHint();
// The note a watch leaves in a run's log when a tick came while the run still went on.
QString tickSkippedNote();
// A mark before a line that says what went wrong, in the log and on standard error.
QString failureMark();
// The rows of a run on several servers with a row for each server that failed ("✗ timed out"
// after its label), so that filtering or folding on the server finds it. The rows as they are
// when there is nothing to add, or when a copy of them does not fit in memory.
ResultRows withServerStates(const CommandRun::Result &result);

} // namespace tabulo::wording
