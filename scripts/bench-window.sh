#!/usr/bin/env bash
# Benchmark, not a test: the real window (release build, its own Xvfb, software rendering)
# beside tabulo-table and a terminal (tmux) on the same inputs, in one run. Prints, per input:
# Enter to rows drawn, the longest GUI-thread stall, peak memory against the output's size and
# CPU time; then the start of the window to idle, the CPU of watching `ps aux` every 2 s for
# 60 s, and the longest stall while watching 100,000 changing rows every 2 s for 30 s. Figures
# and ratios only: nothing is judged.
#
# Inputs: `ps aux`-like outputs of 16.7, 100 and 250 MB shown with `cat FILE` (gen_outputs.py's
# ps_aux_100k.txt, found as scripts/bench.sh finds it, and copies of its rows; all kept in
# build/release/bench-data), and a source printing 100,000 lines a second for 10 s
# (bench/window/paced_lines.py).
#
# Usage: scripts/bench-window.sh [--no-build] [--quick]   (--quick: the 16.7 MB input and a
#        10 s watch only)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/release"
DATA="$BUILD/bench-data"
BUILD_FIRST=1
QUICK=0
for arg in "$@"; do
  case "$arg" in
    --no-build) BUILD_FIRST=0 ;;
    --quick) QUICK=1 ;;
    *) echo "usage: scripts/bench-window.sh [--no-build] [--quick]" >&2; exit 2 ;;
  esac
done
for tool in Xvfb xdotool tmux watch python3; do
  command -v "$tool" >/dev/null || { echo "bench-window: '$tool' is missing; run scripts/install-deps.sh" >&2; exit 1; }
done
if [ "$BUILD_FIRST" = 1 ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null)
  nice -n 10 cmake --build "$BUILD" -j2 --target tabulo_app tabulo-table
fi

mkdir -p "$DATA"
base="$DATA/ps_aux_100k.txt"
if [ ! -s "$base" ]; then
  generator="$ROOT/../shared/bench/gen_outputs.py"
  [ -f "$generator" ] || generator=${TABULO_BENCH_GENERATOR:-}
  if [ -z "$generator" ] || [ ! -f "$generator" ]; then
    echo "bench-window: gen_outputs.py not found in ../shared/bench beside the repository;" \
         "set TABULO_BENCH_GENERATOR to its path" >&2
    exit 1
  fi
  python3 "$generator" "$DATA" >/dev/null
fi
# Larger outputs: the same header, the rows repeated.
make_copies() { # OUT COPIES
  [ -s "$1" ] && return
  { head -n 1 "$base"; for _ in $(seq "$2"); do tail -n +2 "$base"; done; } >"$1.part"
  mv "$1.part" "$1"
}
files=("$base")
watch_seconds=60
if [ "$QUICK" = 1 ]; then
  watch_seconds=10
else
  make_copies "$DATA/ps_aux_100mb.txt" 6
  make_copies "$DATA/ps_aux_250mb.txt" 15
  files+=("$DATA/ps_aux_100mb.txt" "$DATA/ps_aux_250mb.txt")
fi

echo "== Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
exec python3 "$ROOT/bench/window/bench_window.py" --app "$BUILD/src/tabulo" --table "$BUILD/tools/tabulo-table" \
  --paced "$ROOT/bench/window/paced_lines.py" --changing "$ROOT/bench/window/changing_rows.py" --watch-seconds "$watch_seconds" "${files[@]}"
