#!/usr/bin/env bash
# with-private-bus.sh PROGRAM [ARGS...]
#
# Runs PROGRAM on a private D-Bus session bus and exits with its exit code. The bus can
# start no services, so nothing is ever activated behind the program's back, and the user's
# own session bus (with a real desktop portal on it) is never seen or touched.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM [ARGS...]" >&2
  exit 2
fi
if ! command -v dbus-run-session >/dev/null 2>&1; then
  echo "with-private-bus: 'dbus-run-session' is missing; run scripts/install-deps.sh" >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tabulo-bus.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/bus"

# No <servicedir> and no <standard_session_servicedirs/>: nothing can be activated.
cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

rc=0
TABULO_PRIVATE_BUS=1 dbus-run-session --config-file="$scratch/bus.conf" -- "$@" || rc=$?
exit "$rc"
