#!/usr/bin/env bash
# Builds the tool and starts it. Without arguments it runs on the virtual detector
# (--demo); pass --port /dev/ttyUSB0 (or nothing but a cradle) to use a real one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build >&2
if [ $# -eq 0 ]; then set -- --demo; fi
exec build/src/app/kestra "$@"
