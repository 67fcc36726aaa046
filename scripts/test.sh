#!/usr/bin/env bash
# Builds everything and runs the whole test suite; builds the suite again with
# AddressSanitizer and UBSan in build-asan and runs it there, the programs the
# tests start included; then builds the thread suites with ThreadSanitizer in
# build-tsan and runs them there; last builds the fuzz targets (build-fuzz),
# replays their seed corpora and fuzzes each for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs="$(nproc)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# AddressSanitizer and LeakSanitizer write the reports of every process of
# the sanitizer build, the tests and whatever they start, to a file of its own
# in build-asan/sanitizer-reports, and any such file fails the stage: a
# child's report does not always fail its test. UBSan's reports go to standard
# error, where the tests fail on them (tests/CMakeLists.txt), and so do the
# leak suppressions for third-party libraries (tests/lsan.supp). A test that
# fails is run once more: the checks the sanitizers slow down (a transition's
# steps caught on the way, an end within its bound) can miss on a loaded
# machine; a sanitizer report of the first run still fails the stage.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=ON \
  -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
suite=0
ASAN_OPTIONS="log_path=$reports/asan:log_exe_name=1" UBSAN_OPTIONS="print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --repeat until-pass:2 || suite=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "==== $report"
    cat "$report"
  done
  echo "test: sanitizer reports in $reports" >&2
  exit 1
fi
[ "$suite" -eq 0 ] || exit "$suite"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TSAN=ON \
  -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target thread_suites
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan -L threads --output-on-failure -j "$jobs"

scripts/fuzz.sh all "${VESK_FUZZ_SECONDS:-60}"
