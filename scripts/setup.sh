#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine, then configures and builds.
# Usage: scripts/setup.sh [build-dir] [extra cmake args...]
# SGD_SETUP_FUZZ=1 adds what scripts/fuzz.sh needs (clang and its libFuzzer runtime);
# SGD_SETUP_NO_BUILD=1 installs and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(build-essential cmake ninja-build pkg-config
          qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl1-mesa-dev libsimpleini-dev
          libgtest-dev libgmock-dev clang-format
          qt6-base-private-dev qt6-translations-l10n
          fonts-liberation fonts-nanum fontconfig poppler-utils
          lintian dpkg-dev file strace
          libqt6sql6-sqlite libqt6sql6-psql postgresql openssl)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
[ "${SGD_SETUP_FUZZ:-0}" = 1 ] && PACKAGES+=("${FUZZ_PACKAGES[@]}")
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi

[ "${SGD_SETUP_NO_BUILD:-0}" = 1 ] && exit 0

BUILD=${1:-build}
shift || true
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
