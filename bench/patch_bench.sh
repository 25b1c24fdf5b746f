#!/usr/bin/env bash
# Patch runs of `vorn patch` against nginx on 127.0.0.1, each measured against what curl does with the same
# files from the same server in the same run:
#   - a run downloading and applying one large patch, against `curl -o` of that patch and a flush of the
#     file (the patcher makes what it writes durable, so that is the disk's own limit);
#   - a run with nothing to patch (core file and patch list only), against two curl fetches of them;
#   - a catch-up: a player who missed many small patches (GPF, VORN into the archive, VORN of client files,
#     RGZ) brings a 300,000-entry game archive up to date; its time beyond one curl fetching the same files
#     from the same server, per patch, and its peak resident memory;
#   - the same catch-up through a relay that holds every request 20 ms, as a distant server does, against
#     curl fetching the same files one after another through the same relay, and signed (the patcher holds
#     the operator's key and checks every file against the signed manifest) against unsigned;
#   - the peak resident memory of a run merging a 1 GiB patch into the 300,000-entry game archive.
# The inputs are written by make_patch_inputs (the archives' own writers) and removed at the end.
# VORN_BENCH_QUICK=1 uses small inputs; VORN_BENCH_DIR chooses the scratch folder; VORN_BUILD the build.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${VORN_BUILD:-$ROOT/build/native}
VORN=$BUILD/src/cli/vorn
SERVE=$BUILD/tests/e2e/e2e_serve
MAKE_INPUTS=$BUILD/bench/make_patch_inputs
RUNS=3

DELAY_MS=20

if [ -n "${VORN_BENCH_QUICK:-}" ]; then
  SCALE=quick PATCH_ENTRIES=64 PATCH_BYTES=$((64 << 20)) ARCHIVE_ENTRIES=20000 ARCHIVE_BYTES=$((128 << 20))
  CATCHUP_PATCHES=40
else
  SCALE=full PATCH_ENTRIES=1024 PATCH_BYTES=$((1 << 30)) ARCHIVE_ENTRIES=300000 ARCHIVE_BYTES=$((1 << 30))
  CATCHUP_PATCHES=200
fi

report() {  # what, measured, relation (<= or >=), target
  awk -v what="$1" -v got="$2" -v rel="$3" -v target="$4" 'BEGIN {
    holds = (rel == "<=") ? got <= target : got >= target
    printf "%-64s %7.2f  (target %s %.2f)  %s\n", what, got, rel, target, holds ? "holds" : "FAILS" }'
}

now() { date +%s%N; }

# Writes the local configuration of game directory $1 that reads the core file $2 from the server at $3.
configure_game() {
  mkdir -p "$1"
  printf '[URL]\nbase_url=%s\nfile_url=%s\ncore_file=%s\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\nclient_file=game.exe\n' \
    "${3:-$VORN_HTTP_URL}" "${3:-$VORN_HTTP_URL}" "$2" >"$1/config.ini"
}

# Runs `vorn patch` in game directory $1 (with the operator's key when PUBLIC_KEY is set) and prints how long
# it took in nanoseconds and its peak resident memory in KiB.
timed_patch() {
  local start end key=()
  [ -z "${PUBLIC_KEY:-}" ] || key=(--public-key "$PUBLIC_KEY")
  start=$(now)
  if ! /usr/bin/time -f %M -o "$1.rss" "$VORN" patch --dir "$1" "${key[@]}" >"$1.log" 2>&1; then
    echo "patch_bench: vorn patch failed in $1:" >&2
    tail -n 20 "$1.log" >&2
    exit 1
  fi
  end=$(now)
  echo "$((end - start)) $(tail -n 1 "$1.rss")"
}

# Fetches the files named $2... one after another with one curl from the server at $1, keeping the
# connection as the patcher does, into a folder of their own; prints nanoseconds.
timed_curl() {
  local url=$1 start end name
  shift
  local urls=()
  for name in "$@"; do urls+=("$url$name"); done
  mkdir -p "$WORK/curl"
  start=$(now)
  curl -sS --fail --output-dir "$WORK/curl" --remote-name-all "${urls[@]}"
  end=$(now)
  rm -rf "$WORK/curl"
  echo $((end - start))
}

# Fetches the file $1 with `curl -o` and flushes it to the disk; prints nanoseconds.
timed_curl_flushed() {
  local start end
  start=$(now)
  curl -sS --fail -o "$WORK/curl.out" "$VORN_HTTP_URL$1"
  sync "$WORK/curl.out"
  end=$(now)
  rm -f "$WORK/curl.out"
  echo $((end - start))
}

