#!/usr/bin/env bash
# The window half of the demo, run by demo.sh under e2e_serve: runs the branded patcher of the sample
# (packed by the operators' guide) in a fresh game directory under Wine on a private display until the run
# has applied every patch, saves a screenshot of the window and closes it.
# usage: gui.sh GAME_DIR PACKED_EXE LAST_PATCH_ID SCREENSHOT_PNG
GAME=$1 PACKED=$2 LAST_ID=$3 SHOT=$4
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WIN64=${VORN_WIN64_BUILD:-$ROOT/build/win64}
CLOSER=$WIN64/tests/wine/tools/CloseWindow.exe
for file in "$PACKED" "$CLOSER"; do
  [ -f "$file" ] || { echo "demo: $file is missing; run ./run build first" >&2; exit 1; }
done
command -v convert >/dev/null && command -v xdotool >/dev/null && command -v xwd >/dev/null || {
  echo "demo: the window demo needs ImageMagick, xdotool and xwd (./run setup)" >&2
  exit 1
}
source "$ROOT/tests/wine/lib.sh"

# The title the sample's configuration gives the window.
TITLE="Sample Server Patcher"
cp "$PACKED" "$GAME/VornPatcher.exe"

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
