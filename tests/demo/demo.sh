#!/usr/bin/env bash
# The demo of a patch run: builds a patch server folder with `vorn mkpatch` (a core file, a patch list and
# one patch of each kind), serves it on 127.0.0.1, patches a fresh game directory with `vorn patch` (or,
# with --gui, with VornPatcher.exe under Wine, saving a screenshot of its window) and shows what changed.
# The servers stop when the run is over.
# usage: demo.sh [--gui]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${VORN_BUILD:-$ROOT/build/native}
VORN=$BUILD/src/cli/vorn
SERVE=$BUILD/tests/e2e/e2e_serve

# Second half: runs under e2e_serve, with the server addresses in the environment.
if [ "${1:-}" = "--patch" ]; then
  GAME=$2
  printf '[URL]\nbase_url=%s\nfile_url=%s\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\nclient_file=game.exe\n' \
    "$VORN_HTTP_URL" "$VORN_HTTP_URL" >"$GAME/config.ini"
  echo "== vorn patch --dir $GAME   (server $VORN_HTTP_URL)"
  "$VORN" patch --dir "$GAME"
  exit
fi

GUI=false
case "${1:-}" in
  "") ;;
  --gui) GUI=true ;;
  *) echo "usage: demo.sh [--gui]" >&2; exit 2 ;;
esac
for tool in "$VORN" "$SERVE"; do
  [ -x "$tool" ] || { echo "demo: $tool is missing; run ./run build first" >&2; exit 1; }
done
WORK=$(mktemp -d /tmp/vorn-demo-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
SITE=$WORK/site GAME=$WORK/game SRC=$WORK/src
mkdir -p "$SITE" "$GAME" "$SRC"/gpf/data/texture "$SRC"/sprites/data/sprite "$SRC"/other/data \
  "$SRC"/files/System "$SRC"/files/BGM "$SRC"/rgz/savedata

# Patch contents: some bytes that compress, some that do not.
head -c 300000 /dev/urandom >"$SRC/gpf/data/texture/wall.bmp"
printf 'Welcome to the demo server.\n' >"$SRC/gpf/data/readme.txt"
seq 1 20000 >"$SRC/sprites/data/sprite/hero.spr"
printf 'kept apart\n' >"$SRC/other/data/note.txt"
printf 'return { [501] = "Red Potion" }\n' >"$SRC/files/System/iteminfo.lua"
head -c 100000 /dev/urandom >"$SRC/files/BGM/01.mp3"
printf 'sound=on\n' >"$SRC/rgz/savedata/options.txt"

echo "== building the patch server folder $SITE"
"$VORN" mkpatch gpf --out "$SITE/001-data.gpf" "$SRC/gpf"
"$VORN" mkpatch vorn --grf --delete 'data\readme.txt' --out "$SITE/002-sprites.vorn" "$SRC/sprites"
"$VORN" mkpatch vorn --files --out "$SITE/003-files.vorn" "$SRC/files"
"$VORN" mkpatch rgz --out "$SITE/004-saves.rgz" "$SRC/rgz"
printf '[Main]\nallow=true\n[Patch]\nPatchList=plist.txt\n[Misc]\nFragmentLimit=50\n' >"$SITE/core.ini"
printf '# id name\n1 001-data.gpf\n2 002-sprites.vorn\n3 003-files.vorn\n4 004-saves.rgz\n' >"$SITE/plist.txt"
ls -l "$SITE"
echo "-- plist.txt"
cat "$SITE/plist.txt"

chmod -R a+rX "$WORK"
if $GUI; then
  "$SERVE" "$SITE" "$ROOT/tests/demo/gui.sh" "$GAME" 4 "$ROOT/build/demo/gui.png"
else
  "$SERVE" "$SITE" "$0" --patch "$GAME"
fi

echo
echo "== what changed in $GAME"
echo "-- files"
(cd "$GAME" && find . -type f | sort | sed 's|^\./||')
echo "-- entries of data.grf"
"$VORN" grf list "$GAME/data.grf"
echo "-- status file vorn.ace: last applied patch id $(od -An -tu4 -j11 -N4 "$GAME/vorn.ace" | tr -d ' ')"