min() { printf '%s\n' "$@" | sort -n | head -n 1; }
max() { printf '%s\n' "$@" | sort -n | tail -n 1; }
seconds() { awk -v n="$1" 'BEGIN { printf "%.2f", n / 1e9 }'; }
range() { echo "$(seconds "$(min "$@")")-$(seconds "$(max "$@")") s"; }

# The runs below happen under e2e_serve, with the servers' addresses in the environment.

measure_large_patches() {
  local kind patch_times curl_times i elapsed
  for kind in gpf vorn; do
    patch_times=() curl_times=()
    for ((i = 0; i < RUNS; i++)); do
      configure_game "$WORK/game-$kind" "core-$kind.ini"
      read -r elapsed _ < <(timed_patch "$WORK/game-$kind")
      patch_times+=("$elapsed")
      rm -rf "$WORK/game-$kind" "$WORK/game-$kind".*
      curl_times+=("$(timed_curl_flushed "big.$kind")")
    done
    echo "$kind: vorn patch $(range "${patch_times[@]}"), curl -o and flush $(range "${curl_times[@]}")"
    report "curl -o and a flush of a large $kind / vorn patch of it" \
      "$(awk -v c="$(min "${curl_times[@]}")" -v p="$(min "${patch_times[@]}")" 'BEGIN { print c / p }')" ">=" 0.8
  done
}

measure_noop() {
  local patch_times=() curl_times=() i elapsed
  # The first run applies the small patch; the ones after it find nothing to do.
  configure_game "$WORK/game-noop" core-noop.ini
  timed_patch "$WORK/game-noop" >/dev/null
  for ((i = 0; i < 5; i++)); do
    read -r elapsed _ < <(timed_patch "$WORK/game-noop")
    patch_times+=("$elapsed")
    curl_times+=("$(timed_curl "$VORN_HTTP_URL" core-noop.ini plist-noop.txt)")
  done
  report "run with nothing to patch / curl of core file and patch list" \
    "$(awk -v c="$(min "${curl_times[@]}")" -v p="$(min "${patch_times[@]}")" 'BEGIN { print p / c }')" "<=" 2
}

# Catch-up runs from the server at $1, each on a fresh copy of the game archive; sets patch_times,
# curl_times and peaks_kib.
run_catchups() {
  local url=$1 i elapsed peak
  local files=(core-catchup.ini plist-catchup.txt $(cut -d ' ' -f 2 "$SITE/plist-catchup.txt"))
  patch_times=() curl_times=() peaks_kib=()
  for ((i = 0; i < RUNS; i++)); do
    rm -rf "$WORK/game-catchup" "$WORK/game-catchup".*
    configure_game "$WORK/game-catchup" core-catchup.ini "$url"
    cp "$WORK/archive.grf" "$WORK/game-catchup/data.grf"
    sync "$WORK/game-catchup/data.grf"
    read -r elapsed peak < <(timed_patch "$WORK/game-catchup")
    patch_times+=("$elapsed") peaks_kib+=("$peak")
    curl_times+=("$(timed_curl "$url" "${files[@]}")")
  done
  rm -rf "$WORK/game-catchup" "$WORK/game-catchup".*
}

measure_catchup() {
  local patch_times curl_times peaks_kib
  echo "catch-up: $CATCHUP_PATCHES patches into a $ARCHIVE_ENTRIES-entry archive of $((ARCHIVE_BYTES >> 20)) MiB"
  run_catchups "$VORN_HTTP_URL"
  echo "catch-up: vorn patch $(range "${patch_times[@]}"), one curl $(range "${curl_times[@]}")"
  report "catch-up: vorn patch beyond one curl of its files, ms per patch" \
    "$(awk -v c="$(min "${curl_times[@]}")" -v p="$(min "${patch_times[@]}")" -v n="$CATCHUP_PATCHES" \
      'BEGIN { print (p - c) / n / 1e6 }')" "<=" 25
  report "peak memory of vorn patch in the catch-up, MiB" \
    "$(awk -v k="$(max "${peaks_kib[@]}")" 'BEGIN { print k / 1024 }')" "<=" 256

  echo "catch-up through a relay adding $DELAY_MS ms to every request"
  run_catchups "$VORN_DELAYED_URL"
  echo "catch-up, delayed: vorn patch $(range "${patch_times[@]}"), curl $(range "${curl_times[@]}")"
  report "catch-up, $DELAY_MS ms a request: vorn patch / curl of its files" \
    "$(awk -v c="$(min "${curl_times[@]}")" -v p="$(min "${patch_times[@]}")" 'BEGIN { print p / c }')" "<=" 0.5

  local unsigned_times=("${patch_times[@]}")
  PUBLIC_KEY=$WORK/bench.key.pub run_catchups "$VORN_DELAYED_URL"
  echo "catch-up, delayed: signed vorn patch $(range "${patch_times[@]}"), unsigned $(range "${unsigned_times[@]}")"
  report "catch-up, $DELAY_MS ms a request: signed / unsigned vorn patch" \
    "$(awk -v u="$(min "${unsigned_times[@]}")" -v p="$(min "${patch_times[@]}")" 'BEGIN { print p / u }')" "<=" 1.1
}

