#!/usr/bin/env bash
# Lints the QML module with qmllint (through the build's lint target) and fails on any
# warning.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
report=$(cmake --build --preset "$preset" --target tabulo_qmllint 2>&1 || true)
warnings=$(printf '%s\n' "$report" | grep -E '^Warning: ' || true)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  echo "✗ qmllint warnings above" >&2
  exit 1
fi
# The build prints the qmllint command it runs; without it, nothing was checked.
if ! printf '%s\n' "$report" | grep -qE 'qmllint|no work to do'; then
  printf '%s\n' "$report" | tail -5 >&2
  echo "✗ the lint target did not run" >&2
  exit 1
fi
echo "QML lint: clean."
