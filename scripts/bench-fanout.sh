#!/usr/bin/env bash
# Benchmark, not a test: prints figures and never judges them.
#
# One command line on many servers at once, some of them dead. A private OpenSSH server
# (bench-sshd-lib.sh) listens on 127.0.0.1 … 127.0.0.L (one ListenAddress each, one port, one
# host key; sshd takes at most 16 addresses, so 190 take twelve sshd processes of the same
# configuration), with MaxStartups raised so that connections being set up at once are all
# let in; the last S of the N addresses (N = 200, S = 10 by default) are silent: a listener
# accepts their connections and never says a word, as a hung host does. A private HOME holds
# N key records s001 … sNNN. The connect limit is 5 s (TABULO_CONNECT_TIMEOUT, ssh's
# ConnectTimeout, clush -t). After one untimed run of each, one timed run of
#   (a) tabulo-run --all CMD                       the N servers, one merged table
#   (b) tabulo-run --server s001 CMD               one server
#   (c) ssh -i KEY … user@127.0.0.K CMD            OpenSSH, one server after the other
#                                                  (only with --sequential: the silent ones
#                                                  cost the limit each)
#   (d) parallel-ssh -i -p 64 … CMD                OpenSSH, 64 at a time, each output as it is
#   (e) clush -w … -b CMD                          ClusterShell, identical outputs gathered
# prints each one's wall time, the CPU time of the client and of the server (sshd and its
# sessions: the key exchanges, the logins and the command), tabulo-run's peak memory, and
# the ratios. Then the real window (bench_group_window, offscreen) runs the same command on
# the N servers and on one, and prints its time to the first rows, its peak memory with the
# merged rows on screen, and how long "Group identical" takes to fold them.
#
# Client and server share this machine's cores, so a run on N servers has N times the
# server's work of a run on one whoever the client is: read all/one beside the server CPU.
#
# Usage: scripts/bench-fanout.sh [--servers N] [--silent S] [--command CMD] [--sequential] [--no-build]
#   --servers N   how many addresses and records (1 to 254, default 200)
#   --silent S    how many of them never answer (default 10)
#   --command CMD the command line (default 'ps aux')
#   --sequential  also time OpenSSH one server after the other
#   --no-build    use build/release as it is (default: build tabulo-run and bench_group_window)
# Needs root, parallel-ssh (Debian's pssh) and clush (Debian's clustershell), see
# install-deps.sh; runs inside a private keyring.
set -euo pipefail

bench_name=bench-fanout
# shellcheck source=scripts/bench-sshd-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench-sshd-lib.sh"

servers=200
silent=10
command_line='ps aux'
with_sequential=0
build_first=1
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --servers) servers=${2:?--servers needs a number}; shift 2 ;;
    --silent) silent=${2:?--silent needs a number}; shift 2 ;;
    --command) command_line=${2:?--command needs a command line}; shift 2 ;;
    --sequential) with_sequential=1; shift ;;
    --no-build) build_first=0; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "$bench_name: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
if ! [[ "$servers" =~ ^[0-9]+$ ]] || [ "$servers" -lt 1 ] || [ "$servers" -gt 254 ]; then
  echo "$bench_name: --servers takes 1 to 254" >&2
  exit 2
fi
if ! [[ "$silent" =~ ^[0-9]+$ ]] || [ "$silent" -ge "$servers" ]; then
  echo "$bench_name: --silent takes 0 to one less than --servers" >&2
  exit 2
fi
live=$((servers - silent))
clush_tool=$(command -v clush || true)
if [ -z "$clush_tool" ]; then
  echo "$bench_name: clush is missing; run scripts/install-deps.sh" >&2
  exit 2
fi
pssh_tool=$(command -v parallel-ssh || command -v pssh || true)
if [ -z "$pssh_tool" ]; then
  echo "$bench_name: parallel-ssh is missing; run scripts/install-deps.sh" >&2
  exit 2
fi
# Built before the private keyring, whose HOME would hide the compiler cache.
if [ "$build_first" = 1 ] && [ "${TABULO_PRIVATE_KEYRING:-}" != 1 ]; then
  (cd "$bench_root" && cmake --preset release >/dev/null)
  cmake --build "$bench_root/build/release" -j2 --target tabulo-run bench_group_window
