#!/usr/bin/env bash
# Settings texts under Wine in both encodings an operator's editor writes: the same configuration and
# language text, once in Windows-1252 and once in UTF-8, give the same window title and the same status
# line, and a non-ASCII grf_file and client_file work in a game folder with a non-ASCII name.
# usage: text_test.sh VORNPATCHER_EXE TOOLS_DIR VORN E2E_SERVE
EXE=$(realpath "$1") TOOLS=$(realpath "$2") VORN=$(realpath "$3") SERVE=$(realpath "$4")
source "$(dirname "$0")/lib.sh"
command -v xdotool >/dev/null && command -v convert >/dev/null && command -v iconv >/dev/null || {
  echo "SKIP: xdotool, ImageMagick or iconv is not installed"
  exit 77
}

SITE=$WORK/site SRC=$WORK/src SKIN=$WORK/skin
mkdir -p "$SITE" "$SRC/data" "$SKIN"
printf 'hello\n' >"$SRC/data/readme.txt"
serve_one_patch "$VORN" "$SERVE" "$SRC"

convert -size 300x220 xc:'#2040A0' -type TrueColor BMP3:"$SKIN/bg.bmp"
make_button_skin

# The settings, written in UTF-8 here and converted to Windows-1252 for the other run.
{
  site_settings
  printf 'grf_file=Ragnarök.grf\nclient_file=Café.exe\nclient_parameter=-t:Crème 1\n'
  button_skin_settings
  printf '[Misc]\nTitle=Café Patcher\n'
} >"$WORK/config-utf8.ini"
printf '[Language]\nLangPatchingComplete=Prêt à jouer — €5\n' >"$WORK/language-utf8.ini"
for text in config language; do
  iconv -f UTF-8 -t WINDOWS-1252 "$WORK/$text-utf8.ini" >"$WORK/$text-ansi.ini" || fail "iconv failed"
done
cmp -s "$WORK/config-utf8.ini" "$WORK/config-ansi.ini" && fail "the two encodings are the same bytes"

# Runs the patcher packed with the settings in encoding $1 from game folder $2 until its run has ended,
# keeps a picture of its status line in $WORK/status-$1.png, and clicks Start.
run_in() {
  local encoding=$1 game=$2
  mkdir -p "$game"
  "$VORN" pack --exe "$EXE" --out "$game/Vorn Patcher.exe" --conf "$WORK/config-$encoding.ini" \
    --lang "$WORK/language-$encoding.ini" "${SKIN_IMAGES[@]}" >/dev/null || fail "vorn pack failed"
  cp "$TOOLS/RecordClient.exe" "$game/Café.exe"
  (cd "$game" && wine_run "Vorn Patcher.exe") &
  GAME=$game
  for _ in $(seq 300); do [ "$(last_id)" == 7 ] && break; sleep 0.2; done
  [ "$(last_id)" == 7 ] || fail "$encoding: the status file does not record patch 7 (got '$(last_id)')"
  "$VORN" grf list "$game/Ragnarök.grf" | grep -qF 'data\readme.txt' ||
    fail "$encoding: Ragnarök.grf does not hold the patch"

  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Café Patcher$' | head -1)
  [ -n "$window" ] || fail "$encoding: no window is titled 'Café Patcher'"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  sleep 1  # the end of the run repaints the window
  xwd -root -silent | convert xwd:- -crop "160x13+$((X + 20))+$((Y + 185))" +repage "$WORK/status-$encoding.png"
  [ "$(convert "$WORK/status-$encoding.png" -format '%k' info:)" -gt 2 ] ||
    fail "$encoding: the status line shows no text"

  xdotool mousemove "$((X + 230))" "$((Y + 160))" click 1
  for _ in $(seq 100); do [ -s "$game/client-args.txt" ] && break; sleep 0.2; done
  grep -qF 'Café.exe' "$game/client-args.txt" 2>/dev/null ||
    fail "$encoding: Café.exe was not started: $(cat "$game/client-args.txt" 2>/dev/null)"
  grep -qF -- '-t:Crème 1' "$game/client-args.txt" || fail "$encoding: parameter: $(cat "$game/client-args.txt")"
  wine_wait_idle 60 || fail "$encoding: the window did not close"
}

for encoding in ansi utf8; do
  echo "-- settings in $encoding, game folder 'Jeux Été $encoding'"
  run_in "$encoding" "$WORK/Jeux Été $encoding"
done

echo "-- both encodings show the same status line"
differing=$(compare -metric AE "$WORK/status-ansi.png" "$WORK/status-utf8.png" null: 2>&1) || true
[ "$differing" == 0 ] || fail "the status lines differ in $differing pixels"
echo "PASS"
