#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer; between them the Debian package is built, checked and installed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Many tests run the link against the virtual detector in real time. On a virtual machine
# that now and then holds a processor up for a tenth of a second or more, such a test can
# lose a reply limit through no fault of the code. A test that fails is therefore run once
# more; its first failure stays in the output above the second run, and a test that fails
# twice fails the run.
ctest_all() { ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2; }

scripts/setup.sh build
(cd build && ctest_all)

# The Debian package: builds (a third, release build), lints, installs and runs it.
scripts/package-check.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
scripts/setup.sh build-asan -DSGD_SANITIZE=ON -DSGD_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ctest_all)