fi
bench_enter_keyring "${args[@]}"
tool=$(bench_find_tool tools/tabulo-run)
window_bench=$(bench_find_tool bench/bench_group_window)

bench_sshd_prepare tabulo-fanout-bench
addresses=()
for i in $(seq 1 "$live"); do addresses+=("127.0.0.$i"); done
bench_sshd_extra="MaxStartups 400:30:800"
bench_sshd_start "${addresses[@]}"
# The silent ones: connections are taken into the listen queue and never answered.
if [ "$silent" -gt 0 ]; then
  python3 - "$bench_port" $(seq $((live + 1)) "$servers") <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
held = []
for last in sys.argv[2:]:
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((f"127.0.0.{last}", port))
    s.listen(1024)
    held.append(s)
time.sleep(24 * 3600)
PY
  # Stopped on exit with the servers; its CPU time is next to nothing.
  bench_sshd_pids+=("$!")
  sleep 0.5
fi
export TABULO_CONNECT_TIMEOUT=5

# The records, and the same hosts for OpenSSH: its known hosts are recorded by the untimed
# runs (accept-new), as tabulo-run records its own on first use.
mkdir -p "$HOME/.tabulo_history"
records=""
: >"$bench_scratch/pssh_hosts"
: >"$bench_scratch/ssh_loop.sh"
ssh_options=(-F /dev/null -i "$bench_key" -o BatchMode=yes -o IdentitiesOnly=yes -o LogLevel=ERROR
  -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile="$bench_scratch/ssh_known_hosts")
ssh_options+=(-o ConnectTimeout=5)
clush_hosts=""
for i in $(seq 1 "$servers"); do
  records+=$(printf '%s{"name":"s%03d","host":"127.0.0.%d","username":"%s","port":%s,"auth":"key","identityFile":"%s"}' \
    "${records:+,}" "$i" "$i" "$bench_user" "$bench_port" "$bench_key")
  echo "$bench_user@127.0.0.$i:$bench_port" >>"$bench_scratch/pssh_hosts"
  echo "ssh ${ssh_options[*]} -p $bench_port $bench_user@127.0.0.$i '$command_line'" >>"$bench_scratch/ssh_loop.sh"
  clush_hosts+="${clush_hosts:+,}127.0.0.$i"
done
echo "[$records]" >"$HOME/.tabulo_history/ssh_config.json"
unset SSH_AUTH_SOCK

all=("$tool" --all "$command_line")
one=("$tool" --server s001 "$command_line")
sequential=(sh "$bench_scratch/ssh_loop.sh")
parallel=("$pssh_tool" -i -h "$bench_scratch/pssh_hosts" -p 64 -t 60 -x "${ssh_options[*]}" "$command_line")
# clush's own fan-out (64 by default), its connect limit, the same ssh options and port.
clush=("$clush_tool" -w "$clush_hosts" -b -l "$bench_user" -t 5 -u 60 -f 64
  -o "${ssh_options[*]} -p $bench_port" "$command_line")

# CPU seconds the server has used so far: the sshd processes' own and that of the sessions
# they have reaped.
server_cpu() {
  local ticks pid
  ticks=$(for pid in "${bench_sshd_pids[@]}"; do cat "/proc/$pid/stat"; done |
    awk '{ sub(/^.*\) /, ""); total += $12 + $13 + $14 + $15 } END { print total }')
  echo "scale=3; $ticks / $(getconf CLK_TCK)" | bc
}

# One timed run: sets wall, client (its CPU seconds, children included), server (the
# server's CPU seconds meanwhile) and rss_kb (its peak memory, largest process).
measure() { # command...
  local before start end status=0 user sys
  before=$(server_cpu)
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$bench_scratch/time" "$@" >/dev/null || status=$?
  end=$(date +%s%N)
  # sshd counts a session's CPU once it has reaped it, just after the client is done.
  sleep 0.5
  wall=$(echo "scale=4; ($end - $start) / 1000000000" | bc)
  read -r user sys rss_kb < <(tail -n 1 "$bench_scratch/time")
  client=$(echo "$user + $sys" | bc)
  server=$(echo "$(server_cpu) - $before" | bc)
  if [ "$status" != 0 ]; then echo "  ($1 exited with status $status)" >&2; fi
}

