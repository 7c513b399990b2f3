#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it (.clang-format).
# With --fix, formats those files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1) || true
if [ -n "$report" ]; then
  echo "$report" | grep -oE '^[^: ]+\.(cpp|h):' | sort -u | sed 's/:$//; s/^/  /' >&2
  echo "✗ The files above are not clang-formatted: run 'bash scripts/check-format.sh --fix'" >&2
  exit 1
fi
echo "Format check: ${#files[@]} files clean."
