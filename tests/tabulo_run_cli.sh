#!/usr/bin/env bash
# End-to-end checks of the tabulo-run tool on this machine: tables, raw output, failures,
# server names and exit codes. Runs against a private home so no user file is touched.
set -u
tool="$1"
failures=0
passes=0
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
work="$home/work"
mkdir -p "$work"
printf 'a\n' >"$work/one  two"   # two blanks inside a name

check() { # name expected actual
    if [ "$2" == "$3" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    fi
}

check "a local run as a table" '[
{"NAME":"x"},
{"NAME":"y"}
]' "$("$tool" 'printf NAME\nx\ny\n')"

check "split at single spaces, no shell" '$HOME|' "$("$tool" --raw 'printf %s| $HOME')"
check "csv" $'NAME\r\nx\r' "$("$tool" --format csv 'printf NAME\nx\n')"
check "raw output as it came" $'one  two' "$("$tool" --raw "ls $work")"

err=$("$tool" "ls $work/nope" 2>&1 >/dev/null); rc=$?
check "a failing command exits 1" 1 "$rc"
case "$err" in "✗ "*"cannot access"*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL failure text: $err" ;; esac

err=$("$tool" "no-such-program-here" 2>&1 >/dev/null); rc=$?
check "a program that cannot start exits 1" 1 "$rc"

mkdir -p "$HOME/.tabulo_history"
printf '[{"name":"web","host":"127.0.0.1","username":"u","port":1},{"name":"db","host":"127.0.0.1","username":"u","port":2},{"name":"db","host":"127.0.0.2","username":"u","port":2}]' \
    >"$HOME/.tabulo_history/ssh_config.json"
err=$("$tool" --server nope 'uptime' 2>&1 >/dev/null); rc=$?
check "unknown server exits 2" 2 "$rc"
check "unknown server names the saved ones" "✗ No server named 'nope'; saved servers: web, db, db" "$err"
err=$("$tool" --server db 'uptime' 2>&1 >/dev/null); rc=$?
check "ambiguous server exits 2" 2 "$rc"
case "$err" in *"ambiguous"*"u@127.0.0.1:2, u@127.0.0.2:2"*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL ambiguous text: $err" ;; esac

"$tool" </dev/null >/dev/null 2>&1; check "missing command line" 2 "$?"
"$tool" --format xml ls >/dev/null 2>&1; check "unknown format" 2 "$?"
"$tool" ls -l >/dev/null 2>&1; check "command split over arguments" 2 "$?"
"$tool" --server a --server b ls >/dev/null 2>&1; check "two servers" 2 "$?"
help=$("$tool" --help); check "help exits 0" 0 "$?"
case "$help" in Usage:*--server*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL help text" ;; esac

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
