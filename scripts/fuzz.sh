#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz and runs each for SECONDS
# (default 60), one after the other. Inputs that crash, leak, run out of memory or time out
# are copied to tests/data/fuzz/<target>/, where the normal test run replays them; fix the
# fault and commit the input as a regression case. The corpus the fuzzer grows stays in
# build-fuzz/corpus/<target>; the committed files of tests/data/fuzz/<target>/ seed it.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   targets: transfer settings language
#                                                         eventlog memoryfile
# Exit status: 0 when no target found anything, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

ALL=(transfer settings language eventlog memoryfile)
SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=("${ALL[@]}")
for t in "${TARGETS[@]}"; do
  [[ " ${ALL[*]} " == *" $t "* ]] || { echo "unknown target: $t (${ALL[*]})" >&2; exit 2; }
done

SGD_SETUP_FUZZ=1 SGD_SETUP_NO_BUILD=1 scripts/setup.sh
BUILD=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSGD_FUZZ=ON -DSGD_BUILD_TESTS=OFF -DSGD_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target "${TARGETS[@]/#/fuzz_}"

# Scratch files of the readers in memory when there is a tmpfs for them.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
# A smaller quarantine than the default 256 MiB: a fuzzer frees a lot, and the held-back
# memory would grow towards -rss_limit_mb in a long run.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
export TZ=UTC QT_QPA_PLATFORM=offscreen

found=0
for t in "${TARGETS[@]}"; do
  cases=tests/data/fuzz/$t
  corpus=$BUILD/corpus/$t
  artifacts=$BUILD/artifacts/$t
  log=$BUILD/fuzz-$t.log
  mkdir -p "$cases" "$corpus" "$artifacts"
  echo "== $t: ${SECONDS_EACH} s (log $log)"
  set +e
  "$BUILD/fuzz/fuzz_$t" "$corpus" "$cases" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -rss_limit_mb=2048 -max_len=4096 -artifact_prefix="$artifacts/" -print_final_stats=1 \
    >"$log" 2>&1
  rc=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  kept=()
  for a in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
    [ -e "$a" ] || continue
    cp "$a" "$cases/" && kept+=("$cases/$(basename "$a")")
    rm -f "$a"
  done
  if [ $rc -eq 0 ] && [ ${#kept[@]} -eq 0 ]; then
    echo "   $t: ${execs:-?} runs, nothing found"
  else
    found=1
    echo "   $t: ${execs:-?} runs, FOUND (exit $rc): ${kept[*]:-see $log}"
    grep -m3 -E 'ERROR: |runtime error|broken promise' "$log" | sed 's/^/   /' || true
  fi
done
exit $found
