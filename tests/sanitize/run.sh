#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer and the patch-run tests with
# ThreadSanitizer (build/tsan), and runs them. Any report fails the test. The ASan/UBSan tests share the
# clang tree of the fuzz targets (build/fuzz, configured as tests/fuzz/run.sh does), which is built with
# the same sanitizers, so the core is compiled once for both.
#   tests/sanitize/run.sh [BUILD_ROOT]     (default: build/ at the top of the checkout)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_ROOT=${1:-$ROOT/build}

ASAN_TARGETS=(unit_platform unit_archives unit_startup unit_process unit_ui)
TSAN_TARGETS=(unit_process)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# atexit_sleep_ms=0: the full-disk tests fork a run per write, and each would otherwise wait a second to end.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0
SHARDS=$(nproc)

# sanitizers, folder, targets...: builds one instrumented tree, then runs each test program in it.
run_tree() {
  local sanitizers=$1 dir=$2
  shift 2
  local targets=("$@")
  local started=$SECONDS
  if ! cmake --build "$dir" -j2 --target "${targets[@]}" >"$dir/sanitize-build.log" 2>&1; then
    grep -v '^\[' "$dir/sanitize-build.log" | tail -n 60
    echo "sanitize: build failed in $dir"
    return 1
  fi
  echo "sanitize: built $dir in $((SECONDS - started)) s"
  local failed=0 target program shard
  for target in "${targets[@]}"; do
    program=$(find "$dir/tests" -name "$target" -type f -perm -u+x | head -n 1)
    started=$SECONDS
    # The instrumented tests are slow and mostly single-threaded: one shard a core.
    local pids=() target_failed=0
    for ((shard = 0; shard < SHARDS; shard++)); do
      GTEST_TOTAL_SHARDS=$SHARDS GTEST_SHARD_INDEX=$shard "$program" --gtest_brief=1 \
        >"$dir/$target.$shard.log" 2>&1 &
      pids+=($!)
    done
    for ((shard = 0; shard < SHARDS; shard++)); do
      if ! wait "${pids[shard]}"; then
        tail -n 60 "$dir/$target.$shard.log"
        echo "sanitize: $target ($sanitizers) FAILED (log: $dir/$target.$shard.log)"
        target_failed=1
      fi
    done
    ((target_failed)) && failed=1 || echo "sanitize: $target ($sanitizers) passed in $((SECONDS - started)) s"
  done
  return $failed
}

[ -f "$BUILD_ROOT/fuzz/build.ninja" ] ||
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD_ROOT/fuzz" -G Ninja -DVORN_FUZZ=ON >/dev/null
[ -f "$BUILD_ROOT/tsan/build.ninja" ] ||
  cmake -S "$ROOT" -B "$BUILD_ROOT/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=thread >/dev/null

failed=0
run_tree address,undefined "$BUILD_ROOT/fuzz" "${ASAN_TARGETS[@]}" || failed=1
run_tree thread "$BUILD_ROOT/tsan" "${TSAN_TARGETS[@]}" || failed=1
exit $failed
