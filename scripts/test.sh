#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the normal build, the
# Release build (the configuration the benchmarks measure, built with
# warnings as errors like the others), the address+undefined sanitizer build,
# the thread sanitizer build of the camera engine's and the control's tests
# only, the fuzz smoke (every fuzz target built with clang, run over its seeds
# and kept regression inputs, then fuzzed a few seconds), then the Windows
# build under Wine (scripts/test-windows.sh). --quick runs the normal build
# only; --release only the Release build; --sanitize KIND only the KIND
# sanitizer build (address or thread); --fuzz only the fuzz smoke; --windows
# only the Windows build.
# Build and test output go to logs beside each build; what failed is shown,
# and the run ends with one line per build and the verdict.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  --quick) kinds=(normal) ;;
  --release) kinds=(release) ;;
  --sanitize) kinds=("${2:?--sanitize needs address or thread}") ;;
  --fuzz) kinds=(fuzz) ;;
  --windows) kinds=(windows) ;;
  "") kinds=(normal release address thread fuzz windows) ;;
  *) echo "usage: scripts/test.sh [--quick | --release | --sanitize address|thread | --fuzz | --windows]" >&2; exit 2 ;;
esac

scripts/setup.sh

summary=()
passed=0
failed=0
broken=0

# The thread sanitizer build holds the tests whose code runs threads: the
# camera engine's (import worker, transfers) and the control's.
thread_targets=(camera_test control_test control_hosting_test control_dispatch_test)

# Seconds each fuzz target is fuzzed in the smoke (after its kept inputs).
fuzz_seconds=${VX410_FUZZ_SMOKE_SECONDS:-5}

build_failed() { # build_failed LABEL LOG: shows a failed build's errors and notes it
  echo "== $1: the build failed; its errors:"
  grep -E -A12 'error|FAILED:|CMake Error' "$2" | head -n 80 || tail -n 40 "$2"
  summary+=("$1: BUILD FAILED (see $2)")
  broken=1
}

no_total() { # no_total LABEL LOG STATUS: a run that printed no total
  echo "== $1: ended without a total (status $3); the end of its output:"
  tail -n 40 "$2"
  summary+=("$1: NO TEST TOTAL (see $2)")
  broken=1
}

fuzz_smoke() {
  local dir=build/fuzz start=$SECONDS
  mkdir -p "$dir"
  local build_log="$dir/build.log" test_log="$dir/test.log"
  echo "== fuzz smoke: building with clang (log: $build_log)"
  if ! scripts/fuzz.sh --build >"$build_log" 2>&1; then
    build_failed "fuzz smoke" "$build_log"
    return
  fi
  echo "== fuzz smoke: running (log: $test_log)"
  : >"$test_log"
  local target n_ok=0 n_bad=0 bad=()
  for target in $(scripts/fuzz.sh --list); do
    # A fixed seed: the smoke is the same run every time.
    if { echo "### $target: kept inputs"; scripts/fuzz.sh --regress "$target"; } >>"$test_log" 2>&1 &&
       { echo "### $target: $fuzz_seconds s"; scripts/fuzz.sh "$target" "$fuzz_seconds" -seed=1; } >>"$test_log" 2>&1; then
      n_ok=$((n_ok + 1))
    else
      n_bad=$((n_bad + 1))
      bad+=("$target")
    fi
  done
  if [ "$n_bad" -ne 0 ]; then
    echo "== fuzz smoke: failed targets: ${bad[*]} (their reports are in $test_log, inputs in $dir/findings/)"
  fi
  passed=$((passed + n_ok))
  failed=$((failed + n_bad))
  summary+=("fuzz smoke: $n_ok targets passed, $n_bad failed out of $((n_ok + n_bad)) ($((SECONDS - start)) s)")
}

run() { # run KIND
  local kind=$1 dir=build args=() build_args=() ctest_args=()
  case "$kind" in
    normal) ;;
    release) dir=build/release; args=(--release) ;;
    fuzz) fuzz_smoke; return ;;
    thread)
      dir=build/san-thread; args=(--sanitize thread)
      for t in "${thread_targets[@]}"; do build_args+=(--target "$t"); done
      # Only the tests of those programs (each test is labelled with its program).
      ctest_args=(-L "^($(IFS='|'; echo "${thread_targets[*]}"))\$")
      ;;
    *) dir="build/san-$kind"; args=(--sanitize "$kind") ;;
  esac
  mkdir -p "$dir"
  local build_log="$dir/build.log" test_log="$dir/test.log" start=$SECONDS
  echo "== $kind build: building (log: $build_log)"
  if ! scripts/build.sh "${args[@]}" "${build_args[@]}" >"$build_log" 2>&1; then
    build_failed "$kind build" "$build_log"
    return
  fi
  echo "== $kind build: testing (log: $test_log)"
  local rc=0
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600 "${ctest_args[@]}" >"$test_log" 2>&1 || rc=$?
  local total
  total=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$test_log" | tail -n 1 || true)
  if [ -z "$total" ]; then
    no_total "$kind build" "$test_log" "$rc"
    return
  fi
  local n_failed n_total
  n_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$total")
  n_total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$total")
  if [ "$n_failed" -ne 0 ] || [ "$rc" -ne 0 ]; then
    echo "== $kind build: failures (their output is in $test_log):"
    sed -n '/The following tests FAILED/,$p' "$test_log"
  fi
  passed=$((passed + n_total - n_failed))
  failed=$((failed + n_failed))
  [ "$rc" -eq 0 ] || broken=1
  summary+=("$kind build: $total ($((SECONDS - start)) s)")
}

# The Windows build: cross-built and run under Wine; its script ends with
# "windows: N passed, N failed".
run_windows() {
  local log=build/windows/test.log start=$SECONDS rc=0
  mkdir -p build/windows
  echo "== windows build: building and testing under Wine (log: $log)"
  scripts/test-windows.sh >"$log" 2>&1 || rc=$?
  local total
  total=$(grep -E '^windows: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1 || true)
  if [ -z "$total" ]; then
    no_total "windows build" "$log" "$rc"
    return
  fi
  local n_passed n_failed
  n_passed=$(sed -E 's/.*: ([0-9]+) passed.*/\1/' <<<"$total")
  n_failed=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$total")
  [ "$n_failed" -eq 0 ] || grep -E '^FAIL' "$log" || true
  passed=$((passed + n_passed))
  failed=$((failed + n_failed))
  [ "$rc" -eq 0 ] || broken=1
  summary+=("windows build: $n_passed passed, $n_failed failed under Wine ($((SECONDS - start)) s)")
}

for kind in "${kinds[@]}"; do
  if [ "$kind" = windows ]; then run_windows; else run "$kind"; fi
done

echo
printf '%s\n' "${summary[@]}"
if [ "$failed" -eq 0 ] && [ "$broken" -eq 0 ]; then
  echo "verdict: $passed passed, 0 failed"
  exit 0
fi
echo "verdict: $passed passed, $failed failed$([ "$broken" -eq 0 ] || echo ' (and a build or run broke: see above)')"
exit 1
