#!/usr/bin/env bash
# Builds the Debian package (kestra_<version>_<arch>.deb) in build-pkg/: a release build
# installed under /usr, without tests and benchmarks.
# Usage: scripts/package.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-pkg}
scripts/setup.sh "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DSGD_BUILD_TESTS=OFF -DSGD_BUILD_BENCH=OFF
(cd "$BUILD" && rm -f kestra_*.deb && cpack -G DEB >/dev/null)
ls "$BUILD"/kestra_*.deb
