#!/usr/bin/env bash
# Captures real outputs of everyday commands on this machine as parser fixtures, so that the
# tests read what the tools really print, not what we think they print.
#
# Usage: scripts/capture-fixtures.sh [TABULO_TABLE]
#   Writes tests/fixtures/NAME.cmd (the command line the grid would be given) and NAME.out
#   (the command's standard output; long listings keep their first lines only). Given the
#   path of a built tabulo-table, also writes NAME.json, the rows the test then expects:
#   read them before committing — every value under its own title.
#
# For socket lists with something in them it starts a few loopback-only listeners (a TCP
# server with one open connection, a UDP socket) for the time of the capture.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT="$ROOT/tests/fixtures"
TOOL=${1:-}
mkdir -p "$OUT"

work=$(mktemp -d)
listener=""
cleanup() {
  if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Loopback sockets: a listener, a connection to it held open, and a bound UDP socket.
python3 - "$work/ready" <<'PY' &
import socket, sys, time
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 18631)); srv.listen()
cli = socket.create_connection(("127.0.0.1", 18631)); peer, _ = srv.accept()
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); udp.bind(("127.0.0.1", 18632))
open(sys.argv[1], "w").close()
time.sleep(120)
PY
listener=$!
for _ in $(seq 50); do [ -f "$work/ready" ] && break; sleep 0.1; done

# A folder with names that are easy to get wrong: blanks, two blanks, Unicode, a link.
dir="$work/odd names"
mkdir -p "$dir/sub dir"
touch "$dir/plain.txt" "$dir/two  blanks.txt" "$dir/one blank.txt" "$dir/café ünï.txt" "$dir/日本語"
ln -s "one blank.txt" "$dir/link to file"
touch -d "2026-12-01 10:00" "$dir"/* "$dir/sub dir"
touch -h -d "2026-12-01 10:00" "$dir/link to file"
touch -d "2024-07-13 09:30" "$dir/plain.txt"

# Sockets in TIME-WAIT come and go by the hundred on a busy machine; they add nothing that
# the other rows do not show, so they are left out to keep the fixtures small. So are the
# lines about the supervisor of the virtual machine these are captured on (its process and
# its mounts), which no Debian system has.
capture() { # NAME LINES COMMAND-LINE: the first LINES lines of the output
  local name=$1 lines=$2 cmd=$3
  printf '%s\n' "$cmd" >"$OUT/$name.cmd"
  (cd "$dir" && LC_ALL=C.UTF-8 bash -c "$cmd" 2>/dev/null | grep -v -E 'TIME.WAIT|process_api|sandboxing' | head -n "$lines") \
    >"$OUT/$name.out" || true
  if [ -n "$TOOL" ]; then
    "$TOOL" "$cmd" <"$OUT/$name.out" >"$OUT/$name.json"
  fi
}

capture ss_tan 60 'ss -tan'
capture ss_antup 60 'ss -antup'
capture ss_a 40 'ss -a'
capture ss_l 40 'ss -l'
capture ss_lntu 60 'ss -lntu'
capture netstat_tan 60 'netstat -tan'
capture netstat_antup 60 'netstat -antup'
capture netstat_a 40 'netstat -a'
capture netstat_l 40 'netstat -l'
capture netstat_p 40 'netstat -p'
capture netstat_r 60 'netstat -r'
capture netstat_i 60 'netstat -i'
capture ps_aux 25 'ps aux'
capture ps_ef 25 'ps -ef'
capture ps_o 25 'ps -o pid,ppid,stat,etime,args'
capture df_h 60 'df -h'
capture df_i 60 'df -i'
capture free_h 60 'free -h'
capture ip_a 60 'ip a'
capture ip_br_a 60 'ip -br a'
capture lscpu 60 'lscpu'
capture dpkg_l 30 'dpkg -l'
capture systemctl 40 'systemctl list-units'
capture vmstat 60 'vmstat'
capture vmstat_t 60 'vmstat -t'
capture ls_l 60 'ls -l'
capture lsblk 60 'lsblk'
capture mount 60 'mount'
capture who_a 60 'who -a'
capture uptime 60 'uptime'
# Commands without a parser of their own: tables in columns, tables after banners, records
# without titles, one-line outputs, key/value lists and outputs in sections.
capture route_n 60 'route -n'
capture arp_n 60 'arp -n'
capture lsof_n 40 'lsof -n'
capture w 60 'w'
capture last 60 'last'
capture findmnt 60 'findmnt'
capture lsmod 60 'lsmod'
capture iostat 60 'iostat'
capture iostat_x 60 'iostat -x'
capture mpstat 60 'mpstat'
capture pidstat 30 'pidstat'
capture top_b 30 'top -b -n1'
capture du_sh 60 'du -sh /var/*'
capture uname_a 60 'uname -a'
capture id 60 'id'
capture hostname_I 60 'hostname -I'
capture passwd 60 'cat /etc/passwd'
capture group 80 'cat /etc/group'
capture sysctl 40 'sysctl -a'
capture vmstat_d 60 'vmstat -d'
capture vmstat_s 60 'vmstat -s'
capture netstat_tulpn 60 'netstat -tulpn'
capture timedatectl 60 'timedatectl'
capture blkid 60 'blkid'
capture ntpq 60 'ntpq -p'
# Records of a fixed form: arp's neighbours and a system crontab (its user field, variables
# and comments among the schedules).
capture arp_a 40 'arp -a'
capture cron_d_sysstat 40 'cat /etc/cron.d/sysstat'
capture ufw 60 'ufw status'
# iptables in a network namespace of its own, with a few rules on the loopback interface, so
# that the chains have rows without touching this machine's firewall.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v iptables >/dev/null; then
  capture iptables_L 60 'unshare --net sh -c "iptables -A INPUT -i lo -p tcp --dport 18631 -j ACCEPT; iptables -A INPUT -p udp --dport 18632 -j DROP; iptables -N LOGDROP; iptables -A LOGDROP -j DROP; iptables -A OUTPUT -o lo -j ACCEPT; iptables -L -n -v"'
  printf '%s\n' 'iptables -L -n -v' >"$OUT/iptables_L.cmd"
  if [ -n "$TOOL" ]; then "$TOOL" 'iptables -L -n -v' <"$OUT/iptables_L.out" >"$OUT/iptables_L.json"; fi
fi
# Of these, outputs that came back empty (no such tool, no utmp, no block devices or no
# clock service here) say nothing.
for name in last lsmod timedatectl blkid ntpq ufw arp_a cron_d_sysstat; do
  if [ ! -s "$OUT/$name.out" ]; then rm -f "$OUT/$name.out" "$OUT/$name.cmd" "$OUT/$name.json"; fi
done
echo "capture-fixtures.sh: $(ls "$OUT"/*.out | wc -l) outputs in $OUT"
