#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Tabulo needs.
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev ccache
  # Qt 6 with Qt Quick and the Material style
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qttest
  qml6-module-qt-labs-qmlmodels libgl-dev libvulkan-dev
  # watch history: Qt SQL's SQLite driver; the live chart draws with Qt Quick Shapes
  libqt6sql6-sqlite qml6-module-qtquick-shapes
  # what the save dialog loads at run time: Qt's own dialog needs the folder list model; on a
  # desktop the GTK and portal platform themes give the desktop's own dialog
  qml6-module-qt-labs-folderlistmodel qml6-module-qt-labs-settings qt6-gtk-platformtheme
  qt6-xdgdesktopportal-platformtheme
  fonts-material-design-icons-iconfont fonts-dejavu-core
  # coroutines, SSH, secrets, JSON
  qcoro-qt6-dev libssh-dev qtkeychain-qt6-dev libsecret-1-0 nlohmann-json3-dev libsimdjson-dev
  # tests: real keyring, real sshd, a display, the comparison converter
  dbus dbus-bin gnome-keyring libsecret-tools openssh-server openssh-client
  xvfb xauth util-linux procps
  # the tools whose real outputs scripts/capture-fixtures.sh records
  net-tools iproute2 mount sysstat lsof iptables psmisc
  # screenshots of the real window (scripts/screenshot.sh)
  imagemagick xdotool
  # benchmarks
  libbenchmark-dev jc python3 time pssh clustershell
  # the window benchmark's terminal to compare with (scripts/bench-window.sh)
  tmux
  # a comma-decimal locale for the sort test, clang-format for the format check
  locales-all clang-format
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test dependencies are installed."
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
