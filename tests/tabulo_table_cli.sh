#!/usr/bin/env bash
# End-to-end checks of the tabulo-table tool: formats, escapes, exit codes.
set -u
tool="$1"
failures=0
work_err=$(mktemp)
trap 'rm -f "$work_err"' EXIT
passes=0

check() { # name expected actual
    if [ "$2" == "$3" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    fi
}

ps_out=$'USER  PID COMMAND\nroot    1 /sbin/init  splash\nbob    2 vi "a\\b"\ttab'
check "json rows in key order" \
'[
{"USER":"root","PID":"1","COMMAND":"/sbin/init splash"},
{"USER":"bob","PID":"2","COMMAND":"vi \"a\\b\" tab"}
]' "$(printf '%s' "$ps_out" | "$tool" 'ps aux')"

check "json is the default, csv and tsv by option" "$(printf '%s' "$ps_out" | "$tool" --format json 'ps aux')" \
    "$(printf '%s' "$ps_out" | "$tool" 'ps aux')"

lscpu_out=$'Model name: Intel, "fast"\nFlags:\ta\\b'
check "csv quotes and doubles" $'Field,Value\r\nModel name,"Intel, ""fast"""\r\nFlags,a\\b\r' \
    "$(printf '%s' "$lscpu_out" | "$tool" --format csv lscpu)"

check "tsv escapes backslash, tab and carriage return" $'Field\tValue\nFlags\ta\\\\b\\tc\\rd' \
    "$(printf 'Flags: a\\b\tc\rd\n' | "$tool" --format=tsv lscpu)"

check "markdown escapes pipes and backslashes" $'| Field | Value |\n| --- | --- |\n| Flags | a\\|b\\\\c |' \
    "$(printf 'Flags: a|b\\c\n' | "$tool" --format markdown lscpu)"

check "control characters and non-ASCII in json" '[
{"A":"é\u0001","B":"日本"}
]' "$(printf 'A B\n\xc3\xa9\x01 \xe6\x97\xa5\xe6\x9c\xac\n' | "$tool" who)"

check "invalid UTF-8 becomes U+FFFD" '[
{"A":"a�b"}
]' "$(printf 'A\na\xffb\n' | "$tool" who)"

check "no rows" "[]" "$(printf 'USER PID %%CPU %%MEM VSZ RSS TTY STAT START TIME COMMAND\n' | "$tool" 'ps aux')"
check "no rows in csv" "" "$(printf 'USER PID %%CPU %%MEM VSZ RSS TTY STAT START TIME COMMAND\n' | "$tool" --format csv 'ps aux')"
# One line is one record, its words under numbered titles.
check "one line" '[
{"1":"only","2":"a","3":"line"}
]' "$(printf 'only a line\n' | "$tool" who)"

err=$(printf 'USER PID TTY COMMAND\n   \n' | "$tool" 'ps aux' 2>&1 >/dev/null); rc=$?
check "parse error exit code" 1 "$rc"
case "$err" in "✗ Error: IndexRangeError: line 2"*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL parse error text: $err" ;; esac

"$tool" </dev/null >/dev/null 2>&1; check "missing command line" 2 "$?"
"$tool" --format xml ls </dev/null >/dev/null 2>&1; check "unknown format" 2 "$?"
"$tool" ls -l </dev/null >/dev/null 2>&1; check "command split over arguments" 2 "$?"
"$tool" --format </dev/null >/dev/null 2>&1; check "format without value" 2 "$?"
help=$("$tool" --help); check "help exits 0" 0 "$?"
case "$help" in Usage:*--format*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL help text" ;; esac
"$tool" --bogus ls </dev/null >/dev/null 2>"$work_err"; check "a wrong flag exits 2" 2 "$?"
case "$(cat "$work_err")" in "tabulo-table: unknown option '--bogus'"*Usage:*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL wrong flag text" ;; esac
for name in json csv tsv markdown md; do
    case "$help" in *"--format $name"*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL help lacks $name" ;; esac
    printf 'A\n1\n' | "$tool" --format "$name" who >/dev/null; check "help's format $name is accepted" 0 "$?"
done
# The reading the user chooses: kv and lines read what no guess would, json refuses what is not.
check "read as key-value" '[
{"Name":"ID","Value":"debian"}
]' "$(printf 'ID="debian"\n# c\n' | "$tool" --read kv 'cat /etc/os-release')"
check "read as lines" '[
{"Line":"a b"}
]' "$(printf 'a b\n' | "$tool" --read lines x)"
printf 'a b\n' | "$tool" --read json x >/dev/null 2>"$work_err"; check "json that is not fails" 1 "$?"
case "$(cat "$work_err")" in "✗ Error: ReadError: "*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL read json text" ;; esac
"$tool" --read nope x </dev/null >/dev/null 2>&1; check "unknown reading" 2 "$?"
for name in auto columns json csv kv lines; do
    case "$help" in *"--read $name"*) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL help lacks --read $name" ;; esac
done
check "a command line that looks like an option after --" '[]' "$("$tool" -- '-x' </dev/null)"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
