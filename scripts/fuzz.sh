#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz and runs them.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]   replays TARGET's seed corpus, then fuzzes it for
#                                        SECONDS (default 60); without TARGET or with "all",
#                                        every target, as many at once as there are cores
#   scripts/fuzz.sh --replay [TARGET]    only replays the seed corpus
#
# Inputs that add coverage collect in build-fuzz/corpus/TARGET/ (the committed seeds in
# fuzz/corpus/TARGET/ stay as they are). A crash, leak, input slower than 10 s or use of more
# than 2 GB stops that target: the input is kept in build-fuzz/findings/TARGET/, the log in
# build-fuzz/logs/TARGET.log names it, and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
replay=0
if [ "${1:-}" = "--replay" ]; then replay=1; shift; fi
only="${1:-}"
[ "$only" = all ] && only=""
seconds="${2:-60}"

scripts/setup.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVESK_FUZZ=ON \
  -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
if [ -n "$only" ]; then
  [ -f "fuzz/$only.cpp" ] || { echo "fuzz: no target $only (fuzz/$only.cpp)" >&2; exit 2; }
  cmake --build build-fuzz -j "$(nproc)" --target "$only"
  targets=("$only")
else
  cmake --build build-fuzz -j "$(nproc)" --target fuzz_targets
  targets=()
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

out="$PWD/build-fuzz"
mkdir -p "$out/logs"
supp=""
[ -f tests/lsan.supp ] && supp=":suppressions=$PWD/tests/lsan.supp"
export LSAN_OPTIONS="print_suppressions=0$supp"
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Runs one target; prints one line with its outcome.
run_one() {
  local name=$1 replay=$2 seconds=$3 out=$4
  local bin="$out/fuzz/$name" seeds="fuzz/corpus/$name" log="$out/logs/$name.log"
  local corpus="$out/corpus/$name" findings="$out/findings/$name/"
  mkdir -p "$corpus" "$findings" "$seeds"
  local args=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -artifact_prefix="$findings"
              -print_final_stats=1)
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  local status=0
  if [ "$replay" = 1 ]; then
    "$bin" "${args[@]}" -runs=0 "$seeds" >"$log" 2>&1 || status=$?
  else
    "$bin" "${args[@]}" -max_total_time="$seconds" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  fi
  local stats
  stats=$(grep -E '^#[0-9]+.*(DONE|INITED)' "$log" | tail -n 1 || true)
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $name FAILED (exit $status): $(grep -m1 -E 'ERROR|SUMMARY|Test unit written' "$log" || true)"
    grep -E 'Test unit written to' "$log" | sed "s/^/fuzz: $name: /" || true
    echo "fuzz: $name: log in $log"
    return 1
  fi
  echo "fuzz: $name ok: ${stats:-no stats}"
}
export -f run_one

printf '%s\n' "${targets[@]}" |
  xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$replay" "$seconds" "$out"
