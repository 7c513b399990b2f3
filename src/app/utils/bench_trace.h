#pragma once

class QQmlApplicationEngine;

namespace tabulo {

// What the window benchmark (scripts/bench-window.sh) reads of a real window: when the
// environment variable TABULO_BENCH_TRACE names a file, one line per event is written there,
// "<seconds on the monotonic clock> <event> [value]":
//   start                      the window is loaded
//   frame                      a frame was drawn
//   run_start / run_end        a run begins, ends
//   rows_shown <rows>          the first frame after a run's rows reached the grid
//   stall <ms>                 from a run's start to a second after its end (for a
//                              watch's ticks only with TABULO_BENCH_STALLS=all, as the
//                              ticks add to the CPU a watch is measured for): how late a
//                              16 ms tick of the GUI thread came, when more than 4 ms
//   quit
// The lines are written by a thread of their own, so the GUI thread does no file I/O.
// Unset (the default), nothing is connected and nothing runs. Call once, after
// loadMainWindow().
void installBenchTrace(QQmlApplicationEngine &engine);

} // namespace tabulo
