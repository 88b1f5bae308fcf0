#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the app need; does nothing when all are present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang lld ccache pkg-config
  libeigen3-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-multimedia-dev qt6-translations-l10n libgl-dev libasound2-dev libsqlite3-dev libsndfile1-dev zlib1g-dev libssl-dev
  xvfb xauth fonts-noto-color-emoji
  sox libsox-fmt-all flac vorbis-tools lame id3v2 python3
  at-spi2-core dbus dbus-daemon python3-gi gir1.2-glib-2.0 xdotool libx11-6
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
