#!/usr/bin/env bash
# Installs what is needed, builds Tabulo and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target tabulo_app tabulo-table
exec ./build/release/src/tabulo "$@"
