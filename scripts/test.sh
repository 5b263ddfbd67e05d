#!/usr/bin/env bash
# Installs what the tests need, builds every preset and runs every test:
# the Linux tests plainly and under AddressSanitizer/UndefinedBehaviorSanitizer,
# the Windows build and its tests under Wine, and each fuzz target for a while.
# FUZZ_SECONDS sets how long each fuzz target runs (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh core interop windows wine gui jpeg-src

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
passed=0
failed=0
failures=()

# run_ctest NAME DIR [ctest args...]: runs one test tree and adds up its results.
run_ctest() {
  local name=$1 dir=$2 log
  shift 2
  log=$(mktemp)
  if ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$log"; then :; fi
  local line total fails
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
    [ "$fails" -eq 0 ] || failures+=("$name")
  elif ! grep -q 'No tests were found' "$log"; then
    failed=$((failed + 1))
    failures+=("$name")
  fi
  rm -f "$log"
}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$jobs"
}

echo "== linux"
build linux
run_ctest linux build/linux

echo "== linux with sanitizers"
build linux-sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest linux-sanitize build/linux-sanitize

echo "== windows-i686"
scripts/build-windows.sh
run_ctest windows-i686 build/windows-i686

echo "== fuzz"
build fuzz
shopt -s nullglob
fuzzers=(build/fuzz/fuzz/fuzz_*)
pids=()
for f in "${fuzzers[@]}"; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
  ( "$f" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=0 \
        "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1 ) &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}
  name=${entry#*:}
  if wait "$pid"; then
    echo "fuzz target $name: no failure in ${fuzz_seconds}s"
    passed=$((passed + 1))
  else
    echo "fuzz target $name FAILED:"
    tail -40 "build/fuzz/$name.log"
    failed=$((failed + 1))
    failures+=("$name")
  fi
done

echo
[ ${#failures[@]} -eq 0 ] || echo "failing: ${failures[*]}"
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
