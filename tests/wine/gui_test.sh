#!/usr/bin/env bash
# The patcher's window under Wine: a skinned copy made by `vorn pack` patches its game directory from a
# web server on 127.0.0.1, shows the configured size and the shape of its bitmap background, and its Start
# button launches the client with the configured parameter and closes the window.
# usage: gui_test.sh VORNPATCHER_EXE TOOLS_DIR VORN E2E_SERVE
EXE=$(realpath "$1") TOOLS=$(realpath "$2") VORN=$(realpath "$3") SERVE=$(realpath "$4")
source "$(dirname "$0")/lib.sh"
command -v xdotool >/dev/null && command -v convert >/dev/null && command -v xprop >/dev/null || {
  echo "SKIP: xdotool, xprop or ImageMagick is not installed"
  exit 77
}

SITE=$WORK/site GAME=$WORK/game SRC=$WORK/src SKIN=$WORK/skin
mkdir -p "$SITE" "$GAME" "$SRC/data/texture" "$SKIN"

# The patch server: one GRF patch, served until this script ends.
seq 1 5000 >"$SRC/data/texture/wall.txt"
printf 'hello\n' >"$SRC/data/readme.txt"
serve_one_patch "$VORN" "$SERVE" "$SRC"

# The skin: a 300x220 bitmap, magenta (the key colour, from its top-left pixel) around a blue panel with
# a magenta hole; PNG buttons with alpha.
convert -size 300x220 xc:'#FF00FF' -fill '#2040A0' -draw 'rectangle 10,10 289,209' \
  -fill '#FF00FF' -draw 'rectangle 100,40 139,79' -type TrueColor BMP3:"$SKIN/bg.bmp"
make_button_skin
{
  cat <<EOF
[URL]
base_url=$URL
file_url=$URL
core_file=core.ini
[Local]
status_file=vorn.ace
grf_file=data.grf
client_file=client.exe
client_parameter=-t:secret 1rag1
EOF
  button_skin_settings
  printf '[Misc]\nTitle=GUI Test\n'
} >"$WORK/config.ini"
printf '[Language]\n' >"$WORK/language.ini"
"$VORN" pack --exe "$EXE" --out "$GAME/Vorn Patcher.exe" --conf "$WORK/config.ini" --lang "$WORK/language.ini" \
  "${SKIN_IMAGES[@]}" >/dev/null || fail "vorn pack failed"
cp "$TOOLS/RecordClient.exe" "$GAME/client.exe"

echo "-- a complete run patches the game directory"
(cd "$GAME" && wine_run "Vorn Patcher.exe") &
for _ in $(seq 300); do [ "$(last_id)" == 7 ] && break; sleep 0.2; done
[ "$(last_id)" == 7 ] || fail "the status file does not record patch 7 (got '$(last_id)')"
listing=$("$VORN" grf list "$GAME/data.grf") || fail "data.grf cannot be listed"
for name in 'data\texture\wall.txt' 'data\readme.txt'; do
  grep -qF "$name" <<<"$listing" || fail "entry $name missing from data.grf: $listing"
done

echo "-- the window has the configured size and the shape of its background"
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^GUI Test$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" == 300 ] && [ "$HEIGHT" == 220 ] || fail "window is ${WIDTH}x$HEIGHT, not 300x220"
sleep 1  # the end of the run repaints the window
xwd -root -silent | convert xwd:- "$WORK/screen.png"
pixel() { convert "$WORK/screen.png" -format "%[hex:p{$((X + $1)),$((Y + $2))}]" info: | cut -c1-6; }
[ "$(pixel 50 100)" == 2040A0 ] || fail "the panel is not drawn: $(pixel 50 100) at (50,100)"
for point in '2 2' '297 217' '120 60'; do
  # shellcheck disable=SC2086
  [ "$(pixel $point)" != FF00FF ] || fail "key-colour pixel at ($point) is inside the window region"
done

echo "-- without FadeOnDrag a press on the background leaves the window opaque"
xdotool mousemove "$((X + 50))" "$((Y + 100))" mousedown 1
sleep 0.5
opacity=$(window_opacity "$window")
xdotool mouseup 1
[ "$opacity" == 255 ] || fail "the window faded to $opacity without FadeOnDrag"

echo "-- Start launches the client with its parameter and closes the window"
xdotool mousemove "$((X + 230))" "$((Y + 160))" click 1
for _ in $(seq 100); do [ -s "$GAME/client-args.txt" ] && break; sleep 0.2; done
[ -s "$GAME/client-args.txt" ] || fail "the client was not started"
grep -qF -- '-t:secret 1rag1' "$GAME/client-args.txt" || fail "client command line: $(cat "$GAME/client-args.txt")"
wine_wait_idle 60 || fail "the window did not close"

echo "-- after a failed run (no patch list) Start launches nothing"
FAILED=$WORK/failed
mkdir -p "$FAILED"
printf '[Main]\nallow=true\n[Patch]\nPatchList=missing.txt\n' >"$SITE/broken.ini"
sed -e 's/^core_file=.*/core_file=broken.ini/' -e 's/^Title=.*/Title=GUI Failed/' "$WORK/config.ini" >"$WORK/failed.ini"
"$VORN" pack --exe "$EXE" --out "$FAILED/Vorn Patcher.exe" --conf "$WORK/failed.ini" --lang "$WORK/language.ini" \
  "${SKIN_IMAGES[@]}" >/dev/null || fail "vorn pack failed"
cp "$TOOLS/RecordClient.exe" "$FAILED/client.exe"
(cd "$FAILED" && wine_run "Vorn Patcher.exe") &
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^GUI Failed$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
# Start (hidden during the run) reappears, disabled, once the run has ended.
for _ in $(seq 150); do
  xwd -root -silent | convert xwd:- "$WORK/screen.png"
  [ "$(pixel 230 160)" != 2040A0 ] && break
  sleep 0.2
done
[ "$(pixel 230 160)" != 2040A0 ] || fail "the failed run did not end with Start shown"
xdotool mousemove "$((X + 230))" "$((Y + 160))" click 1
sleep 2
[ ! -e "$FAILED/client-args.txt" ] || fail "Start launched the client after a failed run"
xdotool search --onlyvisible --name '^GUI Failed$' >/dev/null || fail "Start closed the window after a failed run"
(cd "$WORK" && wine_run "$TOOLS/CloseWindow.exe" "GUI Failed") || fail "the window did not close on request"
wine_wait_idle 60 || fail "the patcher did not end"
echo "PASS"
