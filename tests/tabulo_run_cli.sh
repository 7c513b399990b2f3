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
# Bytes that are no UTF-8 read as the window reads them: each one a U+FFFD, a cut character too.
check "invalid UTF-8 in a table" '[
{"NAME":"hé"},
{"NAME":"�x��"}
]' "$("$tool" 'printf NAME\nh\303\251\n\377x\342\202')"

err=$("$tool" "ls $work/nope" 2>&1 >/dev/null); rc=$?
check "a failing command exits 1" 1 "$rc"
case "$err" in "✗ "*"cannot access"*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL failure text: $err" ;; esac

err=$("$tool" "no-such-program-here" 2>&1 >/dev/null); rc=$?
check "a program that cannot start exits 1" 1 "$rc"
check "a program that cannot start is named" "✗ no-such-program-here: command not found" "$err"

# Past the output limit the run stops as the window's does: the rows that came are printed,
# the reason goes to standard error and the exit is 1. A bound turns a hang into a failure.
for cmd in 'seq 1 400000' 'yes'; do
    out=$(TABULO_MAX_OUTPUT_MB=1 timeout 30 "$tool" "$cmd" 2>"$home/err"); rc=$?
    check "$cmd past the output limit exits 1" 1 "$rc"
    check "$cmd past the output limit says why" "✗ Output larger than 1 MB: stopped" "$(cat "$home/err")"
    case "$out" in "["*"}"$'\n'"]") passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL $cmd: rows kept so far: ${out:0:80}…${out: -80}" ;; esac
done
out=$(TABULO_MAX_OUTPUT_MB=1 timeout 30 "$tool" --raw 'seq 1 400000' 2>"$home/err"); rc=$?
check "raw output past the limit exits 1" 1 "$rc"
check "raw output past the limit keeps the first megabyte" 1048576 "${#out}"

# SIGTERM stops the run as Stop does: the local process is ended with it, the exit status is
# the shell's 128 + the signal. (SIGINT works the same, but a job started with & ignores it.)
for signal in TERM; do
    marker="300.$$$RANDOM"
    "$tool" "sleep $marker" >/dev/null 2>"$home/err" &
    pid=$!
    for _ in $(seq 100); do pgrep -f "^sleep $marker" >/dev/null && break; sleep 0.05; done
    kill -s "$signal" "$pid"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -s KILL "$pid"; fi
    wait "$pid"; rc=$?
    check "SIG$signal exits with 128 + the signal" "$((128 + $(kill -l "$signal")))" "$rc"
    check "SIG$signal says stopped" "✗ Stopped" "$(cat "$home/err")"
    gone=no
    for _ in $(seq 50); do pgrep -f "^sleep $marker" >/dev/null || { gone=yes; break; }; sleep 0.1; done
    check "SIG$signal ends the local command" yes "$gone"
    left=$(pgrep -f "sleep $marker") && kill $left
done

mkdir -p "$HOME/.tabulo_history"
printf '[{"name":"web","host":"127.0.0.1","username":"u","port":1},{"name":"db","host":"127.0.0.1","username":"u","port":2},{"name":"db","host":"127.0.0.2","username":"u","port":2}]' \
    >"$HOME/.tabulo_history/ssh_config.json"
err=$("$tool" --server nope 'uptime' 2>&1 >/dev/null); rc=$?
check "unknown server exits 2" 2 "$rc"
check "unknown server names the saved ones" "✗ No server named 'nope'; saved servers: web, db, db" "$err"
err=$("$tool" --server db 'uptime' 2>&1 >/dev/null); rc=$?
check "ambiguous server exits 2" 2 "$rc"
case "$err" in *"ambiguous"*"u@127.0.0.1:2, u@127.0.0.2:2"*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL ambiguous text: $err" ;; esac

# A damaged servers file is named with its reason, never taken for "no servers are saved";
# tabulo-run only reads it, so whatever is there stays as it is.
servers="$HOME/.tabulo_history/ssh_config.json"
cp "$servers" "$home/servers.kept"
for damage in garbage number directory fifo; do
    rm -rf "$servers"
    case $damage in
    garbage) printf 'not json{' >"$servers"; reason="not valid JSON" ;;
    number) printf '42' >"$servers"; reason="not a list of servers" ;;
    directory) mkdir "$servers"; reason="not a regular file (a directory)" ;;
    fifo) mkfifo "$servers"; reason="not a regular file (a FIFO)" ;;
    esac
    err=$(timeout 10 "$tool" --server web true 2>&1 >/dev/null); rc=$?
    check "a servers file of $damage exits 2" 2 "$rc"
    check "a servers file of $damage is named" "✗ The servers file $servers cannot be read: $reason" "$err"
done
[ -p "$servers" ]; check "the FIFO is left alone" 0 "$?"
rm -f "$servers"
printf 'not json{' >"$servers"
"$tool" --all true >/dev/null 2>&1
check "a damaged file is left as it is by tabulo-run" "not json{ no" "$(cat "$servers") $([ -e "$servers.bad" ] && echo yes || echo no)"
rm -rf "$servers"
cp "$home/servers.kept" "$servers"

