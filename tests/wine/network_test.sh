#!/usr/bin/env bash
# The window under Wine against servers that misbehave, and closed while it waits: a download cut at 60%
# continues with one Range request over WinINet; Cancel during a stalled download closes the window within
# seconds and keeps the bytes that arrived; closing while the defragment question is shown answers it No and
# leaves the patched archive whole; Cancel during the defragmentation drops the copy and keeps the archive;
# Cancel while connecting to a silent FTP server or during the pause between two attempts closes at once.
# usage: network_test.sh VORNPATCHER_EXE TOOLS_DIR VORN E2E_SERVE
EXE=$(realpath "$1") TOOLS=$(realpath "$2") VORN=$(realpath "$3") SERVE=$(realpath "$4")
source "$(dirname "$0")/lib.sh"
command -v xdotool >/dev/null && command -v convert >/dev/null || {
  echo "SKIP: xdotool or ImageMagick is not installed"
  exit 77
}

SITE=$WORK/site SKIN=$WORK/skin
mkdir -p "$SITE" "$SKIN" "$WORK/src1/data" "$WORK/src2/data" "$WORK/old/data"

# p1.gpf: 400 KB that do not compress. p2.gpf replaces big.bin of the old archive with a larger one, so the
# old one leaves a gap of a third of the archive.
head -c 400000 /dev/urandom >"$WORK/src1/data/noise.bin"
"$VORN" mkpatch gpf --out "$SITE/p1.gpf" "$WORK/src1" >/dev/null || fail "vorn mkpatch failed"
head -c 30000 /dev/urandom >"$WORK/old/data/big.bin"
printf 'small\n' >"$WORK/old/data/small.txt"
"$VORN" mkpatch gpf --out "$WORK/old.grf" "$WORK/old" >/dev/null || fail "vorn mkpatch failed"
head -c 60000 /dev/urandom >"$WORK/src2/data/big.bin"
"$VORN" mkpatch gpf --out "$SITE/p2.gpf" "$WORK/src2" >/dev/null || fail "vorn mkpatch failed"
printf '[Main]\nallow=true\n[Patch]\nPatchList=plist1.txt\n' >"$SITE/core1.ini"
printf '1 p1.gpf\n' >"$SITE/plist1.txt"
printf '[Main]\nallow=true\n[Patch]\nPatchList=plist2.txt\n[Misc]\nFragmentLimit=20\n' >"$SITE/core2.ini"
printf '1 p2.gpf\n' >"$SITE/plist2.txt"
# A large archive and a patch replacing each of its 20000 entries with a larger one, so that defragmenting
# takes a while.
mkdir -p "$WORK/many-old/data" "$WORK/many-new/data"
head -c 20000000 /dev/urandom | (cd "$WORK/many-old/data" && split -b 1000 -d -a 5)
head -c 30000000 /dev/urandom | (cd "$WORK/many-new/data" && split -b 1500 -d -a 5)
"$VORN" mkpatch gpf --out "$WORK/many.grf" "$WORK/many-old" >/dev/null || fail "vorn mkpatch failed"
"$VORN" mkpatch gpf --out "$SITE/p3.gpf" "$WORK/many-new" >/dev/null || fail "vorn mkpatch failed"
rm -rf "$WORK/many-old" "$WORK/many-new"
printf '[Main]\nallow=true\n[Patch]\nPatchList=plist3.txt\n[Misc]\nFragmentLimit=20\n' >"$SITE/core3.ini"
printf '1 p3.gpf\n' >"$SITE/plist3.txt"
SIZE=$(stat -c %s "$SITE/p1.gpf")
CUT=$((SIZE * 6 / 10)) STALL=150000
chmod -R a+rX "$WORK"
serve_site "$SERVE" "$SITE" --cut-after "$CUT" --stall-after "$STALL" --flaky-log "$WORK/flaky.log"

convert -size 300x220 xc:'#2040A0' -type TrueColor BMP3:"$SKIN/bg.bmp"
make_button_skin
# A packed patcher titled $2 in game folder $1, patching from $3 with core file $4 (the patches from $5
# when given).
make_patcher() {
  mkdir -p "$1"
  {
    printf '[URL]\nbase_url=%s\nfile_url=%s\ncore_file=%s\n' "$3" "${5:-$3}" "$4"
    printf '[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\nclient_file=client.exe\n'
    button_skin_settings
    printf '[Misc]\nTitle=%s\n' "$2"
  } >"$WORK/config.ini"
  "$VORN" pack --exe "$EXE" --out "$1/Vorn Patcher.exe" --conf "$WORK/config.ini" "${SKIN_IMAGES[@]}" \
    >/dev/null || fail "vorn pack failed"
}
now_ms() { date +%s%3N; }
# Waits until no window titled $1 is shown (at most $2 seconds); false when one still is.
window_gone() {
  for _ in $(seq $(($2 * 50))); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null || return 0
    sleep 0.02
  done
  return 1
}

