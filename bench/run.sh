#!/usr/bin/env bash
# Builds and runs every benchmark of bench/. Each prints ratios against this machine's own limits.
# VORN_BENCH_QUICK=1 asks for small inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/native/build.ninja ] || cmake -S . -B build/native -G Ninja >/dev/null
for source in bench/*.cpp; do
  name=$(basename "$source" .cpp)
  cmake --build build/native --target "$name" -- -j2 >/dev/null
  echo "== $name"
  build/native/bench/"$name"
done
