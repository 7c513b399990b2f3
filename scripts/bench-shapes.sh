#!/usr/bin/env bash
# Benchmark, not a test: outputs of hostile shapes (10,000 columns, 5,000 duplicate titles,
# a 50 MB line of words, a 50 MB line without blanks, a million empty lines) in the real
# window (release build, its own Xvfb) and in tabulo-table: time, the longest GUI-thread
# stall and peak memory against the output's size; and how soon Ctrl+Q ends the window while
# the 50 MB line is shown. Figures only: nothing is judged.
#
# Usage: scripts/bench-shapes.sh [--no-build]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/release"
if [ "${1:-}" != --no-build ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null)
  nice -n 10 cmake --build "$BUILD" -j2 --target tabulo_app tabulo-table
fi
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "bench-shapes: '$tool' is missing; run scripts/install-deps.sh" >&2; exit 1; }
done
exec python3 "$ROOT/bench/window/bench_shapes.py" --app "$BUILD/src/tabulo" --table "$BUILD/tools/tabulo-table" \
  --data "$BUILD/bench-data/shapes"
