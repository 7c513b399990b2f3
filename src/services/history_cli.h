#pragma once

namespace tabulo {

// Whether the arguments ask tabulo-run for a recorded watch ("--history").
bool asksForWatchHistory(int argc, char **argv);

// tabulo-run --history [SESSION [--tick T]] [--format F]: without SESSION lists the recorded
// watch sessions, without --tick lists a session's ticks, with it prints that tick's table.
int runHistoryCli(int argc, char **argv);

} // namespace tabulo
