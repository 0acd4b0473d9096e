#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the local stand-in service need.
# Safe to run again; used by the README, CI and newcomers alike.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  nlohmann-json3-dev libsqlite3-dev sqlite3 libssl-dev
  libgtest-dev libgmock-dev
  libsecret-1-dev libsecret-tools libcurl4-openssl-dev libidn2-dev
  gnome-keyring dbus
  clang-16 libclang-rt-16-dev
  curl time python3
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth xdotool x11-utils xcompmgr openbox webkit2gtk-driver fonts-dejavu-core
  dpkg-dev desktop-file-utils appstream
  lintian man-db groff-base python3-debian
  python3-dbusmock libglib2.0-bin
  xsettingsd at-spi2-core python3-pyatspi
  libx11-dev libxext-dev python3-gi gir1.2-gtk-3.0
  chromium
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Others may run apt at the same time: wait for the lock instead of failing.
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# Node packages of the tests (the MCP SDK server) come from the committed lock file.
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$here/tools/package-lock.json" ]; then
  (cd "$here/tools" && npm ci --no-audit --no-fund --loglevel=error)
fi
# The front end's build and test tools (Vite, Svelte, Vitest, playwright-core without a browser download).
(cd "$here/frontend" && npm ci --no-audit --no-fund --loglevel=error)
