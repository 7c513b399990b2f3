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
"$tool" --server web --server nope ls >/dev/null 2>&1; check "an unknown name among several servers" 2 "$?"
"$tool" --all --server web ls >/dev/null 2>&1; check "--all with --server" 2 "$?"

# Every saved server at once: nothing listens on these ports, so each fails on a line of its
# own, named as a merged table names it (the repeated name by host and port), and the exit is 1.
out=$("$tool" --all 'uptime' 2>"$home/err"); rc=$?
check "all servers failing exits 1" 1 "$rc"
check "no rows when no server answered" '[]' "$out"
check "one failure line per server" "✗ web: Connection to 127.0.0.1 port 1 failed: Connection refused (errno 111)
✗ 127.0.0.1:2: Connection to 127.0.0.1 port 2 failed: Connection refused (errno 111)
✗ 127.0.0.2:2: Connection to 127.0.0.2 port 2 failed: Connection refused (errno 111)" "$(cat "$home/err")"
help=$("$tool" --help); check "help exits 0" 0 "$?"
case "$help" in Usage:*--server*--all*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL help text" ;; esac

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
