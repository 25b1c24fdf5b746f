#!/usr/bin/env bash
# The window half of the demo, run by demo.sh under e2e_serve (VORN_HTTP_URL set): packs VornPatcher.exe
# with a generated skin into the game directory, runs it under Wine on a private display until the run has
# applied every patch, saves a screenshot of the window and closes it.
# usage: gui.sh GAME_DIR LAST_PATCH_ID SCREENSHOT_PNG
GAME=$1 LAST_ID=$2 SHOT=$3
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${VORN_BUILD:-$ROOT/build/native}
WIN64=${VORN_WIN64_BUILD:-$ROOT/build/win64}
VORN=$BUILD/src/cli/vorn
EXE=$WIN64/src/win32/VornPatcher.exe
CLOSER=$WIN64/tests/wine/tools/CloseWindow.exe
for file in "$EXE" "$CLOSER"; do
  [ -f "$file" ] || { echo "demo: $file is missing; run ./run build first" >&2; exit 1; }
done
command -v convert >/dev/null && command -v xdotool >/dev/null && command -v xwd >/dev/null || {
  echo "demo: the window demo needs ImageMagick, xdotool and xwd (./run setup)" >&2
  exit 1
}
source "$ROOT/tests/wine/lib.sh"

# The skin: a rounded dark-blue panel (the magenta corners are the key colour, cut from the window), a
# title band, and Start, Exit and Cancel buttons with alpha.
SKIN=$WORK/skin
mkdir -p "$SKIN"
# ImageMagick has no default font on a fresh machine: name the one setup installs.
FONT=DejaVu-Sans
convert -size 420x260 xc:'#FF00FF' \
  \( -size 420x260 gradient:'#2a4a86'-'#101a33' \) \
  \( -size 420x260 xc:black +antialias -fill white -draw 'roundrectangle 0,0 419,259 16,16' \) \
  -composite +antialias -fill '#0b1224' -draw 'rectangle 12,44 407,190' \
  -fill '#3f67b5' -draw 'rectangle 12,12 407,36' -type TrueColor BMP3:"$SKIN/background.bmp"
convert "$SKIN/background.bmp" -font "$FONT" -fill white -pointsize 14 -gravity north -annotate +0+15 'Vorn Patcher Demo' \
  -gravity northwest -pointsize 12 -fill '#9fb4dd' \
  -annotate +24+56 'Four patches from the demo server:' \
  -annotate +24+78 '1. 001-data.gpf: a GRF patch' \
  -annotate +24+96 '2. 002-sprites.vorn: a VORN patch into the archive' \
  -annotate +24+114 '3. 003-files.vorn: a VORN patch of loose files' \
  -annotate +24+132 '4. 004-saves.rgz: an RGZ bundle' \
  -type TrueColor BMP3:"$SKIN/background.bmp"
button() {  # name, colour, label
  convert -size 84x26 xc:none -fill "$2" -draw 'roundrectangle 0,0 83,25 6,6' \
    -font "$FONT" -fill white -pointsize 13 -gravity center -annotate +0+0 "$3" PNG32:"$SKIN/$1.png"
}
button start 'rgba(46,160,90,0.92)' Start
button exit 'rgba(170,50,60,0.92)' Exit
button cancel 'rgba(170,50,60,0.92)' Cancel

TITLE="Vorn Patcher Demo"
cat >"$WORK/config.ini" <<EOF
[URL]
base_url=$VORN_HTTP_URL
file_url=$VORN_HTTP_URL
core_file=core.ini
[Local]
status_file=vorn.ace
grf_file=data.grf
client_file=game.exe
[Skin]
background_file=background.bmp
window_style=none
windows_autosize=0
window_width=420
window_height=260
progress_bar_left=24
progress_bar_top=206
progress_bar_width=280
progress_bar_height=10
status_left=24
status_top=224
status_width=280
status_color=FFFFFF
status_alignment=left
start_normal=start.png
start_left=318
start_top=198
exit_normal=exit.png
exit_left=318
exit_top=228
cancel_normal=cancel.png
cancel_left=318
cancel_top=228
[Misc]
Title=$TITLE
[Language]
LangPatchingComplete=Patching complete. Press Start to play.
EOF
"$VORN" pack --exe "$EXE" --out "$GAME/VornPatcher.exe" --conf "$WORK/config.ini" --skin "$SKIN" >/dev/null ||
  fail "vorn pack failed"

echo "== VornPatcher.exe under Wine in $GAME"
(cd "$GAME" && wine_run VornPatcher.exe) &
for _ in $(seq 600); do [ "$(last_id)" == "$LAST_ID" ] && break; sleep 0.2; done
[ "$(last_id)" == "$LAST_ID" ] || fail "the run did not reach patch $LAST_ID (status file: '$(last_id)')"
window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$TITLE\$" | head -1)
[ -n "$window" ] || fail "no window titled $TITLE"
eval "$(xdotool getwindowgeometry --shell "$window")"

# The run has ended once Start is back (it is hidden while patches are applied); then the window is taken.
start_shown() {
  [ "$(convert "$WORK/screen.png" -format "%[fx:int(255*p{$((X + 360)),$((Y + 204))}.g)]" info:)" -gt 120 ]
}
for _ in $(seq 100); do
  xwd -root -silent | convert xwd:- "$WORK/screen.png"
  start_shown && break
  sleep 0.2
done
start_shown || fail "the window does not show the end of the run"
mkdir -p "$(dirname "$SHOT")"
convert "$WORK/screen.png" -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage "$SHOT"
echo "== screenshot of the window: $SHOT"
(cd "$WORK" && wine_run "$CLOSER" "$TITLE") || fail "the window did not close"
wine_wait_idle 60 || fail "the patcher did not end"
