#!/usr/bin/env bash
# Benchmark, not a test: what live output costs the window. Runs `seq LINES` (default
# 1,000,000) through the view model with the output log on screen (offscreen platform), once
# with the log following the output as it arrives and once with the output shown at the end,
# and prints total time, log updates, frames and the longest frame gap and event-loop stall.
#
# Usage: scripts/bench-stream.sh [LINES] [--no-build]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/release"
LINES=1000000
BUILD_FIRST=1
for arg in "$@"; do
  case "$arg" in
    --no-build) BUILD_FIRST=0 ;;
    *) LINES=$arg ;;
  esac
done
if [ "$BUILD_FIRST" = 1 ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null)
  cmake --build "$BUILD" -j2 --target bench_stream
fi
echo "== Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$BUILD/bench/bench_stream" "$LINES"
