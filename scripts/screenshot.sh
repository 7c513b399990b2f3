#!/usr/bin/env bash
# screenshot.sh OUT.png [light|dark] [COMMAND_LINE]
# Opens Tabulo in a private X server (Xvfb), optionally types and runs a command line, and
# saves a picture of the screen. HOME is a throw-away folder, so nothing of the user's is read.
# SCREENSHOT_WAIT (seconds, default 3) is how long to wait for the window and for the run.
# SCREENSHOT_SETUP, when set, is a shell command run with that HOME before the start, to put
# files in place, e.g. SCREENSHOT_SETUP='mkdir -p ~/.tabulo_history && mkfifo ~/.tabulo_history/history.json'.
set -euo pipefail
out=${1:?usage: screenshot.sh OUT.png [light|dark] [COMMAND_LINE]}
scheme=${2:-light}
command_line=${3:-}
cd "$(dirname "$0")/.."
app=${TABULO_APP:-build/release/src/tabulo}
[ -x "$app" ] || app=build/debug/src/tabulo
for tool in Xvfb import xdotool; do
  command -v "$tool" >/dev/null || { echo "screenshot: '$tool' is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

scratch=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x860x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app_pid $xvfb 2>/dev/null || true; rm -rf "$scratch"' EXIT
sleep 1
if [ -n "${SCREENSHOT_SETUP:-}" ]; then
  HOME="$scratch" bash -c "$SCREENSHOT_SETUP"
fi
HOME="$scratch" DISPLAY="$display" TABULO_COLOR_SCHEME="$scheme" QT_QPA_PLATFORM=xcb "$app" >/dev/null 2>&1 &
app_pid=$!
sleep "${SCREENSHOT_WAIT:-3}"
if [ -n "$command_line" ]; then
  # Without a window manager windowactivate fails: give the keyboard to the main window
  # itself (not Qt's 1x1 helper windows), or its shortcuts never fire.
  for w in $(DISPLAY="$display" xdotool search --sync --name '^Tabulo$' 2>/dev/null); do
    case "$(DISPLAY="$display" xdotool getwindowgeometry "$w" 2>/dev/null)" in
      *"Geometry: 1x1"*) ;;
      *) DISPLAY="$display" xdotool windowfocus "$w" >/dev/null 2>&1 || true ;;
    esac
  done
  DISPLAY="$display" xdotool type --delay 20 "$command_line"
  DISPLAY="$display" xdotool key Return
  sleep "${SCREENSHOT_WAIT:-3}"
fi
DISPLAY="$display" import -window root "$out"
echo "saved $out"
