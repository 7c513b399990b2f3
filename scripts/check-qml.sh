#!/usr/bin/env bash
# Lints the QML module with qmllint (through the build's lint target) and fails on any
# warning, except in the files listed below, whose remaining warnings are known and tracked.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
# SSHSettingsPage.qml: its form lives in a ListView header, which under Qt 6.4 is not created
# once the page declares bound components; its unqualified lookups stay until the form moves.
known='/SSHSettingsPage\.qml:'
report=$(cmake --build --preset "$preset" --target tabulo_qmllint 2>&1 || true)
warnings=$(printf '%s\n' "$report" | grep -E '^Warning: ' | grep -vE "$known" || true)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  echo "✗ qmllint warnings above" >&2
  exit 1
fi
if ! printf '%s\n' "$report" | grep -qE '^Warning: |tabulo_qmllint|no work to do'; then
  printf '%s\n' "$report" | tail -5 >&2
  echo "✗ the lint target did not run" >&2
  exit 1
fi
echo "QML lint: clean (known exceptions: SSHSettingsPage.qml)."
