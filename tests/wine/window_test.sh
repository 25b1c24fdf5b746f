#!/usr/bin/env bash
# Dragging and fading the patcher's window under Wine: the left button alone on the window's surface fades
# the window (Wine hands a layered window's opacity to X as _NET_WM_WINDOW_OPACITY) and moves it with the
# pointer; Ctrl held, or a press on an image button, does neither; a window that cannot be moved still
# fades. The first window plays looped background music meanwhile (the sound itself is not checked) and
# its news box loads its page from the web server (Wine has no HTML engine here, so the box stays hidden).
# usage: window_test.sh VORNPATCHER_EXE TOOLS_DIR VORN E2E_SERVE
EXE=$(realpath "$1") TOOLS=$(realpath "$2") VORN=$(realpath "$3") SERVE=$(realpath "$4")
source "$(dirname "$0")/lib.sh"
command -v xdotool >/dev/null && command -v convert >/dev/null && command -v xprop >/dev/null || {
  echo "SKIP: xdotool, xprop or ImageMagick is not installed"
  exit 77
}

SITE=$WORK/site SKIN=$WORK/skin
mkdir -p "$SITE" "$SKIN"

# The server has nothing to patch, so each run ends at once with Start shown.
printf '[Main]\nallow=true\n[Patch]\nPatchList=plist.txt\n' >"$SITE/core.ini"
: >"$SITE/plist.txt"
printf '<html><body>News</body></html>\n' >"$SITE/news.html"
chmod -R a+rX "$WORK"
serve_site "$SERVE" "$SITE"

# A plain 300x220 bitmap background and one image button (mode 7: a click does nothing) at 20,20.
convert -size 300x220 xc:'#2040A0' -type TrueColor BMP3:"$SKIN/bg.bmp"
convert -size 60x40 xc:'rgba(220,40,40,0.9)' PNG32:"$SKIN/button.png"

# Packs a patcher into folder $1 titled $2, movable by its surface when $3 is 1, with the sections of
# standard input appended to its settings.
pack_patcher() {
  local folder=$1 title=$2 movable=$3
  mkdir -p "$folder"
  {
    cat <<EOF
[URL]
base_url=$URL
file_url=$URL
core_file=core.ini
notice_file=news.html
[Local]
status_file=vorn.ace
grf_file=data.grf
[Skin]
background_file=skin/bg.bmp
window_style=none
windows_autosize=0
window_width=300
window_height=220
buttons=1
button1_normal=skin/button.png
button1_left=20
button1_top=20
button1_mode=7
window_handle_move=$movable
notice_left=100
notice_top=20
notice_width=180
notice_height=100
[Misc]
Title=$title
FadeOnDrag=1
EOF
    cat
  } >"$folder.ini"
  printf '[Language]\n' >"$WORK/language.ini"
  "$VORN" pack --exe "$EXE" --out "$folder/Vorn Patcher.exe" --conf "$folder.ini" --lang "$WORK/language.ini" \
    --image skin/bg.bmp="$SKIN/bg.bmp" --image skin/button.png="$SKIN/button.png" >/dev/null ||
    fail "vorn pack failed"
}

# Starts the patcher of folder $1 and sets WINDOW to its window, titled $2.
start_patcher() {
  (cd "$1" && wine_run "Vorn Patcher.exe") &
  WINDOW=$(timeout 30 xdotool search --sync --onlyvisible --name "^$2\$" | head -1)
  [ -n "$WINDOW" ] || fail "the window '$2' did not appear"
}

# Waits up to 3 s for the opacity to satisfy the arithmetic test $1 (on $o).
wait_opacity() {
  local o
  for _ in $(seq 30); do
    o=$(window_opacity "$WINDOW")
    (($1)) && return 0
    sleep 0.1
  done
  return 1
}
corner() {
  eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
  echo "$X $Y"
}
# Presses the left button at window point ($1,$2), moves the pointer by (+40,+30) and releases it.
drag_from() {
  eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
  xdotool mousemove "$((X + $1))" "$((Y + $2))" mousedown 1
  sleep 0.3
  for step in 1 2 3 4; do
    xdotool mousemove "$((X + $1 + 10 * step))" "$((Y + $2 + 15 * step / 2))"
    sleep 0.1
  done
  sleep 0.3
  xdotool mouseup 1
  sleep 0.3
}

# With background music: a short sound, looped.
mkdir -p "$WORK/movable"
python3 - "$WORK/movable/music.wav" <<'EOF'
import sys, wave
with wave.open(sys.argv[1], "wb") as sound:
    sound.setnchannels(1)
    sound.setsampwidth(2)
    sound.setframerate(8000)
    sound.writeframes(bytes(2 * 800))
