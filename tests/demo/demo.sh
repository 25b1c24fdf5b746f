#!/usr/bin/env bash
# The demo of a patch run: follows the operators' guide (docs/operators-guide.md) with its own commands on
# a copy of the sample site (docs/sample), served on 127.0.0.1: builds the patches, checks the site,
# brands the patcher and patches a game folder with `vorn patch`; then shows what changed. With --gui the
# branded VornPatcher.exe then patches a second game folder under Wine and a screenshot of its window is
# saved. The servers stop when the run is over.
# usage: demo.sh [--gui]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${VORN_BUILD:-$ROOT/build/native}
WIN64=${VORN_WIN64_BUILD:-$ROOT/build/win64}
VORN=$BUILD/src/cli/vorn
SERVE=$BUILD/tests/e2e/e2e_serve
PATCHER=$WIN64/src/win32/VornPatcher.exe

# Second half: runs under e2e_serve, with the server's address in the environment.
if [ "${1:-}" = "--steps" ]; then
  export SITE_URL=$VORN_HTTP_URL
  "$ROOT/tests/e2e/guide_steps.sh" "$ROOT/docs/operators-guide.md"
  if [ "$2" = true ]; then
    mkdir -p game-gui
    "$ROOT/tests/demo/gui.sh" "$PWD/game-gui" "$PWD/SamplePatcher.exe" 4 "$ROOT/build/demo/gui.png"
  fi
  exit
fi

GUI=false
case "${1:-}" in
  "") ;;
  --gui) GUI=true ;;
  *) echo "usage: demo.sh [--gui]" >&2; exit 2 ;;
esac
for tool in "$VORN" "$SERVE" "$PATCHER"; do
  [ -f "$tool" ] || { echo "demo: $tool is missing; run ./run build first" >&2; exit 1; }
done
WORK=$(mktemp -d /tmp/vorn-demo-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cp -r "$ROOT/docs/sample" "$WORK/sample"
cp "$PATCHER" "$WORK/sample/VornPatcher.exe"
chmod -R a+rX "$WORK"
cd "$WORK/sample"
export PATH="$(dirname "$VORN"):$PATH"
"$SERVE" "$PWD/site" "$ROOT/tests/demo/demo.sh" --steps "$GUI"

echo
echo "== what changed in $PWD/game"
echo "-- files"
(cd game && find . -type f | sort | sed 's|^\./||')
echo "-- entries of data.grf"
vorn grf list game/data.grf
echo "-- status"
vorn status game --exe game/SamplePatcher.exe