# A line break or a tab in a saved server's name or host is shown escaped, on one line.
printf '[{"name":"web\\nprod","host":"h\\tx","username":"u","port":1},{"name":"web\\nprod","host":"h\\tx","username":"u","port":1}]' >"$servers"
err=$("$tool" --server nope true 2>&1 >/dev/null)
check "a control character in a listed name" "✗ No server named 'nope'; saved servers: web\\nprod, web\\nprod" "$err"
err=$("$tool" --server "$(printf 'web\nprod')" true 2>&1 >/dev/null)
check "control characters in an ambiguous name" "✗ Server name 'web\\nprod' is ambiguous: it names u@h\\tx:1, u@h\\tx:1; give the servers different names" "$err"
rm -f "$servers"
cp "$home/servers.kept" "$servers"

# Recorded watches: none yet is an empty list; a missing one is said; a tick needs a session.
out=$("$tool" --history 2>&1); rc=$?
check "no recorded watches lists nothing" "0:" "$rc:$out"
err=$("$tool" --history nosuch --tick last 2>&1 >/dev/null); rc=$?
check "a missing watch session exits 1" 1 "$rc"
check "a missing watch session is named" "✗ No watch session nosuch" "$err"
"$tool" --tick 3 ls >/dev/null 2>&1; check "--tick without --history" 2 "$?"
"$tool" --history s --tick 0 >/dev/null 2>&1; check "tick numbers start at 1" 2 "$?"
"$tool" --history --server web >/dev/null 2>&1; check "--history runs nothing" 2 "$?"
"$tool" </dev/null >/dev/null 2>&1; check "missing command line" 2 "$?"
"$tool" --format xml ls >/dev/null 2>&1; check "unknown format" 2 "$?"
"$tool" ls -l >/dev/null 2>&1; check "command split over arguments" 2 "$?"
"$tool" --server web --server nope ls >/dev/null 2>&1; check "an unknown name among several servers" 2 "$?"
"$tool" --all --server web ls >/dev/null 2>&1; check "--all with --server" 2 "$?"
"$tool" --group ls >/dev/null 2>&1; check "--group here" 2 "$?"
"$tool" --all --group --raw ls >/dev/null 2>&1; check "--group with --raw" 2 "$?"
"$tool" --all --diff >/dev/null 2>&1; check "--diff without a name" 2 "$?"
# The reference is checked before anything runs: no server is tried.
err=$("$tool" --all --diff nope 'uname -r' 2>&1 >/dev/null); rc=$?
check "--diff names a server of the run" 2 "$rc"
case "$err" in "✗ --diff nope: not a server of this run (web, 127.0.0.1:2, 127.0.0.2:2)"*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL --diff text: $err" ;; esac

# Every saved server at once: nothing listens on these ports, so each fails on a line of its
# own, named as a merged table names it (the repeated name by host and port), and the exit is 1.
out=$("$tool" --all 'uptime' 2>"$home/err"); rc=$?
check "all servers failing exits 1" 1 "$rc"
check "no rows when no server answered" '[]' "$out"
check "one failure line per server" "✗ web: Connection to 127.0.0.1 port 1 failed: Connection refused (errno 111)
✗ 127.0.0.1:2: Connection to 127.0.0.1 port 2 failed: Connection refused (errno 111)
✗ 127.0.0.2:2: Connection to 127.0.0.2 port 2 failed: Connection refused (errno 111)
✗ 3 servers: 3 failed: web (refused), 127.0.0.1:2 (refused), 127.0.0.2:2 (refused)" "$(cat "$home/err")"
out=$("$tool" --all --group 'uptime' 2>/dev/null); rc=$?
check "--group with no answers" '1 []' "$rc $out"
help=$("$tool" --help); check "help exits 0" 0 "$?"
case "$help" in Usage:*--server*--all*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL help text" ;; esac
for name in json csv tsv markdown md; do
    case "$help" in *"--format $name"*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL help lacks $name" ;; esac
    "$tool" --format "$name" 'printf A\n1\n' >/dev/null; check "help's format $name is accepted" 0 "$?"
done
for flag in --bogus -x --raw=yes; do
    "$tool" "$flag" ls >/dev/null 2>"$home/err"; check "a wrong flag $flag exits 2" 2 "$?"
    case "$(cat "$home/err")" in "tabulo-run: "*Usage:*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL $flag text: $(cat "$home/err")" ;; esac
done

# --watch records each tick as the window's watch does and prints the last tick's table.
out=$("$tool" --watch 1 --ticks 2 --format csv 'printf NAME\nx\n' 2>"$home/err"); rc=$?
check "--watch exits 0" 0 "$rc"
check "--watch prints the last tick" $'NAME\r\nx\r' "$out"
id=$(sed -n 's/^Watch session \([^:]*\): 2 ticks recorded$/\1/p' "$home/err")
check "--watch recorded two ticks" 2 "$("$tool" --history "$id" | wc -l)"
check "--watch's ticks read back" $'NAME\r\nx\r' "$("$tool" --history "$id" --tick last --format csv)"
for args in "--watch 1" "--ticks 2" "--watch 0 --ticks 2" "--watch 1 --ticks 0" "--watch x --ticks 2" "--watch 1 --ticks 2 --raw"; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    "$tool" $args ls >/dev/null 2>&1; check "$args is a usage error" 2 "$?"
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
