#!/usr/bin/env bash
# Benchmark, not a test: prints figures and never judges them.
#
# Starts a private OpenSSH server on 127.0.0.1 that accepts one ed25519 key (the way the
# SSH tests start theirs: a throw-away account in copies of /etc/passwd and /etc/shadow
# mounted in a private mount namespace), stores a key record for it, and times one run of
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

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "${TABULO_PRIVATE_KEYRING:-}" != 1 ]; then
  exec "$ROOT/scripts/with-keyring.sh" "$0" "$@"
fi

tool=${1:-}
if [ -z "$tool" ]; then
  for candidate in "$ROOT/build/release/tools/tabulo-run" "$ROOT/build/debug/tools/tabulo-run"; do
    if [ -x "$candidate" ]; then tool=$candidate; break; fi
  done
fi
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
  echo "bench-ssh: no tabulo-run; build it first or name it" >&2
  exit 2
fi
if [ "$(id -u)" != 0 ]; then
  echo "bench-ssh: starting sshd with a private account needs root" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tabulo-bench-ssh.XXXXXX")
sshd_pid=""
cleanup() {
  if [ -n "$sshd_pid" ] && kill -0 "$sshd_pid" 2>/dev/null; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

user=tabulo-ssh-bench
uid=61000
while getent passwd "$uid" >/dev/null; do uid=$((uid + 1)); done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# sshd reads the authorized keys as the account, which owns nothing here.
chmod 755 "$scratch"
mkdir -m 755 "$scratch/keys"
ssh-keygen -q -t ed25519 -N '' -C '' -f "$scratch/host_key"
ssh-keygen -q -t ed25519 -N '' -C '' -f "$scratch/id_ed25519"
install -m 644 "$scratch/id_ed25519.pub" "$scratch/keys/authorized_keys"

cp /etc/passwd "$scratch/passwd"
cp /etc/shadow "$scratch/shadow"
chmod 600 "$scratch/shadow"
echo "$user:x:$uid:65534:Tabulo SSH benchmark:/:/bin/sh" >>"$scratch/passwd"
# A password nobody knows: the account must not look locked, and only the key is accepted.
echo "$user:$(openssl passwd -6 "$(openssl rand -hex 16)"):19000:0:99999:7:::" >>"$scratch/shadow"

cat >"$scratch/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $scratch/host_key
PidFile none
AuthorizedKeysFile $scratch/keys/authorized_keys
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin no
EOF

# shellcheck disable=SC2016 # expanded by the inner shell
unshare --mount --propagation private /bin/sh -c 'set -e
mount --bind "$1" /etc/passwd
mount --bind "$2" /etc/shadow
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -m 755 /run/sshd
shift 2
exec "$@"' sh "$scratch/passwd" "$scratch/shadow" \
  /usr/sbin/sshd -D -f "$scratch/sshd_config" -E "$scratch/sshd.log" &
sshd_pid=$!
for _ in $(seq 1 150); do
  if grep -q "Server listening on" "$scratch/sshd.log" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! grep -q "Server listening on" "$scratch/sshd.log" 2>/dev/null; then
  echo "bench-ssh: sshd did not start" >&2
  cat "$scratch/sshd.log" >&2 || true
  exit 1
fi

# Both clients know the host key beforehand: neither pays for recording it.
host_line="[127.0.0.1]:$port $(cut -d' ' -f1,2 "$scratch/host_key.pub")"
mkdir -p "$HOME/.tabulo_history"
echo "$host_line" >"$HOME/.tabulo_history/known_hosts"
echo "$host_line" >"$scratch/ssh_known_hosts"
printf '[{"name":"bench","host":"127.0.0.1","username":"%s","port":%s,"auth":"key","identityFile":"%s"}]' \
  "$user" "$port" "$scratch/id_ed25519" >"$HOME/.tabulo_history/ssh_config.json"

ssh_cmd=(ssh -F /dev/null -i "$scratch/id_ed25519" -o BatchMode=yes -o IdentitiesOnly=yes
  -o UserKnownHostsFile="$scratch/ssh_known_hosts" -o StrictHostKeyChecking=yes -p "$port" "$user@127.0.0.1")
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
  printf '%-18s tabulo-run %7.3f s   ssh %7.3f s   ratio %5.2f   (CPU %6.3f s / %6.3f s, ratio %5.2f)\n' \
    "$title" "$ours" "$theirs" "$(echo "scale=4; $ours / $theirs" | bc)" \
    "$ours_cpu" "$theirs_cpu" "$(echo "scale=4; $ours_cpu / $theirs_cpu" | bc)"
}

echo "tabulo-run: $tool"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs (a busy machine stretches the wall times)"
compare "true (latency)" "true"
compare "100 MB of output" "head -c 100000000 /dev/zero | tr '\\0' x"
