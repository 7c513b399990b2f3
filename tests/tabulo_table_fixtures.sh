#!/usr/bin/env bash
# tabulo-table on every real output in tests/fixtures: byte for byte the reviewed rows.
set -u
tool="$1"
dir="$2"
failures=0
passes=0
for cmd in "$dir"/*.cmd; do
    name=${cmd%.cmd}
    actual=$("$tool" "$(cat "$cmd")" <"$name.out")
    if [ "$actual" == "$(cat "$name.json")" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        echo "FAIL $(basename "$name")"
        diff <(printf '%s\n' "$actual") "$name.json" | head -20
    fi
done
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ] && [ "$passes" -gt 0 ]
