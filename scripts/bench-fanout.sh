#!/usr/bin/env bash
# Benchmark, not a test: prints figures and never judges them.
#
# One command line on many servers at once. A private OpenSSH server (bench-sshd-lib.sh)
# listens on 127.0.0.1 … 127.0.0.N (N = 50 by default; one ListenAddress each, one port, one
# host key; sshd takes at most 16 addresses, so 50 take four sshd processes of the same
# configuration), with MaxStartups raised so that connections being set up at once are all
# let in (each connection opens one session, so the default MaxSessions is plenty); a
# private HOME holds N key records s01 … sNN. After one untimed run of each, one timed run of
#   (a) tabulo-run --all 'ps aux'                  the N servers, one merged table
#   (b) tabulo-run --server s01 'ps aux'           one server
#   (c) ssh -i KEY … user@127.0.0.K 'ps aux'       OpenSSH, one server after the other
#   (d) parallel-ssh -i -p N … 'ps aux'            OpenSSH, N at once, each output as it is
# prints each one's wall time, the CPU time of the client and of the server (sshd and its
# sessions: the key exchanges, the logins and the ps runs), tabulo-run's peak memory, and
# the ratios all/one, all/sequential ssh and all/parallel-ssh. Then the real window
# (bench_group_window, offscreen) runs the same command on the N servers and on one, and
# prints its peak memory with the merged rows on screen.
#
# Client and server share this machine's cores, so a run on N servers has N times the
# server's work of a run on one whoever the client is: read all/one beside the server CPU.
#
# Usage: scripts/bench-fanout.sh [--servers N] [--no-build]
#   --servers N   how many addresses and records (1 to 99, default 50)
#   --no-build    use build/release as it is (default: build tabulo-run and bench_group_window)
# Needs root and parallel-ssh (Debian's pssh, see install-deps.sh); runs inside a private keyring.
set -euo pipefail

bench_name=bench-fanout
# shellcheck source=scripts/bench-sshd-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench-sshd-lib.sh"

servers=50
build_first=1
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --servers) servers=${2:?--servers needs a number}; shift 2 ;;
    --no-build) build_first=0; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "$bench_name: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
if ! [[ "$servers" =~ ^[0-9]+$ ]] || [ "$servers" -lt 1 ] || [ "$servers" -gt 99 ]; then
  echo "$bench_name: --servers takes 1 to 99" >&2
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
for i in $(seq 1 "$servers"); do addresses+=("127.0.0.$i"); done
bench_sshd_extra="MaxStartups 200:30:400"
bench_sshd_start "${addresses[@]}"

# The records, and the same hosts for OpenSSH: its known hosts are recorded by the untimed
# runs (accept-new), as tabulo-run records its own on first use.
mkdir -p "$HOME/.tabulo_history"
records=""
: >"$bench_scratch/pssh_hosts"
: >"$bench_scratch/ssh_loop.sh"
ssh_options=(-F /dev/null -i "$bench_key" -o BatchMode=yes -o IdentitiesOnly=yes -o LogLevel=ERROR
  -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile="$bench_scratch/ssh_known_hosts")
for i in $(seq 1 "$servers"); do
  records+=$(printf '%s{"name":"s%02d","host":"127.0.0.%d","username":"%s","port":%s,"auth":"key","identityFile":"%s"}' \
    "${records:+,}" "$i" "$i" "$bench_user" "$bench_port" "$bench_key")
  echo "$bench_user@127.0.0.$i:$bench_port" >>"$bench_scratch/pssh_hosts"
  echo "ssh ${ssh_options[*]} -p $bench_port $bench_user@127.0.0.$i 'ps aux'" >>"$bench_scratch/ssh_loop.sh"
done
echo "[$records]" >"$HOME/.tabulo_history/ssh_config.json"
unset SSH_AUTH_SOCK

all=("$tool" --all 'ps aux')
one=("$tool" --server s01 'ps aux')
sequential=(sh "$bench_scratch/ssh_loop.sh")
parallel=("$pssh_tool" -i -h "$bench_scratch/pssh_hosts" -p "$servers" -t 60 -x "${ssh_options[*]}" 'ps aux')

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

echo "== $servers servers on 127.0.0.1-127.0.0.$servers port $bench_port; 'ps aux' prints" \
  "$(ps aux | wc -l) lines here"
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
for i in $(seq 1 "$servers"); do
  if ssh "${ssh_options[@]}" -p "$bench_port" "$bench_user@127.0.0.$i" 'ps aux' >/dev/null; then
    ssh_ok=$((ssh_ok + 1))
  fi
done
pssh_ok=$("${parallel[@]}" 2>/dev/null | grep -c '\[SUCCESS\]' || true)
echo "; ssh: $ssh_ok; parallel-ssh: $pssh_ok"

echo
printf '%-34s %10s %13s %13s\n' "" "wall" "client CPU" "server CPU"
measure "${all[@]}"
row "(a) tabulo-run --all"
all_wall=$wall all_rss=$rss_kb
all_floor=$(echo "scale=4; ($client + $server) / $(nproc)" | bc)
measure "${one[@]}"
row "(b) tabulo-run --server s01"
one_wall=$wall one_rss=$rss_kb
measure "${sequential[@]}"
row "(c) ssh, one after the other"
sequential_wall=$wall
measure "${parallel[@]}"
row "(d) parallel-ssh -i -p $servers"
parallel_wall=$wall

echo
echo "all / one:            $(bench_ratio "$all_wall" "$one_wall")"
echo "all / sequential ssh: $(bench_ratio "$all_wall" "$sequential_wall")"
echo "all / parallel-ssh:   $(bench_ratio "$all_wall" "$parallel_wall")"
# Client and server on these cores: no client can finish before their CPU time is spent.
printf '(a) needs at least %.2f s here (its client and server CPU over %d cores): all / that %s\n' \
  "$all_floor" "$(nproc)" "$(bench_ratio "$all_wall" "$all_floor")"
printf 'tabulo-run peak RSS: --all %.1f MB, --server s01 %.1f MB\n' \
  "$(echo "scale=2; $all_rss / 1024" | bc)" "$(echo "scale=2; $one_rss / 1024" | bc)"

echo
echo "== The window (offscreen): 'ps aux' on $servers servers, then on one"
QT_QPA_PLATFORM=offscreen "$window_bench" "$servers" || true
QT_QPA_PLATFORM=offscreen "$window_bench" 1 || true
