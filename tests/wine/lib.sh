# Shared set-up for tests that run the Windows build under Wine: a private display and Wine prefix, both
# removed when the test ends. Source it; it defines wine_run and sets WORK to a scratch folder.
set -euo pipefail

# Debian's wine64 package keeps both programs out of PATH.
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
if [ ! -x "$WINE" ] || [ ! -x "$WINESERVER" ] || ! command -v Xvfb >/dev/null; then
  echo "SKIP: wine64 or Xvfb is not installed"
  exit 77
fi

WORK=$(mktemp -d /tmp/vorn-wine-XXXXXX)
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XVFB_PID=$!

wine_cleanup() {
  WINEPREFIX=$WORK/prefix "$WINESERVER" -k >/dev/null 2>&1 || true
  kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap wine_cleanup EXIT

for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$WORK/display")
# Booting a prefix costs 10-20 s of CPU, so the tests on one machine boot one, once, under a lock, and each
# test starts from a copy of it: hard links to its 700 MB of files, but real copies of the registry, which
# Wine rewrites in place.
TEMPLATE=/tmp/vorn-wine-template-$(id -u)-$("$WINE" --version | tr -c 'A-Za-z0-9.\n' -)
# A prefix booted while 32-bit Wine is installed also holds the 32-bit system (i686_test.sh needs it).
[ ! -x /usr/lib/wine/wine ] || TEMPLATE+=-wow64
(
  flock 9
  if [ ! -e "$TEMPLATE/booted" ]; then
    rm -rf "$TEMPLATE"
    WINEPREFIX=$TEMPLATE "$WINE" wineboot -i >/dev/null 2>&1
    WINEPREFIX=$TEMPLATE "$WINESERVER" -w
    touch "$TEMPLATE/booted"
  fi
) 9>"$TEMPLATE.lock"
# Makes folder $1 a prefix of its own, from the booted one.
copy_prefix() {
  cp -al "$TEMPLATE" "$1"
  local hive
  for hive in "$TEMPLATE"/*.reg; do
    rm "$1/${hive##*/}"
    cp "$hive" "$1/"
  done
}
copy_prefix "$WINEPREFIX"

# Programs started together in an idle prefix race while they start Wine's server: one can look for the
# server's folder before the other's server has made it ("chdir to /tmp/wine-...: No such file"). The
# server is therefore started first; it answers at once when it already runs.
wine_run() {
  "$WINESERVER" >/dev/null 2>&1 || true
  "$WINE" "$@"
}

# Waits until no process of this prefix runs any more (at most $1 seconds).
wine_wait_idle() {
  local limit=$1
  timeout "$limit" env WINEPREFIX="$WINEPREFIX" "$WINESERVER" -w
}

fail() {
  echo "FAIL: $*"
  exit 1
}

# The opacity 0-255 of X window $1: Wine hands a layered window's opacity to X as _NET_WM_WINDOW_OPACITY
# and removes the property when the window is opaque.
window_opacity() {
  local value
  value=$(xprop -id "$1" -notype _NET_WM_WINDOW_OPACITY 2>/dev/null | sed -n 's/.* = \([0-9]*\).*/\1/p')
  echo $(((${value:-4294967295}) >> 24))
}

# Serves folder $2 with the test servers of program $1 (e2e_serve, given the options that follow) until
# the script ends or stop_site; sets URL to the web server's address, ACCESS_LOG to its request log (which
# lies beside its certificate authority), CUT_URL and STALL_URL to the flaky servers' addresses ("-" when
# not asked for) and SILENT_URL to an FTP address that never answers.
serve_site() {
  "$1" "${@:3}" "$2" bash -c 'echo "${VORN_CA_FILE%/*}/access.log" >"$0.log"
    echo "${VORN_CUT_URL:--} ${VORN_STALL_URL:--} $VORN_SILENT_FTP_URL" >"$0.flaky"
    echo "$VORN_HTTP_URL" >"$0.tmp" && mv "$0.tmp" "$0"
    while kill -0 "$2" 2>/dev/null && [ ! -e "$1" ]; do sleep 0.2; done' "$WORK/url" "$WORK/stop" "$$" &
  SERVE_PID=$!
  trap 'stop_site; wine_cleanup' EXIT
  for _ in $(seq 100); do [ -s "$WORK/url" ] && break; sleep 0.1; done
  URL=$(cat "$WORK/url") || fail "the web server did not start"
  ACCESS_LOG=$(cat "$WORK/url.log")
  read -r CUT_URL STALL_URL SILENT_URL <"$WORK/url.flaky" || true
}

# Stops the servers of serve_site; they have written their logs when it returns.
stop_site() {
  touch "$WORK/stop"
  wait "$SERVE_PID" 2>/dev/null || true
}

# The button skin of the window tests, over a 300x220 background skin/bg.bmp that each test draws in
# $SKIN: makes a red Start and a green Exit/Cancel picture with alpha there, and sets SKIN_IMAGES to the
# `vorn pack` options that carry the three pictures.
make_button_skin() {
  convert -size 60x20 xc:'rgba(220,40,40,0.75)' PNG32:"$SKIN/start.png"
  convert -size 60x20 xc:'rgba(40,200,40,0.75)' PNG32:"$SKIN/exit.png"
  SKIN_IMAGES=(--image skin/bg.bmp="$SKIN/bg.bmp" --image skin/start.png="$SKIN/start.png"
    --image skin/exit.png="$SKIN/exit.png")
}

# Prints the [Skin] section of the button skin: Start at (200,150), Exit and Cancel at (200,180), the
# progress bar at (20,170) and the status line at (20,185), both 160 wide.
button_skin_settings() {
  cat <<'EOF'
[Skin]
background_file=skin/bg.bmp
window_style=none
windows_autosize=0
window_width=300
window_height=220
start_normal=skin/start.png
start_left=200
start_top=150
exit_normal=skin/exit.png
exit_left=200
exit_top=180
cancel_normal=skin/exit.png
cancel_left=200
cancel_top=180
progress_bar_left=20
progress_bar_top=170
progress_bar_width=160
status_left=20
status_top=185
status_width=160
EOF
}

# The last applied patch id in the status file vorn.ace of $GAME, or nothing.
last_id() { od -An -tu4 -j11 -N4 "$GAME/vorn.ace" 2>/dev/null | tr -d ' '; }

# Prints the [URL] settings of the site that serve_site serves (core file core.ini) and the start of
# [Local] with the status file vorn.ace.
site_settings() {
  printf '[URL]\nbase_url=%s\nfile_url=%s\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\n' "$URL" "$URL"
}

# Makes folder $SITE a patch site of one GPF patch, id 7, of the files in folder $3 (core file core.ini,
# patch list plist.txt), built with vorn $1, and serves it with e2e_serve $2 (see serve_site).
serve_one_patch() {
  mkdir -p "$SITE"
  "$1" mkpatch gpf --out "$SITE/001-data.gpf" "$3" >/dev/null || fail "vorn mkpatch failed"
  printf '[Main]\nallow=true\n[Patch]\nPatchList=plist.txt\n' >"$SITE/core.ini"
  printf '7 001-data.gpf\n' >"$SITE/plist.txt"
  chmod -R a+rX "$WORK"
  serve_site "$2" "$SITE"
}