# Clicks Cancel in the window titled $1 and prints how long the window took to go; fails after 5 s.
cancel_and_time() {
  local window asked closed
  window=$(xdotool search --onlyvisible --name "^$1\$" | head -1)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  asked=$(now_ms)
  xdotool mousemove "$((X + 230))" "$((Y + 190))" click 1
  window_gone "$1" 30 || fail "the window is still there 30 s after Cancel"
  closed=$(now_ms)
  wine_wait_idle 30 || fail "the patcher did not end after Cancel"
  echo "Cancel $2: window gone after $((closed - asked)) ms"
  ((closed - asked < 5000)) || fail "the window took $((closed - asked)) ms to close"
}

echo "-- a download cut at 60% continues with one Range request"
GAME=$WORK/cut
make_patcher "$GAME" "Net Cut" "$CUT_URL" core1.ini
(cd "$GAME" && wine_run "Vorn Patcher.exe") &
for _ in $(seq 300); do [ "$(last_id)" == 1 ] && break; sleep 0.2; done
[ "$(last_id)" == 1 ] || fail "the cut download did not complete (status id '$(last_id)')"
cmp -s "$WORK/src1/data/noise.bin" <("$VORN" grf extract "$GAME/data.grf" "$WORK/cut-out" >/dev/null &&
  cat "$WORK/cut-out/data/noise.bin") || fail "the resumed patch differs"
ls "$GAME" | grep -q '\.part' && fail "a part file outlived its patch: $(ls "$GAME")"
(cd "$WORK" && wine_run "$TOOLS/CloseWindow.exe" "Net Cut") || fail "the window did not close"

echo "-- Cancel during a stalled download closes the window within seconds"
GAME=$WORK/stall
make_patcher "$GAME" "Net Stall" "$STALL_URL" core1.ini
(cd "$GAME" && wine_run "Vorn Patcher.exe") &
for _ in $(seq 300); do [ "$(stat -c %s "$GAME/tmp0.gpf.part" 2>/dev/null || echo 0)" -ge $STALL ] && break; sleep 0.2; done
sleep 1  # stalled for a moment
cancel_and_time "Net Stall" "during a stalled download"
[ "$(stat -c %s "$GAME/tmp0.gpf.part" 2>/dev/null)" == $STALL ] || fail "the stalled bytes were not kept: $(ls -l "$GAME")"
[ "$(last_id)" != 1 ] || fail "the stalled patch was recorded as applied"

echo "-- closing while the defragment question is shown answers it No"
GAME=$WORK/question
make_patcher "$GAME" "Net Question" "$URL" core2.ini
cp "$WORK/old.grf" "$GAME/data.grf"
(cd "$GAME" && wine_run "Vorn Patcher.exe") &
timeout 60 xdotool search --sync --onlyvisible --name '^Vorn Patcher - KVT$' >/dev/null ||
  fail "the defragment question was not asked"
asked=$(now_ms)
(cd "$WORK" && wine_run "$TOOLS/CloseWindow.exe" "Net Question") || fail "the window did not close"
closed=$(now_ms)
wine_wait_idle 30 || fail "the patcher did not end"
echo "Close while the defragment question is shown: window gone after $((closed - asked)) ms"
((closed - asked < 10000)) || fail "the window took $((closed - asked)) ms to close"
[ "$(last_id)" == 1 ] || fail "the patch was not recorded (status id '$(last_id)')"
[ ! -e "$GAME/tmp_defrag.dat" ] || fail "a defragment copy was left behind"
"$VORN" grf list "$GAME/data.grf" | grep -q 'big.bin[[:space:]]*60000' ||
  fail "data.grf does not hold the new big.bin: $("$VORN" grf list "$GAME/data.grf")"
fragmentation=$("$VORN" grf info "$GAME/data.grf" | sed -n 's/^fragmentation *\([0-9]*\)%$/\1/p')
((fragmentation >= 20)) || fail "data.grf was defragmented (fragmentation '$fragmentation')"

