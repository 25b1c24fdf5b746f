#!/usr/bin/env bash
# The skin under Wine as players meet it: a run-length coded (RLE8) bitmap background gives the window its
# picture and its shape, a double click on an image button launches its program once, a right press shows
# the button's pressed picture without clicking it, and a bordered window has the configured outer size.
# usage: skin_test.sh VORNPATCHER_EXE TOOLS_DIR VORN E2E_SERVE
EXE=$(realpath "$1") TOOLS=$(realpath "$2") VORN=$(realpath "$3") SERVE=$(realpath "$4")
source "$(dirname "$0")/lib.sh"
command -v xdotool >/dev/null && command -v convert >/dev/null || {
  echo "SKIP: xdotool or ImageMagick is not installed"
  exit 77
}

SITE=$WORK/site GAME=$WORK/game SRC=$WORK/src SKIN=$WORK/skin
mkdir -p "$GAME" "$SRC/data" "$SKIN"
printf 'hello\n' >"$SRC/data/readme.txt"
serve_one_patch "$VORN" "$SERVE" "$SRC"

# The background of gui_test.sh (magenta key colour around a blue panel with a magenta hole), run-length
# coded with 8 bits a pixel.
convert -size 300x220 xc:'#FF00FF' -fill '#2040A0' -draw 'rectangle 10,10 289,209' \
  -fill '#FF00FF' -draw 'rectangle 100,40 139,79' -type Palette -compress RLE BMP3:"$SKIN/bg.bmp"
[ "$(od -An -tu4 -j30 -N4 "$SKIN/bg.bmp" | tr -d ' ')" == 1 ] || fail "the background is not RLE8"
make_button_skin
convert -size 60x20 xc:'#F0F000' PNG24:"$SKIN/down.png"
{
  site_settings
  printf 'grf_file=data.grf\nclient_file=client.exe\n'
  button_skin_settings
  # A custom button of mode 1 at (20,20) that opens the recording client.
  printf 'buttons=1\nbutton1_normal=skin/start.png\nbutton1_down=skin/down.png\nbutton1_left=20\n'
  printf 'button1_top=20\nbutton1_mode=1\nbutton1_action=client.exe\n'
  printf '[Misc]\nTitle=Skin Test\n'
  # A final message long enough to reach under the Exit button at (200,180).
  printf '[Language]\nLangPatchingComplete=Patching complete, press Start to play the game\n'
} | sed -e 's/^status_width=.*/status_width=240\nstatus_alignment=right\nstatus_color=FF0000/' >"$WORK/config.ini"
SKIN_IMAGES+=(--image skin/down.png="$SKIN/down.png")
"$VORN" pack --exe "$EXE" --out "$GAME/Vorn Patcher.exe" --conf "$WORK/config.ini" "${SKIN_IMAGES[@]}" \
  >/dev/null || fail "vorn pack failed"
cp "$TOOLS/RecordClient.exe" "$GAME/client.exe"

(cd "$GAME" && wine_run "Vorn Patcher.exe") &
for _ in $(seq 300); do [ "$(last_id)" == 7 ] && break; sleep 0.2; done
[ "$(last_id)" == 7 ] || fail "the status file does not record patch 7 (got '$(last_id)')"
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Skin Test$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
sleep 1  # the end of the run repaints the window
# The screen in $WORK/screen.xwd; a grab that fails while another window goes away is tried again.
grab_screen() {
  for _ in $(seq 10); do
    xwd -root -silent >"$WORK/screen.xwd" 2>/dev/null && return
    sleep 0.2
  done
  fail "the screen cannot be grabbed"
}
pixel() {
  grab_screen
  convert "xwd:$WORK/screen.xwd" -format "%[hex:p{$((X + $1)),$((Y + $2))}]" info: | cut -c1-6
}

echo "-- the RLE8 background is drawn and shapes the window"
[ "$(pixel 50 100)" == 2040A0 ] || fail "the panel is not drawn: $(pixel 50 100) at (50,100)"
for point in '2 2' '297 217' '120 60'; do
  # shellcheck disable=SC2086
  [ "$(pixel $point)" != FF00FF ] || fail "key-colour pixel at ($point) is inside the window region"
done

launches() { [ -e "$GAME/client-args.txt" ] && wc -l <"$GAME/client-args.txt" || echo 0; }

echo "-- the Exit button lies above the status line"
# The red text shows through the button's 75% green only faintly; drawn above it, it would be pure red.
grab_screen
red=$(convert "xwd:$WORK/screen.xwd" -crop "60x20+$((X + 200))+$((Y + 180))" -format '%[fx:int(255*maxima.r)]' info:)
[ "$red" -lt 160 ] || fail "the status line is drawn over the Exit button (red $red in it)"

echo "-- a double click on a mode-1 button opens its program once"
xdotool mousemove "$((X + 40))" "$((Y + 30))" click --repeat 2 --delay 100 1
for _ in $(seq 150); do [ "$(launches)" -ge 1 ] && break; sleep 0.2; done
sleep 3  # time for a second launch to show
[ "$(launches)" == 1 ] || fail "a double click launched $(launches) times"
sleep 1  # the next press is not part of the double click
xdotool click 1
for _ in $(seq 150); do [ "$(launches)" -ge 2 ] && break; sleep 0.2; done
[ "$(launches)" == 2 ] || fail "a single click after the double click launched $(($(launches) - 1)) times"

echo "-- a right press shows the pressed picture and launches nothing"
xdotool mousedown 3
for _ in $(seq 25); do
  shown=$(pixel 40 30)
  [ "$shown" == F0F000 ] && break
  sleep 0.2
done
xdotool mouseup 3
[ "$shown" == F0F000 ] || fail "the right press shows $shown, not the pressed picture"
sleep 2
[ "$(launches)" == 2 ] || fail "the right press launched the program"

(cd "$WORK" && wine_run "$TOOLS/CloseWindow.exe" "Skin Test") || fail "the window did not close on request"
wine_wait_idle 60 || fail "the patcher did not end"

echo "-- a bordered window that does not size itself is window_width x window_height outside, with no caption buttons"
sed -e 's/^window_style=.*/window_style=single/' -e 's/^Title=.*/Title=Skin Border/' "$WORK/config.ini" \
  >"$WORK/border.ini"
"$VORN" pack --exe "$EXE" --out "$GAME/Vorn Patcher.exe" --conf "$WORK/border.ini" "${SKIN_IMAGES[@]}" \
  >/dev/null || fail "vorn pack failed"
(cd "$GAME" && wine_run "Vorn Patcher.exe") &
read -r width height client_width client_height caption_buttons clips_children \
  < <(cd "$WORK" && wine_run "$TOOLS/WindowFrame.exe" "Skin Border" | tr -d '\r') || fail "no bordered window"
[ "$width" == 300 ] && [ "$height" == 220 ] || fail "the bordered window is ${width}x$height outside, not 300x220"
[ "$client_width" -lt 300 ] && [ "$client_height" -lt 220 ] ||
  fail "the bordered window has no frame: client ${client_width}x$client_height"
[ "$caption_buttons" == 0 ] || fail "the bordered window has caption buttons"
[ "$clips_children" == 1 ] || fail "the window paints over its child windows"
(cd "$WORK" && wine_run "$TOOLS/CloseWindow.exe" "Skin Border") || fail "the window did not close on request"
wine_wait_idle 60 || fail "the patcher did not end"
echo "PASS"
