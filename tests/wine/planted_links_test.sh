#!/usr/bin/env bash
# vorn.exe patch, the Windows file code, in a game folder where links to files outside it are planted under
# every name a run creates (the status file's first write, the new game archive, each download, its part and
# the part's info, the unpacked bundle), some pointing at files that do not exist,
# and a folder the player linked to elsewhere. The run must leave every outside file as it was (neither
# written, moved nor deleted), create none of the missing ones, replace each link by its own file, write
# the patch's files into the linked folder, and the next run must find nothing left to do. A game folder
# reached through a folder link still resumes a part kept from before: only links under the run's own names
# are refused.
# usage: planted_links_test.sh VORN_EXE VORN E2E_SERVE
VORN_EXE=$(realpath "$1") VORN=$(realpath "$2") SERVE=$(realpath "$3")
source "$(dirname "$0")/lib.sh"

winpath() { printf 'Z:%s' "${1//\//\\}"; }

SITE=$WORK/site GAME=$WORK/game OUTSIDE=$WORK/outside
mkdir -p "$SITE" "$GAME" "$OUTSIDE/player-music" "$WORK/archive/data" "$WORK/files/music" "$WORK/files/bin"
echo one >"$WORK/archive/data/one.txt"
echo theme >"$WORK/files/music/theme.bin"
echo three >"$WORK/files/bin/three.dll"
"$VORN" mkpatch gpf --out "$SITE/one.gpf" "$WORK/archive" >/dev/null || fail "mkpatch gpf"
"$VORN" mkpatch rgz --out "$SITE/two.rgz" "$WORK/files" >/dev/null || fail "mkpatch rgz"
"$VORN" mkpatch vorn --files --out "$SITE/three.vorn" "$WORK/files" >/dev/null || fail "mkpatch vorn"
printf '[Patch]\nPatchList=plist.txt\n' >"$SITE/core.ini"
printf '1 one.gpf\n2 two.rgz\n3 three.vorn\n' >"$SITE/plist.txt"
chmod -R a+rX "$WORK"
serve_site "$SERVE" "$SITE"
printf '[URL]\nbase_url=%s\nfile_url=%s\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n' \
  "$URL" "$URL" >"$GAME/config.ini"

# An info file that asks to resume one.gpf into the planted part.
printf '%sone.gpf\n%s\n"etag"\n' "$URL" "$(stat -c %s "$SITE/one.gpf")" >"$GAME/tmp0.gpf.part.info"
planted=(vorn.ace.new data.grf.new tmp0.gpf tmp0.gpf.part tmp1.rgz tmp1.rgz.part
  tmp1.rgz.part.info tmp1.rgzlamp tmp2.vorn tmp2.vorn.part tmp2.vorn.part.info)
for i in "${!planted[@]}"; do
  # Every third link points at a file that does not exist.
  [ $((i % 3)) == 2 ] || echo "outside ${planted[$i]}" >"$OUTSIDE/file$i"
  ln -s "$OUTSIDE/file$i" "$GAME/${planted[$i]}"
done
echo "the player's own" >"$OUTSIDE/player-music/mine.bin"
ln -s "$OUTSIDE/player-music" "$GAME/music"
(cd "$OUTSIDE" && find . -type f -exec sha256sum {} + | sort -k2) >"$WORK/outside.before"

status=0
wine_run "$VORN_EXE" patch --dir "$(winpath "$GAME")" >"$WORK/patch.log" 2>&1 || status=$?
[ "$status" == 0 ] || fail "vorn.exe patch exited with $status: $(tr -d '\r' <"$WORK/patch.log")"
[ "$(last_id)" == 3 ] || fail "the status file does not record patch 3 (got '$(last_id)')"
# The patch's own file in the player's folder is new there; everything else outside is as it was.
[ "$(cat "$OUTSIDE/player-music/theme.bin")" == theme ] || fail "the RGZ did not write through the linked folder"
rm "$OUTSIDE/player-music/theme.bin"
(cd "$OUTSIDE" && find . -type f -exec sha256sum {} + | sort -k2) >"$WORK/outside.after"
diff "$WORK/outside.before" "$WORK/outside.after" >&2 || fail "files outside the game folder changed"
for name in "${planted[@]}"; do
  [ ! -L "$GAME/$name" ] || fail "$name is still a link"
done
[ "$(cat "$GAME/bin/three.dll")" == three ] || fail "the VORN patch did not write bin/three.dll"
"$VORN" grf list "$GAME/data.grf" | grep -q 'data\\one.txt' || fail "data.grf lacks data\\one.txt"

status=0
wine_run "$VORN_EXE" patch --dir "$(winpath "$GAME")" >"$WORK/again.log" 2>&1 || status=$?
[ "$status" == 0 ] || fail "the next run exited with $status: $(tr -d '\r' <"$WORK/again.log")"
[ "$(last_id)" == 3 ] || fail "the next run changed the status file (got '$(last_id)')"
GAME2=$WORK/game2
mkdir -p "$GAME2"
ln -s "$GAME2" "$WORK/linked-game"
cp "$GAME/config.ini" "$GAME2/"
size=$(stat -c %s "$SITE/one.gpf")
head -c $((size / 2)) "$SITE/one.gpf" >"$GAME2/tmp0.gpf.part"
printf '%sone.gpf\n%s\n"%x-%x"\n' "$URL" "$size" "$(stat -c %Y "$SITE/one.gpf")" "$size" >"$GAME2/tmp0.gpf.part.info"
status=0
wine_run "$VORN_EXE" patch --dir "$(winpath "$WORK/linked-game")" >"$WORK/linked.log" 2>&1 || status=$?
[ "$status" == 0 ] || fail "the run through a linked folder exited with $status: $(tr -d '\r' <"$WORK/linked.log")"
GAME=$GAME2
[ "$(last_id)" == 3 ] || fail "the run through a linked folder does not record patch 3 (got '$(last_id)')"
grep -q '^GET /one.gpf 206 ' "$ACCESS_LOG" || fail "the kept part was not resumed: $(grep one.gpf "$ACCESS_LOG")"
echo "PASS"
