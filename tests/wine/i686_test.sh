#!/usr/bin/env bash
# The i686 release build, as players get it, under Debian's 32-bit Wine through qemu-i386 (user mode):
# vorn.exe patches a game folder from nginx on 127.0.0.1 and exits by itself with the archive and the status
# file the Linux vorn writes, and the packed VornPatcher.exe patches its folder, shows its finished window
# and closes on Exit. Every 32-bit start costs 30-40 s of emulation, so the runs share one prefix.
# qemu-i386 shares the thread-local segment descriptors of all threads (see qemu/own_segments.c); the
# programs run with that preload, and qemu/threads_limit.c shows, without it, what they would meet.
# usage: i686_test.sh VORNPATCHER_EXE VORN_EXE VORN E2E_SERVE
EXE=$(realpath "$1") VORN_EXE=$(realpath "$2") VORN=$(realpath "$3") SERVE=$(realpath "$4")
HERE=$(cd "$(dirname "$0")" && pwd)
WINE32=/usr/lib/wine/wine
if [ ! -x "$WINE32" ] || ! command -v qemu-i386 >/dev/null || ! command -v i686-w64-mingw32-gcc >/dev/null; then
  echo "SKIP: wine32:i386, qemu-user or the i686 mingw-w64 compiler is not installed"
  exit 77
fi
source "$HERE/lib.sh"
command -v xdotool >/dev/null && command -v convert >/dev/null || {
  echo "SKIP: xdotool or ImageMagick is not installed"
  exit 77
}
[ -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] || fail "the Wine prefix has no 32-bit part"

# Linked far above the libraries: where the loader would put it, it shifts them, and Wine could then no
# longer map its shared user data at 0x7ffe0000 (seen).
gcc -m32 -O2 -shared -fPIC -Wl,-Ttext-segment=0xe0000000 -o "$WORK/own_segments.so" "$HERE/qemu/own_segments.c" \
  -ldl -lpthread || fail "the preload does not build"
i686-w64-mingw32-gcc -O2 -o "$WORK/threads_limit.exe" "$HERE/qemu/threads_limit.c" ||
  fail "threads_limit.exe does not build"

