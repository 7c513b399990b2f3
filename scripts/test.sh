#!/usr/bin/env bash
# Installs what is needed, checks the format, builds Tabulo with warnings as errors, lints
# the QML module (scripts/check-qml.sh) and runs every test through CTest; then the same tests built with the
# address and undefined-behaviour sanitizers (in CI, or with TABULO_TEST_ASAN=1).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
cmake --preset debug
cmake --build --preset debug
bash scripts/check-qml.sh debug
ctest --preset debug "$@"
if [ -n "${CI:-}" ] || [ "${TABULO_TEST_ASAN:-0}" = 1 ]; then
  cmake --preset asan
  cmake --build --preset asan
  ctest --preset asan "$@"
fi
