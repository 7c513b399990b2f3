#!/usr/bin/env bash
# Benchmark, not a test: prints figures and never judges them.
#
# Starts a private OpenSSH server on 127.0.0.1 that accepts one ed25519 key (see
# bench-sshd-lib.sh), stores a key record for it, and times one run of
#   tabulo-run --server bench true
#   ssh -i KEY -o BatchMode=yes -p PORT user@127.0.0.1 true
# and then the same two with 100 MB of remote output. Each pair is preceded by one untimed
# run of each, so that neither pays for cold caches; the ratio is from the one timed run.
# Beside the wall times it prints the CPU time each client used (user and system), which a
# machine shared with other work disturbs less than the wall time.
#
# Usage: scripts/bench-ssh.sh [TABULO_RUN]   (default build/release/tools/tabulo-run, else
#        build/debug/tools/tabulo-run). Needs root; runs inside a private keyring.
set -euo pipefail

bench_name=bench-ssh
# shellcheck source=scripts/bench-sshd-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench-sshd-lib.sh"
bench_enter_keyring "$@"
tool=$(bench_find_tool tools/tabulo-run "${1:-}")

bench_sshd_prepare tabulo-ssh-bench
bench_sshd_start 127.0.0.1

# Both clients know the host key beforehand: neither pays for recording it.
mkdir -p "$HOME/.tabulo_history"
bench_host_key_line 127.0.0.1 >"$HOME/.tabulo_history/known_hosts"
bench_host_key_line 127.0.0.1 >"$bench_scratch/ssh_known_hosts"
printf '[{"name":"bench","host":"127.0.0.1","username":"%s","port":%s,"auth":"key","identityFile":"%s"}]' \
  "$bench_user" "$bench_port" "$bench_key" >"$HOME/.tabulo_history/ssh_config.json"

ssh_cmd=(ssh -F /dev/null -i "$bench_key" -o BatchMode=yes -o IdentitiesOnly=yes
  -o UserKnownHostsFile="$bench_scratch/ssh_known_hosts" -o StrictHostKeyChecking=yes -p "$bench_port"
  "$bench_user@127.0.0.1")
unset SSH_AUTH_SOCK

times_of() { # command... → "wall cpu" seconds of one run (CPU: user and system time of the
  # client and its children), output discarded
  local TIMEFORMAT="%R %U %S" report wall user system
  report=$({ time "$@" >/dev/null 2>/dev/null; } 2>&1)
  read -r wall user system <<<"$report"
  echo "$wall $(echo "$user + $system" | bc)"
}

compare() { # title remote-command
  local title=$1 remote=$2 ours theirs ours_cpu theirs_cpu
  "$tool" --server bench --raw "$remote" >/dev/null
  "${ssh_cmd[@]}" "$remote" >/dev/null
  read -r ours ours_cpu <<<"$(times_of "$tool" --server bench --raw "$remote")"
  read -r theirs theirs_cpu <<<"$(times_of "${ssh_cmd[@]}" "$remote")"
  printf '%-18s tabulo-run %7.3f s   ssh %7.3f s   ratio %5s   (CPU %6.3f s / %6.3f s, ratio %5s)\n' \
    "$title" "$ours" "$theirs" "$(bench_ratio "$ours" "$theirs")" \
    "$ours_cpu" "$theirs_cpu" "$(bench_ratio "$ours_cpu" "$theirs_cpu")"
}

echo "tabulo-run: $tool"
bench_machine
compare "true (latency)" "true"
compare "100 MB of output" "head -c 100000000 /dev/zero | tr '\\0' x"