echo "-- Cancel during the defragmentation drops the copy and keeps the patched archive"
GAME=$WORK/defrag
make_patcher "$GAME" "Net Defrag" "$URL" core3.ini
cp "$WORK/many.grf" "$GAME/data.grf"
(cd "$GAME" && wine_run "Vorn Patcher.exe") &
box=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vorn Patcher - KVT$' | head -1) ||
  fail "the defragment question was not asked"
xdotool key --window "$box" Return 2>/dev/null
for _ in $(seq 500); do [ -e "$GAME/tmp_defrag.dat" ] && break; sleep 0.02; done
[ -e "$GAME/tmp_defrag.dat" ] || fail "Yes did not start the defragmentation"
cancel_and_time "Net Defrag" "while defragmenting"
[ ! -e "$GAME/tmp_defrag.dat" ] || fail "the defragment copy was left behind"
[ "$(last_id)" == 1 ] || fail "the patch was not recorded (status id '$(last_id)')"
[ "$("$VORN" grf list "$GAME/data.grf" | awk '$2 == 1500' | wc -l)" == 20000 ] ||
  fail "data.grf does not hold the patched entries"
fragmentation=$("$VORN" grf info "$GAME/data.grf" | sed -n 's/^fragmentation *\([0-9]*\)%$/\1/p')
((fragmentation >= 20)) || fail "data.grf was replaced by a defragmented copy (fragmentation '$fragmentation')"

echo "-- Cancel while connecting to an FTP server that never answers"
GAME=$WORK/connecting
make_patcher "$GAME" "Net Connecting" "$URL" core1.ini "$SILENT_URL"
(cd "$GAME" && wine_run "Vorn Patcher.exe") &
timeout 30 xdotool search --sync --onlyvisible --name '^Net Connecting$' >/dev/null || fail "no window"
for _ in $(seq 150); do grep -q 'GET /plist1.txt' "$ACCESS_LOG" && break; sleep 0.2; done
sleep 2  # the patch list has arrived: the patch's FTP connection waits for a greeting
cancel_and_time "Net Connecting" "while connecting"
[ ! -e "$GAME/vorn.ace" ] || [ "$(last_id)" == 0 ] || fail "a patch was recorded"

echo "-- Cancel during the pause between two attempts"
GAME=$WORK/retrying
printf '[Main]\nallow=true\n[Patch]\nPatchList=plist4.txt\n' >"$SITE/core4.ini"
printf '1 %sstatus/502\n' "$URL" >"$SITE/plist4.txt"
make_patcher "$GAME" "Net Retrying" "$URL" core4.ini
(cd "$GAME" && wine_run "Vorn Patcher.exe") &
for _ in $(seq 150); do (($(grep -c 'GET /status/502' "$ACCESS_LOG") >= 2)) && break; sleep 0.1; done
(($(grep -c 'GET /status/502' "$ACCESS_LOG") >= 2)) || fail "the 502 answers were not retried"
cancel_and_time "Net Retrying" "between attempts"
(($(grep -c 'GET /status/502' "$ACCESS_LOG") < 11)) || fail "every attempt ran before the Cancel"

stop_site
echo "-- the cut patch was asked for twice, the second time for its rest only"
cat "$WORK/flaky.log"
mapfile -t patch < <(grep '^cut /p1.gpf ' "$WORK/flaky.log")
((${#patch[@]} == 2)) || fail "p1.gpf was asked for ${#patch[@]} times"
read -r _ _ status range if_range first_bytes _ <<<"${patch[0]}"
[ "$status $range" == "200 -" ] || fail "first request: ${patch[0]}"
read -r _ _ status range if_range bytes _ <<<"${patch[1]}"
[ "$status $range" == "206 bytes=$CUT-" ] && [ "$if_range" != - ] || fail "second request: ${patch[1]}"
((first_bytes + bytes <= SIZE * 3 / 2)) || fail "the server sent $((first_bytes + bytes)) bytes for $SIZE"
# The core file, the list and the patch went over a kept connection. The news box asks for "/" through the
# same process-wide connection pool, so one of them may take the connection that request leaves behind or
# open a second while it is held: two connections at most, never one for each.
connections=$(grep -E '^cut /(core1\.ini|plist1\.txt|p1\.gpf) ' "$WORK/flaky.log" | head -3 | awk '{print $7}' | sort -u)
(($(wc -l <<<"$connections") <= 2)) || fail "the core file, the list and the patch did not share a connection"
echo "PASS"
