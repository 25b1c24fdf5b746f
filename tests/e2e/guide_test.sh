#!/usr/bin/env bash
# Follows the operators' guide step by step on a copy of the sample site, with the guide's own commands
# (guide_steps.sh), against nginx on 127.0.0.1, and checks what the game folder holds afterwards.
# usage: guide_test.sh VORN E2E_SERVE [VORNPATCHER_EXE]
set -euo pipefail
VORN=$1 SERVE=$2 PATCHER=${3:-}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WORK=$(mktemp -d /tmp/vorn-guide-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "guide_test: $*" >&2; exit 1; }

cp -r "$ROOT/docs/sample" "$WORK/sample"
cd "$WORK/sample"
# The patcher the guide packs: the Windows build when there is one; vorn reads only its packed block.
if [ -f "$PATCHER" ]; then cp "$PATCHER" VornPatcher.exe; else printf 'MZ stand-in patcher' >VornPatcher.exe; fi
chmod -R a+rX "$WORK"
export PATH="$(dirname "$VORN"):$PATH"
"$SERVE" "$PWD/site" bash -c 'SITE_URL=$VORN_HTTP_URL "$0" "$1"' "$ROOT/tests/e2e/guide_steps.sh" \
  "$ROOT/docs/operators-guide.md" >"$WORK/steps.log" 2>&1 || { cat "$WORK/steps.log"; fail "a step of the guide failed"; }
cat "$WORK/steps.log"

# Every patch reached the game folder, and the status file records the last one.
[ "$(cat game/System/iteminfo.lua)" = "$(cat sources/0002-system/System/iteminfo.lua)" ] || fail "VORN patch not applied"
[ "$(cat game/savedata/options.txt)" = "$(cat sources/0003-savedata/savedata/options.txt)" ] || fail "RGZ patch not applied"
entries=$("$VORN" grf list game/data.grf | cut -f1 | sort | tr '\n' ' ')
[ "$entries" = 'data\notice.txt data\readme.txt data\texture\wall.txt ' ] || fail "data.grf holds: $entries"
status=$("$VORN" status game)
[ "$status" = "vorn.ace: last applied patch 4" ] || fail "status: $status"
cmp -s packed-config.ini branding/config.ini || fail "pack --extract did not give back the configuration"
# The branded patcher carries the configuration and every image it names.
listed=$("$VORN" pack --list SamplePatcher.exe)
for entry in conf lang background.jpg start.png exit.png cancel.png; do
  grep -q " $entry\$" <<<"$listed" || fail "SamplePatcher.exe lacks $entry"
done
echo "guide_test: every step of the guide worked"
