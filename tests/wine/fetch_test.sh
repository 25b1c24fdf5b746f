#!/usr/bin/env bash
# Runs FetchTool.exe under Wine once per run name, all in one Wine prefix. Run NAME reads WORK/NAME.requests
# and writes WORK/NAME.results (see FetchTool.cpp); when WORK/NAME.ca exists, it names the file that
# VORN_CA_FILE gets for that run, WORK/NAME.stall the run's stall time-out instead of STALL_MS, and
# WORK/NAME.rate its minimum rate and the window over which it is judged ("BYTES_PER_SECOND WINDOW_MS").
# usage: fetch_test.sh FETCHTOOL_EXE WORK STALL_MS NAME...
FETCHTOOL=$(realpath "$1") RUNS=$(realpath "$2") STALL_MS=$3
shift 3
source "$(dirname "$0")/lib.sh"

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

for name in "$@"; do
  ca=
  [ -e "$RUNS/$name.ca" ] && ca=$(windows_path "$(cat "$RUNS/$name.ca")")
  stall=$STALL_MS
  [ -e "$RUNS/$name.stall" ] && stall=$(cat "$RUNS/$name.stall")
  rate=()
  [ -e "$RUNS/$name.rate" ] && read -r -a rate <"$RUNS/$name.rate" || true
  VORN_CA_FILE=$ca timeout 120 "$WINE" "$FETCHTOOL" "$(windows_path "$RUNS/$name.requests")" \
    "$(windows_path "$RUNS/$name.results")" "$stall" "${rate[@]}" >"$RUNS/$name.log" 2>&1 ||
    fail "FetchTool failed in run $name"
done
wine_wait_idle 60 || fail "Wine processes did not end"