# A 32-bit program under the prefix's Wine, ended after $LIMIT seconds (exit 124); the preload unless PLAIN=1.
# Without WINELOADERNOEXEC the loader would re-execute itself natively, which this kernel cannot.
wine32_run() {
  local preload=(-E LD_PRELOAD="$WORK/own_segments.so")
  [ "${PLAIN:-}" != 1 ] || preload=()
  "$WINESERVER" >/dev/null 2>&1 || true
  WINELOADERNOEXEC=1 timeout "${LIMIT:-180}" qemu-i386 "${preload[@]}" -L / "$WINE32" "$@"
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The limit itself, beside the first run of ours: eight threads that wait for one event. Their confused
# requests can crash the Wine server (seen), so they get a prefix and a server of their own, and what is left
# of that prefix's processes is ended by id afterwards: a crashed server cannot end them.
copy_prefix "$WORK/limit-prefix"
(
  export WINEPREFIX=$WORK/limit-prefix
  status=0
  PLAIN=1 LIMIT=80 wine32_run "$WORK/threads_limit.exe" >"$WORK/limit.out" 2>&1 || status=$?
  echo "$status" >"$WORK/limit.status"
  "$WINESERVER" -k 2>/dev/null || true
  for process in $(pgrep -f 'wineserver|C:\\windows\\'); do
    grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$process/environ" 2>/dev/null && kill "$process" 2>/dev/null
  done
  true
) &
LIMIT_PID=$!

echo "-- vorn.exe patch: three patches from nginx, then it exits by itself"
SITE=$WORK/site SRC=$WORK/src GAME=$WORK/game LINUX_GAME=$WORK/linux-game
mkdir -p "$SITE" "$SRC/data/texture" "$GAME" "$LINUX_GAME"
seq 1 20000 >"$SRC/data/texture/wall.txt"
printf 'readme\n' >"$SRC/readme.txt"
head -c 70000 /dev/urandom >"$SRC/data/noise.bin"
"$VORN" mkpatch gpf --out "$SITE/0001.gpf" "$SRC" >/dev/null || fail "vorn mkpatch gpf failed"
"$VORN" mkpatch vorn --out "$SITE/0002.vorn" --grf --delete 'data\noise.bin' "$SRC" >/dev/null ||
  fail "vorn mkpatch vorn failed"
"$VORN" mkpatch rgz --out "$SITE/0003.rgz" "$SRC" >/dev/null || fail "vorn mkpatch rgz failed"
printf '[Main]\nallow=true\n[Patch]\nPatchList=plist.txt\n' >"$SITE/core.ini"
printf '1 0001.gpf\n2 0002.vorn\n3 0003.rgz\n' >"$SITE/plist.txt"
printf '<html><body>News</body></html>\n' >"$SITE/news.html"
chmod -R a+rX "$WORK"
serve_site "$SERVE" "$SITE"
site_settings >"$WORK/game.ini"
printf 'grf_file=data.grf\n' >>"$WORK/game.ini"
status=0
wine32_run "$VORN_EXE" patch --dir "$(winpath "$GAME")" \
  --config "$(winpath "$WORK/game.ini")" >"$WORK/patch.out" 2>&1 || status=$?
[ "$status" != 124 ] || fail "vorn.exe patch did not end within 180 s: $(tr '\r' '\n' <"$WORK/patch.out" | tail -5)"
[ "$status" == 0 ] || fail "vorn.exe patch exited with $status: $(tr '\r' '\n' <"$WORK/patch.out" | tail -5)"
[ "$(last_id)" == 3 ] ||
  fail "the status file does not record patch 3 (got '$(last_id)'): $(tr '\r' '\n' <"$WORK/patch.out" | tail -5)"
"$VORN" patch --dir "$LINUX_GAME" --config "$WORK/game.ini" >/dev/null 2>&1 || fail "vorn patch failed"
for file in data.grf vorn.ace readme.txt data/texture/wall.txt; do
  cmp -s "$GAME/$file" "$LINUX_GAME/$file" || fail "vorn.exe wrote $file unlike the Linux vorn"
done

echo "-- without the preload, eight waiting threads already fail under qemu-i386"
wait "$LIMIT_PID"
if [ "$(cat "$WORK/limit.status")" == 0 ] && grep -q '8 threads ended' "$WORK/limit.out"; then
  fail "threads_limit.exe ran without the preload: this qemu-i386 keeps descriptors per thread, the preload can go"
fi
echo "threads_limit.exe: exit $(cat "$WORK/limit.status"), $(tr '\r' '\n' <"$WORK/limit.out" | grep -a . | head -1)"

echo "-- VornPatcher.exe patches its folder, shows the finished window and closes on Exit"
WINDOW_GAME=$WORK/window-game SKIN=$WORK/skin
mkdir -p "$WINDOW_GAME" "$SKIN"
# The background of the other window tests: magenta (the key colour) around a blue panel with a hole.
convert -size 300x220 xc:'#FF00FF' -fill '#2040A0' -draw 'rectangle 10,10 289,209' \
  -fill '#FF00FF' -draw 'rectangle 100,40 139,79' -type TrueColor BMP3:"$SKIN/bg.bmp"
make_button_skin
cat >"$WORK/window.ini" <<EOF
[URL]
base_url=$URL
file_url=$URL
core_file=core.ini
notice_file=news.html
[Local]
status_file=vorn.ace
grf_file=data.grf
$(button_skin_settings)
notice_left=20
notice_top=20
notice_width=100
notice_height=60
[Misc]
Title=i686 Test
EOF
printf '[Language]\nLangPatchingComplete=Patching complete.\n' >"$WORK/language.ini"
"$VORN" pack --exe "$EXE" --out "$WINDOW_GAME/Vorn Patcher.exe" --conf "$WORK/window.ini" \
  --lang "$WORK/language.ini" "${SKIN_IMAGES[@]}" >/dev/null || fail "vorn pack failed"
(cd "$WINDOW_GAME" && wine32_run "Vorn Patcher.exe" >"$WORK/window.out" 2>&1; echo $? >"$WORK/window.status") &
WINDOW_PID=$!
GAME=$WINDOW_GAME
for _ in $(seq 600); do [ "$(last_id)" == 3 ] || kill -0 "$WINDOW_PID" 2>/dev/null || break; [ "$(last_id)" == 3 ] && break; sleep 0.2; done
[ "$(last_id)" == 3 ] || fail "the window's run did not record patch 3 (got '$(last_id)'): $(tail -3 "$WORK/window.out")"
cmp -s "$WINDOW_GAME/data.grf" "$LINUX_GAME/data.grf" || fail "the window's run wrote data.grf unlike the Linux vorn"
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^i686 Test$' | head -1)
[ -n "$window" ] || fail "the window did not appear"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" == 300 ] && [ "$HEIGHT" == 220 ] || fail "window is ${WIDTH}x$HEIGHT, not 300x220"
pixel() { convert "$WORK/screen.png" -format "%[hex:p{$((X + $1)),$((Y + $2))}]" info: | cut -c1-6; }
# Start, hidden during the run, is drawn again once the run has ended.
for _ in $(seq 150); do
  xwd -root -silent | convert xwd:- "$WORK/screen.png"
  [ "$(pixel 230 160)" != 2040A0 ] && break
  sleep 0.2
done
[ "$(pixel 230 160)" != 2040A0 ] || fail "the finished window does not show Start"
[ "$(pixel 230 190)" != 2040A0 ] || fail "the finished window does not show Exit"
convert "$WORK/screen.png" -crop "160x13+$((X + 20))+$((Y + 185))" +repage "$WORK/status.png"
[ "$(convert "$WORK/status.png" -format '%k' info:)" -gt 2 ] || fail "the finished window's status line shows no text"
[ "$(pixel 50 100)" == 2040A0 ] || fail "the panel is not drawn: $(pixel 50 100) at (50,100)"
for point in '2 2' '297 217' '120 60'; do
  # shellcheck disable=SC2086
  [ "$(pixel $point)" != FF00FF ] || fail "key-colour pixel at ($point) is inside the window region"
done
xdotool mousemove "$((X + 230))" "$((Y + 190))" click 1
for _ in $(seq 300); do kill -0 "$WINDOW_PID" 2>/dev/null || break; sleep 0.2; done
! kill -0 "$WINDOW_PID" 2>/dev/null || fail "the patcher did not end within 60 s of Exit"
[ "$(cat "$WORK/window.status")" == 0 ] || fail "the patcher exited with $(cat "$WORK/window.status")"
echo "PASS"
