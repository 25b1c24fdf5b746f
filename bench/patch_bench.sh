#!/usr/bin/env bash
# Patch runs of `vorn patch` against nginx on 127.0.0.1, each measured against what curl does with the same
# files from the same server in the same run, and the peak memory of a large merge:
#   - a run downloading and applying one large patch, against `curl -o` of that patch;
#   - a run with nothing to patch (core file and patch list only), against two curl fetches of them;
#   - the peak resident memory of a run merging a 1 GiB patch into a 2 GiB, 300,000-entry game archive.
# The inputs are written by make_patch_inputs (the archives' own writers) and removed at the end.
# VORN_BENCH_QUICK=1 uses small inputs; VORN_BENCH_DIR chooses the scratch folder; VORN_BUILD the build.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${VORN_BUILD:-$ROOT/build/native}
VORN=$BUILD/src/cli/vorn
SERVE=$BUILD/tests/e2e/e2e_serve
MAKE_INPUTS=$BUILD/bench/make_patch_inputs
RUNS=3

if [ -n "${VORN_BENCH_QUICK:-}" ]; then
  SCALE=quick PATCH_ENTRIES=64 PATCH_BYTES=$((64 << 20)) ARCHIVE_ENTRIES=20000 ARCHIVE_BYTES=$((128 << 20))
else
  SCALE=full PATCH_ENTRIES=1024 PATCH_BYTES=$((1 << 30)) ARCHIVE_ENTRIES=300000 ARCHIVE_BYTES=$((2 << 30))
fi

report() {  # what, measured, relation (<= or >=), target
  awk -v what="$1" -v got="$2" -v rel="$3" -v target="$4" 'BEGIN {
    holds = (rel == "<=") ? got <= target : got >= target
    printf "%-64s %7.2f  (target %s %.2f)  %s\n", what, got, rel, target, holds ? "holds" : "FAILS" }'
}

now() { date +%s%N; }

# Writes the local configuration of game directory $1 that reads the core file $2 of the server.
configure_game() {
  mkdir -p "$1"
  printf '[URL]\nbase_url=%s\nfile_url=%s\ncore_file=%s\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\nclient_file=game.exe\n' \
    "$VORN_HTTP_URL" "$VORN_HTTP_URL" "$2" >"$1/config.ini"
}

# Runs `vorn patch` in game directory $1 and prints how long it took in nanoseconds.
timed_patch() {
  local start end
  start=$(now)
  if ! "$VORN" patch --dir "$1" >"$1.log" 2>&1; then
    echo "patch_bench: vorn patch failed in $1:" >&2
    tail -n 20 "$1.log" >&2
    exit 1
  fi
  end=$(now)
  echo $((end - start))
}

timed_curl() {  # names of files on the server; prints nanoseconds for fetching them one after another
  local start end name
  start=$(now)
  for name in "$@"; do curl -sS --fail -o "$WORK/curl.out" "$VORN_HTTP_URL$name"; done
  end=$(now)
  rm -f "$WORK/curl.out"
  echo $((end - start))
}

min() { printf '%s\n' "$@" | sort -n | head -n 1; }

