#!/usr/bin/env bash
# Runs FetchTool.exe under Wine once per run name, all in one Wine prefix. Run NAME reads WORK/NAME.requests
# and writes WORK/NAME.results (see FetchTool.cpp); when WORK/NAME.ca exists, it names the file that
# VORN_CA_FILE gets for that run, and WORK/NAME.stall the run's stall time-out instead of STALL_MS.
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
  VORN_CA_FILE=$ca timeout 120 "$WINE" "$FETCHTOOL" "$(windows_path "$RUNS/$name.requests")" \
    "$(windows_path "$RUNS/$name.results")" "$stall" >"$RUNS/$name.log" 2>&1 || fail "FetchTool failed in run $name"
done
wine_wait_idle 60 || fail "Wine processes did not end"
