#!/usr/bin/env bash
# Builds and runs every benchmark of bench/ (*_bench.cpp programs and *_bench.sh scripts), then prints one
# table of their results. Each benchmark prints ratios against this machine's own limits, one result a line:
#   WHAT  MEASURED  (target <= or >= FIGURE)  holds|FAILS
# VORN_BENCH_QUICK=1 asks for small inputs.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${VORN_BUILD:-$PWD/build/native}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja >/dev/null
OUTPUT=$(mktemp)
trap 'rm -f "$OUTPUT"' EXIT
failed=()

run_one() {  # name, command...
  local name=$1
  shift
  echo "== $name"
  if ! VORN_BUILD=$BUILD "$@" 2>&1 | tee >(sed "s|^|$name\t|" >>"$OUTPUT"); then failed+=("$name"); fi
}

cmake --build "$BUILD" --target vorn e2e_serve make_patch_inputs -- -j2 >/dev/null || exit 1
for source in bench/*_bench.cpp; do
  name=$(basename "$source" .cpp)
  cmake --build "$BUILD" --target "$name" -- -j2 >/dev/null || exit 1
  run_one "$name" "$BUILD/bench/$name"
done
for script in bench/*_bench.sh; do
  run_one "$(basename "$script" .sh)" "$script"
done
sleep 1  # lets the output copies finish

echo
echo "== benchmark report ($([ -n "${VORN_BENCH_QUICK:-}" ] && echo quick || echo full))"
sed -nE 's/^([^\t]+)\t(.*[^ ]) +(-?[0-9.]+)  \(target (<=|>=) ([0-9.]+)\)  (holds|FAILS)$/\1\t\2\t\3\t\4 \5\t\6/p' \
  "$OUTPUT" | awk -F'\t' '
  BEGIN { printf "%-14s %-64s %9s  %-10s %s\n", "benchmark", "measure", "measured", "target", "result" }
  { printf "%-14s %-64s %9s  %-10s %s\n", $1, $2, $3, $4, $5 }'
for name in "${failed[@]}"; do echo "$name: did not finish (see its output above)"; done
((${#failed[@]} == 0))
