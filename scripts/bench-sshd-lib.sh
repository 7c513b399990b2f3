# shellcheck shell=bash
# Sourced by the SSH benchmarks (bench-ssh.sh, bench-fanout.sh); not run on its own.
#
# A private OpenSSH server for benchmarks, started the way the SSH tests start theirs: a
# throw-away account in copies of /etc/passwd and /etc/shadow, mounted over the real ones in
# a private mount namespace, and only an ed25519 key accepted. Needs root.
#
#   bench_enter_keyring "$@"   re-runs the calling script inside a private keyring and HOME
#   bench_find_tool NAME PATH  a built program (PATH when given, else build/release, else
#                              build/debug), or exits
#   bench_sshd_prepare NAME    scratch folder, keys, account and free port: sets bench_scratch,
#                              bench_user, bench_port, bench_key (the client's private key)
#   bench_sshd_start ADDR...   starts sshd listening on ADDR... (one ListenAddress each, all on
#                              $bench_port, plus $bench_sshd_extra) and waits until it listens;
#                              sets bench_sshd_pids; stopped on exit
#   bench_host_key_line ADDR   the known_hosts line of the server's key at ADDR
#   bench_seconds CMD...       wall seconds of one run of CMD, its output discarded
#   bench_ratio A B            A / B to two decimals
#   bench_machine              one line: cores and load, which the figures depend on

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_name=${bench_name:-bench}
bench_scratch=""
bench_sshd_pids=()
# Lines added to every sshd_config, e.g. "MaxStartups 200:30:400".
bench_sshd_extra=""
# OpenSSH's sshd listens on at most 16 sockets (MAX_LISTEN_SOCKS): more addresses take more
# sshd processes, each with the same configuration, key and port.
bench_listen_max=16

bench_enter_keyring() {
  if [ "${TABULO_PRIVATE_KEYRING:-}" != 1 ]; then
    exec "$bench_root/scripts/with-keyring.sh" "$0" "$@"
  fi
}

bench_find_tool() { # NAME [PATH]
  local name=$1 tool=${2:-} candidate
  if [ -z "$tool" ]; then
    for candidate in "$bench_root/build/release/$name" "$bench_root/build/debug/$name"; do
      if [ -x "$candidate" ]; then tool=$candidate; break; fi
    done
  fi
  if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "$bench_name: no $(basename "$name"); build it first or name it" >&2
    exit 2
  fi
  echo "$tool"
}

bench_cleanup() {
  local pid
  for pid in "${bench_sshd_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  if [ -n "$bench_scratch" ]; then rm -rf "$bench_scratch"; fi
}

bench_sshd_prepare() { # ACCOUNT-NAME
  if [ "$(id -u)" != 0 ]; then
    echo "$bench_name: starting sshd with a private account needs root" >&2
    exit 2
  fi
  bench_user=$1
  bench_scratch=$(mktemp -d "${TMPDIR:-/tmp}/tabulo-$bench_name.XXXXXX")
  trap bench_cleanup EXIT
  local uid=61000
  while getent passwd "$uid" >/dev/null; do uid=$((uid + 1)); done
  bench_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

  # sshd reads the authorized keys as the account, which owns nothing here.
  chmod 755 "$bench_scratch"
  mkdir -m 755 "$bench_scratch/keys"
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$bench_scratch/host_key"
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$bench_scratch/id_ed25519"
  install -m 644 "$bench_scratch/id_ed25519.pub" "$bench_scratch/keys/authorized_keys"
  # shellcheck disable=SC2034 # read by the scripts that source this one
  bench_key=$bench_scratch/id_ed25519

  cp /etc/passwd "$bench_scratch/passwd"
  cp /etc/shadow "$bench_scratch/shadow"
  chmod 600 "$bench_scratch/shadow"
  echo "$bench_user:x:$uid:65534:Tabulo SSH benchmark:/:/bin/sh" >>"$bench_scratch/passwd"
  # A password nobody knows: the account must not look locked, and only the key is accepted.
  echo "$bench_user:$(openssl passwd -6 "$(openssl rand -hex 16)"):19000:0:99999:7:::" >>"$bench_scratch/shadow"
}

bench_sshd_start() { # ADDRESS...
  local first=0 count=$# instance=0 config listening address _
  local addresses=("$@")
  while [ "$first" -lt "$count" ]; do
    config=$bench_scratch/sshd_config.$instance
    {
      echo "Port $bench_port"
      for address in "${addresses[@]:first:bench_listen_max}"; do echo "ListenAddress $address"; done
      cat <<EOF
HostKey $bench_scratch/host_key
PidFile none
AuthorizedKeysFile $bench_scratch/keys/authorized_keys
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin no
EOF
      if [ -n "$bench_sshd_extra" ]; then echo "$bench_sshd_extra"; fi
    } >"$config"
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private /bin/sh -c 'set -e
mount --bind "$1" /etc/passwd
mount --bind "$2" /etc/shadow
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -m 755 /run/sshd
shift 2
exec "$@"' sh "$bench_scratch/passwd" "$bench_scratch/shadow" \
      /usr/sbin/sshd -D -f "$config" -E "$bench_scratch/sshd.$instance.log" &
    bench_sshd_pids+=("$!")
    first=$((first + bench_listen_max))
    instance=$((instance + 1))
  done

  # Each sshd logs one "Server listening on" line per address.
  for _ in $(seq 1 150); do
    listening=$(cat "$bench_scratch"/sshd.*.log 2>/dev/null | grep -c "Server listening on" || true)
    if [ "${listening:-0}" -ge "$count" ]; then return 0; fi
    sleep 0.1
  done
  echo "$bench_name: sshd did not start" >&2
  cat "$bench_scratch"/sshd.*.log >&2 || true
  exit 1
}

bench_host_key_line() { # ADDRESS
  echo "[$1]:$bench_port $(cut -d' ' -f1,2 "$bench_scratch/host_key.pub")"
}

bench_seconds() { # command... → wall seconds of one run, output discarded
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
}

bench_ratio() { # A B → A / B
  printf '%.2f' "$(echo "scale=4; $1 / $2" | bc)"
}

bench_machine() {
  echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
