#!/usr/bin/env bash
# Builds everything and runs the whole test suite, then builds the thread
# suites with ThreadSanitizer in build-tsan and runs them there, then builds
# the fuzz targets (build-fuzz), replays their seed corpora and fuzzes each
# for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs="$(nproc)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TSAN=ON \
  -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target thread_suites
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan -L threads --output-on-failure -j "$jobs"

scripts/fuzz.sh all "${VESK_FUZZ_SECONDS:-60}"
