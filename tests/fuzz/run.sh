#!/usr/bin/env bash
# Builds the fuzz targets with clang, replays each corpus and fuzzes each target for a bounded time.
# A finding fails the run; its input is kept in build/fuzz/findings/ to be added to the corpus.
#   tests/fuzz/run.sh [SECONDS_PER_TARGET]       (default 20)
#   tests/fuzz/run.sh --corpus                   (rewrites the seed corpora from the writers)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$ROOT/build/fuzz
TARGETS=(vorn rgz grf confstream memini coreoptions ace ftpurl plist manifest)

[ -f "$BUILD/build.ninja" ] ||
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DVORN_FUZZ=ON >/dev/null
if ! cmake --build "$BUILD" -j2 --target fuzz_corpus fuzz_text_corpus "${TARGETS[@]/#/fuzz_}" >"$BUILD/build.log" 2>&1; then
  grep -v '^\[' "$BUILD/build.log" | tail -n 40
  echo "fuzz build failed"
  exit 1
fi

if [ "${1:-}" = "--corpus" ]; then
  "$BUILD/tests/fuzz/fuzz_corpus" "$ROOT/tests/fuzz/corpus"
  "$BUILD/tests/fuzz/fuzz_text_corpus" "$ROOT/tests/fuzz/corpus"
  exit 0
fi

seconds=${1:-20}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$BUILD/findings"
failed=0
for target in "${TARGETS[@]}"; do
  mkdir -p "$scratch/$target"
  # New inputs go to the scratch folder; the committed corpus is only read (and replayed first).
  if "$BUILD/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$BUILD/findings/$target-" "$scratch/$target" "$ROOT/tests/fuzz/corpus/$target" \
    >"$scratch/$target.log" 2>&1; then
    echo "fuzz_$target: $(grep -c . <(ls "$scratch/$target")) new inputs, no finding"
  else
    tail -n 40 "$scratch/$target.log"
    echo "fuzz_$target: FINDING (input kept in $BUILD/findings/)"
    failed=1
  fi
done
exit $failed
