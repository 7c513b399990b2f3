#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs the harness over ParserFactory::parse for a bounded time.
#
# Usage: scripts/fuzz.sh [SECONDS] [libFuzzer options...]
#   SECONDS   how long to fuzz (default 120, or FUZZ_SECONDS)
#   FUZZ_MAX_LEN  largest input in bytes (default 1048576)
# Exit status: 0 when the time ran out without a finding; otherwise libFuzzer's status
# (a crash, an escaped exception, a sanitizer report, an input slower than 10 s, or memory
# beyond the limit), with the reproducer saved under build/fuzz/artifacts/.
# New inputs that reach new code are kept in fuzz/corpus-run/ (not committed) and seed the
# next run; fuzz/corpus/ holds the small committed seeds.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/fuzz"
DURATION=${FUZZ_SECONDS:-120}
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  DURATION=$1
  shift
fi
MAX_LEN=${FUZZ_MAX_LEN:-1048576}

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing; run scripts/install-deps.sh" >&2
  exit 1
fi

(cd "$ROOT" && cmake --preset fuzz >/dev/null)
cmake --build "$BUILD" -j2 --target fuzz_parse

CORPUS="$ROOT/fuzz/corpus-run"
ARTIFACTS="$BUILD/artifacts"
mkdir -p "$CORPUS" "$ARTIFACTS"

echo "== Fuzzing ParserFactory::parse for ${DURATION} s (inputs up to ${MAX_LEN} bytes)"
status=0
"$BUILD/fuzz/fuzz_parse" \
  -max_total_time="$DURATION" -max_len="$MAX_LEN" -timeout=10 -rss_limit_mb=4096 \
  -dict="$ROOT/fuzz/parse.dict" -artifact_prefix="$ARTIFACTS/" -print_final_stats=1 \
  "$@" "$CORPUS" "$ROOT/fuzz/corpus" || status=$?

if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: the fuzzer stopped with status $status; reproducers:" >&2
  ls -t "$ARTIFACTS" | head -5 | sed "s|^|  $ARTIFACTS/|" >&2
  echo "  replay one with: $BUILD/fuzz/fuzz_parse FILE" >&2
  exit "$status"
fi
echo "fuzz.sh: no finding in ${DURATION} s"