measure_memory() {
  echo "memory: merging big.gpf into $((ARCHIVE_BYTES >> 20)) MiB, $ARCHIVE_ENTRIES entries"
  configure_game "$WORK/game-mem" core-mem.ini
  mv "$WORK/archive.grf" "$WORK/game-mem/data.grf"
  local peak_kib
  read -r _ peak_kib < <(timed_patch "$WORK/game-mem")
  report "peak memory of vorn patch merging into the game archive, MiB" \
    "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')" "<=" 256
}

if [ "${1:-}" = "--served" ]; then
  WORK=$2 SITE=$2/site
  measure_large_patches
  measure_noop
  measure_catchup
  measure_memory
  exit
fi

for tool in "$VORN" "$SERVE" "$MAKE_INPUTS"; do
  [ -x "$tool" ] || { echo "patch_bench: $tool is missing; run ./run build first" >&2; exit 1; }
done
WORK=$(mktemp -d "${VORN_BENCH_DIR:-${TMPDIR:-/tmp}}/vorn-patch-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# Two patches served, a downloaded copy and a curl copy at once; the game archive, a copy of it in a
# catch-up, or grown by a merge.
NEEDED=$((4 * PATCH_BYTES + 2 * ARCHIVE_BYTES))
FREE=$(df -B1 --output=avail "$WORK" | tail -n 1)
echo "patch runs: ${PATCH_BYTES} byte patches of $PATCH_ENTRIES entries, served by nginx on 127.0.0.1 ($SCALE)"
echo "scratch folder $WORK: $((FREE >> 20)) MiB free, $((NEEDED >> 20)) MiB needed"
if ((FREE < NEEDED)); then
  echo "patch_bench: not enough free disk for the $SCALE inputs; set VORN_BENCH_DIR or VORN_BENCH_QUICK=1" >&2
  exit 1
fi

SITE=$WORK/site
mkdir -p "$SITE"
echo "gpf: a GPF whose entries are stored zlib streams (level 0), merged into a new game archive"
"$MAKE_INPUTS" gpf "$SITE/big.gpf" "$PATCH_ENTRIES" "$PATCH_BYTES"
echo "vorn: a VORN of client files (data type 2) with stored zlib streams (level 0), written as files"
"$MAKE_INPUTS" vorn-files "$SITE/big.vorn" "$PATCH_ENTRIES" "$PATCH_BYTES"
"$MAKE_INPUTS" gpf "$SITE/small.gpf" 4 4096
"$MAKE_INPUTS" archive "$WORK/archive.grf" "$ARCHIVE_ENTRIES" "$ARCHIVE_BYTES"
"$MAKE_INPUTS" catchup "$SITE" "$CATCHUP_PATCHES" "$ARCHIVE_ENTRIES" >"$SITE/plist-catchup.txt"
for name in gpf vorn noop mem catchup; do
  printf '[Main]\nallow=true\n[Patch]\nPatchList=plist-%s.txt\n' "$name" >"$SITE/core-$name.ini"
done
printf '1 big.gpf\n' >"$SITE/plist-gpf.txt"
printf '1 big.vorn\n' >"$SITE/plist-vorn.txt"
printf '1 small.gpf\n' >"$SITE/plist-noop.txt"
printf '1 big.gpf\n' >"$SITE/plist-mem.txt"
# The site signed with a key of its own, for the signed catch-up.
"$VORN" key new "$WORK/bench.key" >/dev/null
"$VORN" sign --key "$WORK/bench.key" "$SITE" >/dev/null
chmod -R a+rX "$WORK"
# The gigabytes of inputs reach the disk now, so that no measured run shares the disk with their write-out.
sync
"$SERVE" --delay-ms "$DELAY_MS" "$SITE" "$0" --served "$WORK"