EOF
pack_patcher "$WORK/movable" "Window Test" 1 <<'EOF'
[BGM]
bgm=music.wav
BGMLoop=1
Volume=5
EOF
start_patcher "$WORK/movable" "Window Test"
sleep 2  # let the run end

echo "-- pressing on the background fades the window; releasing brings it back"
[ "$(window_opacity "$WINDOW")" == 255 ] || fail "the window starts with opacity $(window_opacity "$WINDOW")"
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
xdotool mousemove "$((X + 150))" "$((Y + 150))" mousedown 1
wait_opacity 'o == 145' || fail "holding the button faded the window to $(window_opacity "$WINDOW"), not 145"
xdotool mouseup 1
wait_opacity 'o == 255' || fail "after the release the opacity is $(window_opacity "$WINDOW"), not 255"

echo "-- dragging the background moves the window by the pointer's movement"
before=$(corner)
drag_from 150 150
read -r x0 y0 <<<"$before"
for _ in $(seq 30); do  # the last move may still be on its way to X
  read -r x1 y1 <<<"$(corner)"
  [ "$((x1 - x0)) $((y1 - y0))" == "40 30" ] && break
  sleep 0.1
done
[ "$((x1 - x0)) $((y1 - y0))" == "40 30" ] || fail "the window moved by ($((x1 - x0)),$((y1 - y0))), not (40,30)"
wait_opacity 'o == 255' || fail "after the drag the opacity is $(window_opacity "$WINDOW")"

echo "-- with Ctrl held the window neither moves nor fades"
before=$(corner)
xdotool keydown ctrl
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
xdotool mousemove "$((X + 150))" "$((Y + 150))" mousedown 1
sleep 0.5
faded=$(window_opacity "$WINDOW")
xdotool mousemove "$((X + 190))" "$((Y + 180))"
sleep 0.3
xdotool mouseup 1 keyup ctrl
sleep 0.3
[ "$faded" == 255 ] || fail "Ctrl and the left button faded the window to $faded"
[ "$(corner)" == "$before" ] || fail "Ctrl and the left button moved the window from $before to $(corner)"

echo "-- a double click held on the background does not fade the window"
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
xdotool mousemove "$((X + 150))" "$((Y + 150))" click 1 mousedown 1
sleep 0.5
faded=$(window_opacity "$WINDOW")
xdotool mouseup 1
[ "$faded" == 255 ] || fail "a held double click faded the window to $faded"

echo "-- pressing on an image button neither moves nor fades the window"
before=$(corner)
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
xdotool mousemove "$((X + 40))" "$((Y + 30))" mousedown 1
sleep 0.5
faded=$(window_opacity "$WINDOW")
xdotool mouseup 1
[ "$faded" == 255 ] || fail "a press on the image button faded the window to $faded"
drag_from 40 30
[ "$(corner)" == "$before" ] || fail "a drag from the image button moved the window from $before to $(corner)"
(cd "$WORK" && wine_run "$TOOLS/CloseWindow.exe" "Window Test") || fail "the window did not close"
grep -q '^GET /plist.txt 200 ' "$ACCESS_LOG" || fail "the run with music and news did not reach the patch list"
grep -q '^GET /news.html 200 ' "$ACCESS_LOG" || fail "the news box did not load base_url + notice_file: $(cat "$ACCESS_LOG")"
wine_wait_idle 60 || fail "the patcher did not end"

echo "-- a window that cannot be moved fades but stays where it is"
pack_patcher "$WORK/fixed" "Window Fixed" 0 </dev/null
start_patcher "$WORK/fixed" "Window Fixed"
sleep 2
before=$(corner)
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
xdotool mousemove "$((X + 150))" "$((Y + 150))" mousedown 1
wait_opacity 'o == 145' || fail "the fixed window faded to $(window_opacity "$WINDOW"), not 145"
xdotool mousemove "$((X + 190))" "$((Y + 180))"
sleep 0.3
xdotool mouseup 1
wait_opacity 'o == 255' || fail "after the release the fixed window's opacity is $(window_opacity "$WINDOW")"
[ "$(corner)" == "$before" ] || fail "the fixed window moved from $before to $(corner)"
(cd "$WORK" && wine_run "$TOOLS/CloseWindow.exe" "Window Fixed") || fail "the window did not close"
wine_wait_idle 60 || fail "the patcher did not end"
echo "PASS"
