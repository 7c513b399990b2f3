#!/usr/bin/env bash
# with-keyring.sh PROGRAM [ARGS...]
#
# Runs PROGRAM against a real, private desktop keyring and exits with its exit code:
# a private D-Bus session bus that can start no services (so no prompt window can ever
# appear), an unlocked gnome-keyring-daemon offering org.freedesktop.secrets on it, and
# HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in a temporary folder that is removed afterwards.
# The user's own keyring, home and session bus are never touched.
set -euo pipefail

if [ "${1:-}" != "--inside-private-bus" ]; then
  if [ $# -eq 0 ]; then
    echo "usage: $0 PROGRAM [ARGS...]" >&2
    exit 2
  fi
  for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "with-keyring: '$tool' is missing; run scripts/install-deps.sh" >&2
      exit 1
    fi
  done

  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tabulo-keyring.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 700 "$scratch/bus" "$scratch/home" "$scratch/data" "$scratch/runtime"

  # A session bus with neither <servicedir> nor <standard_session_servicedirs/>: nothing can
  # be activated, so a prompter or a second keyring can never be started behind our back.
  cat >"$scratch/bus.conf" <<EOF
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
EOF

  rc=0
  TABULO_KEYRING_SCRATCH="$scratch" \
    dbus-run-session --config-file="$scratch/bus.conf" -- "$0" --inside-private-bus "$@" || rc=$?
  exit "$rc"
fi

# Inside the private bus.
shift
scratch="$TABULO_KEYRING_SCRATCH"
unset TABULO_KEYRING_SCRATCH
# Tests that write secrets refuse to run without this, so they never touch a real keyring.
export TABULO_PRIVATE_KEYRING=1
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
# QtKeychain picks its backend by desktop; an unnamed desktop makes it use libsecret.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_KEYRING_CONTROL

# The password is only for this throw-away keyring; it goes in on standard input.
printf '%s' "tabulo-test-keyring" |
  gnome-keyring-daemon --foreground --unlock --components=secrets \
    --control-directory="$XDG_RUNTIME_DIR/keyring" >"$scratch/daemon.log" 2>&1 &
daemon=$!

stop_daemon() {
  if kill -0 "$daemon" 2>/dev/null; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
}
trap stop_daemon EXIT

has_secrets() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

for _ in $(seq 1 100); do
  if has_secrets; then break; fi
  if ! kill -0 "$daemon" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! has_secrets; then
  echo "with-keyring: gnome-keyring-daemon did not offer org.freedesktop.secrets" >&2
  cat "$scratch/daemon.log" >&2 || true
  exit 1
fi

rc=0
"$@" || rc=$?
exit "$rc"