row() { # title
  printf '%-34s %8.3f s %11.2f s %11.2f s\n' "$1" "$wall" "$client" "$server"
}

echo "== $servers servers on 127.0.0.1-127.0.0.$servers port $bench_port, the last $silent silent;" \
  "'$command_line' prints $(sh -c "$command_line" | wc -l) lines here; connect limit 5 s"
bench_machine

# The untimed runs, each checked for what it got.
"${all[@]}" >"$bench_scratch/all.json" || true
python3 - "$bench_scratch/all.json" "$servers" <<'PY'
import json, sys
try:
    rows = json.load(open(sys.argv[1]))
except ValueError:
    rows = []
print(f"untimed runs: tabulo-run --all: {len({r.get('server') for r in rows})} of {sys.argv[2]} servers,"
      f" {len(rows)} rows", end="")
PY
"${one[@]}" >/dev/null || true
ssh_ok=0
for i in $(seq 1 "$live"); do
  if ssh "${ssh_options[@]}" -p "$bench_port" "$bench_user@127.0.0.$i" "$command_line" >/dev/null; then
    ssh_ok=$((ssh_ok + 1))
  fi
done
pssh_ok=$("${parallel[@]}" 2>/dev/null | grep -c '\[SUCCESS\]' || true)
# dshbak prints a rule above and below the nodes of each distinct output.
clush_rules=$("${clush[@]}" 2>/dev/null | grep -c '^-------' || true)
clush_ok=$((clush_rules / 2))
echo "; ssh: $ssh_ok of the $live live ones; parallel-ssh: $pssh_ok; clush: $clush_ok output groups"
"$tool" --all --group "$command_line" 2>/dev/null | python3 -c '
import json, sys
rows = json.load(sys.stdin)
print(f"tabulo-run --all --group: {len(rows)} rows")' || true

echo
printf '%-34s %10s %13s %13s\n' "" "wall" "client CPU" "server CPU"
measure "${all[@]}"
row "(a) tabulo-run --all"
all_wall=$wall all_rss=$rss_kb
all_floor=$(echo "scale=4; ($client + $server) / $(nproc)" | bc)
measure "${one[@]}"
row "(b) tabulo-run --server s001"
one_wall=$wall one_rss=$rss_kb
if [ "$with_sequential" = 1 ]; then
  measure "${sequential[@]}"
  row "(c) ssh, one after the other"
  sequential_wall=$wall
fi
measure "${parallel[@]}"
row "(d) parallel-ssh -i -p 64"
parallel_wall=$wall
measure "${clush[@]}"
row "(e) clush -b -f 64"
clush_wall=$wall

echo
echo "all / one:            $(bench_ratio "$all_wall" "$one_wall")"
if [ "$with_sequential" = 1 ]; then
  echo "all / sequential ssh: $(bench_ratio "$all_wall" "$sequential_wall")"
fi
echo "all / parallel-ssh:   $(bench_ratio "$all_wall" "$parallel_wall")"
echo "all / clush:          $(bench_ratio "$all_wall" "$clush_wall")"
# Client and server on these cores: no client can finish before their CPU time is spent.
printf '(a) needs at least %.2f s here (its client and server CPU over %d cores): all / that %s\n' \
  "$all_floor" "$(nproc)" "$(bench_ratio "$all_wall" "$all_floor")"
printf 'tabulo-run peak RSS: --all %.1f MB, --server s001 %.1f MB\n' \
  "$(echo "scale=2; $all_rss / 1024" | bc)" "$(echo "scale=2; $one_rss / 1024" | bc)"

echo
echo "== The window (offscreen): '$command_line' on $servers servers, then on one"
QT_QPA_PLATFORM=offscreen "$window_bench" "$servers" "$command_line" || true
QT_QPA_PLATFORM=offscreen "$window_bench" 1 "$command_line" || true