# Second half: runs under e2e_serve with the server's address in the environment.
measure() {
  local kind patch_times=() curl_times=() i
  for kind in gpf vorn; do
    patch_times=() curl_times=()
    for ((i = 0; i < RUNS; i++)); do
      configure_game "$WORK/game-$kind" "core-$kind.ini"
      patch_times+=("$(timed_patch "$WORK/game-$kind")")
      rm -rf "$WORK/game-$kind" "$WORK/game-$kind.log"
      curl_times+=("$(timed_curl "big.$kind")")
    done
    report "patch download+apply speed ($kind) / curl -o of the same file" \
      "$(awk -v c="$(min "${curl_times[@]}")" -v p="$(min "${patch_times[@]}")" 'BEGIN { print c / p }')" ">=" 0.8
  done

  # The first run applies the small patch; the ones after it find nothing to do.
  configure_game "$WORK/game-noop" core-noop.ini
  timed_patch "$WORK/game-noop" >/dev/null
  patch_times=() curl_times=()
  for ((i = 0; i < 5; i++)); do
    patch_times+=("$(timed_patch "$WORK/game-noop")")
    curl_times+=("$(timed_curl core-noop.ini plist-noop.txt)")
  done
  report "run with nothing to patch / curl of core file and patch list" \
    "$(awk -v c="$(min "${curl_times[@]}")" -v p="$(min "${patch_times[@]}")" 'BEGIN { print p / c }')" "<=" 2

  echo "memory: merging big.gpf into $(stat -c %s "$WORK/game-mem/data.grf" | awk '{ printf "%d MiB", $1 / 1048576 }'), $ARCHIVE_ENTRIES entries"
  configure_game "$WORK/game-mem" core-mem.ini
  local peak_kib
  peak_kib=$(/usr/bin/time -f %M -o "$WORK/time.out" "$VORN" patch --dir "$WORK/game-mem" >"$WORK/game-mem.log" 2>&1 &&
    tail -n 1 "$WORK/time.out") || {
    echo "patch_bench: vorn patch failed merging into the large archive:" >&2
    tail -n 20 "$WORK/game-mem.log" >&2
    exit 1
  }
  report "peak memory of vorn patch merging into the game archive, MiB" \
    "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')" "<=" 256
}

if [ "${1:-}" = "--served" ]; then
  WORK=$2
  measure
  exit
fi

for tool in "$VORN" "$SERVE" "$MAKE_INPUTS"; do
  [ -x "$tool" ] || { echo "patch_bench: $tool is missing; run ./run build first" >&2; exit 1; }
done
WORK=$(mktemp -d "${VORN_BENCH_DIR:-${TMPDIR:-/tmp}}/vorn-patch-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# Two patches served, the game archive grown by a merge, a downloaded copy and a curl copy at once.
NEEDED=$((4 * PATCH_BYTES + 2 * ARCHIVE_BYTES))
FREE=$(df -B1 --output=avail "$WORK" | tail -n 1)
echo "patch runs: ${PATCH_BYTES} byte patches of $PATCH_ENTRIES entries, served by nginx on 127.0.0.1 ($SCALE)"
echo "scratch folder $WORK: $((FREE >> 20)) MiB free, $((NEEDED >> 20)) MiB needed"
if ((FREE < NEEDED)); then
  echo "patch_bench: not enough free disk for the $SCALE inputs; set VORN_BENCH_DIR or VORN_BENCH_QUICK=1" >&2
  exit 1
fi

SITE=$WORK/site
mkdir -p "$SITE" "$WORK/game-mem"
echo "gpf: a GPF whose entries are stored zlib streams (level 0), merged into a new game archive"
"$MAKE_INPUTS" gpf "$SITE/big.gpf" "$PATCH_ENTRIES" "$PATCH_BYTES"
echo "vorn: a VORN of client files (data type 2) with stored zlib streams (level 0), written as files"
"$MAKE_INPUTS" vorn-files "$SITE/big.vorn" "$PATCH_ENTRIES" "$PATCH_BYTES"
"$MAKE_INPUTS" gpf "$SITE/small.gpf" 4 4096
"$MAKE_INPUTS" archive "$WORK/game-mem/data.grf" "$ARCHIVE_ENTRIES" "$ARCHIVE_BYTES"
for name in gpf vorn noop mem; do
  printf '[Main]\nallow=true\n[Patch]\nPatchList=plist-%s.txt\n' "$name" >"$SITE/core-$name.ini"
done
printf '1 big.gpf\n' >"$SITE/plist-gpf.txt"
printf '1 big.vorn\n' >"$SITE/plist-vorn.txt"
printf '1 small.gpf\n' >"$SITE/plist-noop.txt"
printf '1 big.gpf\n' >"$SITE/plist-mem.txt"
chmod -R a+rX "$WORK"
"$SERVE" "$SITE" "$0" --served "$WORK"
