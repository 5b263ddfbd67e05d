#!/usr/bin/env bash
# Installs what the tests need, builds every preset and runs every test:
# the include layering check, the Linux tests plainly and under
# AddressSanitizer/UndefinedBehaviorSanitizer, the threaded tests (label
# threads) under ThreadSanitizer, the report pages in Chromium, the Windows
# build and its tests under Wine, and each fuzz target for a while.
# FUZZ_SECONDS sets how long each fuzz target runs (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh core interop windows wine gui jpeg-src browser

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
passed=()
failed=()

# step NAME COMMAND...: runs one step; its exit status decides.
step() {
  local name=$1
  shift
  echo "== $name"
  if "$@"; then
    passed+=("$name")
  else
    echo "== $name FAILED"
    failed+=("$name")
  fi
}

build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j"$jobs"
}

# build_and_test PRESET [ctest options... --] [ctest environment...]
build_and_test() {
  local preset=$1
  shift
  local options=()
  if [[ " $* " == *" -- "* ]]; then
    while [ "$1" != "--" ]; do options+=("$1"); shift; done
    shift
  fi
  build "$preset" && env "$@" ctest --test-dir "build/$preset" --output-on-failure -j"$jobs" "${options[@]}"
}

# The build a user makes: the linux preset in Release (-O3), built once so
# that it stays buildable; its tests are the linux step's.
release_build() {
  cmake --preset linux -DCMAKE_BUILD_TYPE=Release -B build/linux-release >/dev/null &&
    cmake --build build/linux-release -j"$jobs"
}

fuzz_all() {
  build fuzz || return 1
  local f name corpus status=0
  local pids=() names=()
  for f in build/fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    ( "$f" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=0 \
          -artifact_prefix="build/fuzz/${name}-" "$corpus" "fuzz/corpus/${name#fuzz_}" >"build/fuzz/$name.log" 2>&1 ) &
    pids+=("$!")
    names+=("$name")
  done
  [ ${#pids[@]} -gt 0 ] || { echo "no fuzz targets were built"; return 1; }
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "fuzz target ${names[$i]}: no failure in ${fuzz_seconds}s"
    else
      echo "fuzz target ${names[$i]} FAILED:"
      tail -40 "build/fuzz/${names[$i]}.log"
      status=1
    fi
  done
  return $status
}

step layers python3 scripts/check_layers.py
step linux build_and_test linux
# The report pages in a real browser (after the linux step, whose quarvel they use).
step report-browser tests/report/browser/run.sh build/linux
step linux-release release_build
step linux-sanitize build_and_test linux-sanitize \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step linux-tsan build_and_test linux-tsan -L threads -- \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
step windows-i686 bash -c 'scripts/build-windows.sh && ctest --test-dir build/windows-i686 --output-on-failure -j"$0"' "$jobs"
step fuzz fuzz_all

echo
[ ${#failed[@]} -eq 0 ] || echo "failing: ${failed[*]}"
echo "tests: ${#passed[@]} of $(( ${#passed[@]} + ${#failed[@]} )) steps passed (${passed[*]:-none})"
[ ${#failed[@]} -eq 0 ]
