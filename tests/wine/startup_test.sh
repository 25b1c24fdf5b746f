#!/usr/bin/env bash
# The Windows program's start-up under Wine: the refusal without configuration, and the self-replacement
# handshake of a copy branded with `vorn pack`.
# usage: startup_test.sh VORNPATCHER_EXE BOXREADER_EXE VORN
EXE=$(realpath "$1") BOXREADER=$(realpath "$2") VORN=$(realpath "$3")
CLOSER=$(dirname "$BOXREADER")/CloseWindow.exe
source "$(dirname "$0")/lib.sh"

echo "-- no block and no config.ini: the missing-configuration box, then exit code 0"
mkdir "$WORK/bare"
cp "$EXE" "$WORK/bare/VornPatcher.exe"
(cd "$WORK/bare" && wine_run VornPatcher.exe; echo $? >"$WORK/bare.rc") &
program=$!
(cd "$WORK" && wine_run "$BOXREADER" "Vorn Patcher" >"$WORK/box.txt") || fail "no message box appeared"
wait $program
# Wine's message box keeps the line break but not its carriage return.
text=$(tr -d '\r' <"$WORK/box.txt")
expected=$'Thank you for using Vorn Patcher but it seems config data is missing.\nPatcher will not function without config data.'
[ "$text" == "$expected" ] || fail "box text was: $text"
[ "$(cat "$WORK/bare.rc")" == 0 ] || fail "exit code $(cat "$WORK/bare.rc")"

echo "-- a packed copy started with @idunno replaces the target and relaunches it"
game="$WORK/game dir"
mkdir -p "$game" "$WORK/skin"
# vorn pack needs the keys of a run; nothing listens at this address, so the run ends at once.
printf '[URL]\nbase_url=http://127.0.0.1:9/\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\n[Misc]\nTitle=Branded\n' \
  >"$WORK/config.ini"
printf '[Language]\ngetting_file=Fetching %%s\n' >"$WORK/language.ini"
head -c 3000 /dev/urandom >"$WORK/skin/bg.bmp"
head -c 500 /dev/urandom >"$WORK/skin/start.png"
"$VORN" pack --exe "$EXE" --out "$game/tmp.exe" --conf "$WORK/config.ini" --lang "$WORK/language.ini" \
  --image skin/bg.bmp="$WORK/skin/bg.bmp" --image skin/start.png="$WORK/skin/start.png" || fail "vorn pack failed"
listing=$("$VORN" pack --list "$game/tmp.exe")
for name in conf lang skin/bg.bmp skin/start.png; do
  grep -q " $name$" <<<"$listing" || fail "entry $name missing from the listing: $listing"
done
cp "$game/tmp.exe" "$WORK/new.exe"
printf 'old patcher' >"$game/Vorn Patcher.exe"

(cd "$game" && wine_run tmp.exe @idunno "Vorn Patcher.exe") || fail "the new copy failed"
# The relaunched copy removes tmp.exe once the new copy has ended (it retries once a second).
for _ in $(seq 60); do [ -e "$game/tmp.exe" ] || break; sleep 0.5; done
# The relaunched copy opens its window, captioned by the packed settings; closing it ends the program.
(cd "$WORK" && wine_run "$CLOSER" Branded) || fail "no window captioned Branded closed"
wine_wait_idle 60 || fail "Wine processes did not end"
cmp -s "$WORK/new.exe" "$game/Vorn Patcher.exe" || fail "the target was not replaced by the new copy"
[ ! -e "$game/tmp.exe" ] || fail "tmp.exe is still there: the relaunched copy did not run"
echo "PASS"
