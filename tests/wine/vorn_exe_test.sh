#!/usr/bin/env bash
# vorn.exe, the operators' tools as a Windows console program, through an operator's workday under Wine:
# branding the patcher, building patches from a folder whose name and files are not ASCII, working on an
# archive, a patch run against nginx on 127.0.0.1 (and one from mirrors, the first servers failing) and a
# bad argument. What vorn.exe writes must equal, byte
# for byte, what the Linux vorn writes from the same inputs, and its exit codes must be the Linux ones.
# usage: vorn_exe_test.sh VORN_EXE VORNPATCHER_EXE VORN E2E_SERVE
VORN_EXE=$(realpath "$1") EXE=$(realpath "$2") VORN=$(realpath "$3") SERVE=$(realpath "$4")
source "$(dirname "$0")/lib.sh"

# The Windows form of a path: Wine's drive Z: is the root, "\" between folders.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# vorn.exe with its output as Linux text (the C runtime ends Windows lines with CR LF).
vorn_exe() { wine_run "$VORN_EXE" "$@" | tr -d '\r'; }
# Exit code of vorn.exe; its stderr goes to $WORK/stderr.
vorn_exe_status() {
  local status=0
  wine_run "$VORN_EXE" "$@" >/dev/null 2>"$WORK/stderr" || status=$?
  echo "$status"
}
same_bytes() { cmp -s "$1" "$2" || fail "$3: vorn.exe wrote $1, which differs from the Linux $2"; }

IN=$WORK/in SRC="$WORK/in/Données 日本" WIN=$WORK/win LIN=$WORK/linux
mkdir -p "$IN/skïn/knöpfe" "$SRC/data/texture" "$SRC/data/日本語" "$WIN" "$LIN"
seq 1 20000 >"$SRC/data/texture/mür ß.txt"
printf 'こんにちは\n' >"$SRC/data/日本語/挨拶.txt"
printf 'readme\n' >"$SRC/lisez-moi é.txt"
: >"$SRC/data/leer.txt"
head -c 3000 /dev/urandom >"$SRC/data/zufall.bin"

echo "-- pack and pack --list"
printf '[URL]\nbase_url=http://127.0.0.1/\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\n[Misc]\nTitle=Pätcher 日本\n' \
  >"$IN/config ö.ini"
printf '[Language]\nLangPatchingComplete=Fertig – ✓\n' >"$IN/language.ini"
head -c 700 /dev/urandom >"$IN/skïn/bg.bmp"
head -c 300 /dev/urandom >"$IN/skïn/knöpfe/start ✓.png"
head -c 200 /dev/urandom >"$IN/extra.png"
(cd "$WORK" && wine_run "$VORN_EXE" pack --exe "$(winpath "$EXE")" --out 'win\Patcher ö.exe' \
  --conf 'in\config ö.ini' --lang in/language.ini --skin "$(winpath "$IN/skïn")" \
  --image "skin/extra ü.png=$(winpath "$IN/extra.png")") || fail "vorn.exe pack failed"
"$VORN" pack --exe "$EXE" --out "$LIN/Patcher ö.exe" --conf "$IN/config ö.ini" --lang "$IN/language.ini" \
  --skin "$IN/skïn" --image "skin/extra ü.png=$IN/extra.png" || fail "vorn pack failed"
same_bytes "$WIN/Patcher ö.exe" "$LIN/Patcher ö.exe" "pack"
listing=$(vorn_exe pack --list "$(winpath "$WIN/Patcher ö.exe")") || fail "vorn.exe pack --list failed"
[ "$listing" == "$("$VORN" pack --list "$LIN/Patcher ö.exe")" ] || fail "pack --list differs: $listing"
grep -qF 'knöpfe/start ✓.png' <<<"$listing" || fail "pack --list lacks the skin's sub-folder entry: $listing"

echo "-- mkpatch gpf, vorn and rgz from a folder with names outside the ANSI code page"
kinds=("gpf 0001.gpf" "vorn 0002.vorn --grf --delete data\\alt.txt" "rgz 0003.rgz" "vorn client.vorn --files")
for kind in "${kinds[@]}"; do
  read -r -a words <<<"$kind"
  (cd "$WORK" && wine_run "$VORN_EXE" mkpatch "${words[0]}" --out "win\\${words[1]}" "${words[@]:2}" \
    "in\\Données 日本") || fail "vorn.exe mkpatch $kind failed"
  "$VORN" mkpatch "${words[0]}" --out "$LIN/${words[1]}" "${words[@]:2}" "$SRC" || fail "vorn mkpatch $kind failed"
  same_bytes "$WIN/${words[1]}" "$LIN/${words[1]}" "mkpatch $kind"
done

echo "-- grf list, extract, add, rm, defrag and verify"
cp "$WIN/0001.gpf" "$WIN/work.grf"
cp "$LIN/0001.gpf" "$LIN/work.grf"
listing=$(vorn_exe grf list "$(winpath "$WIN/work.grf")") || fail "vorn.exe grf list failed"
[ "$listing" == "$("$VORN" grf list "$LIN/work.grf")" ] || fail "grf list differs: $listing"
grep -qF 'data\日本語\挨拶.txt' <<<"$listing" || fail "grf list lacks a non-ASCII entry: $listing"
# A drive letter with both separators in one path.
vorn_exe grf extract 'Z:\'"${WIN#/}/work.grf" "$(winpath "$WORK/ausgabe ö")" >/dev/null || fail "extract failed"
diff -r "$SRC" "$WORK/ausgabe ö" || fail "the extracted files differ from the source folder"
printf 'neu\n' >"$IN/neu ß.txt"
# The same grf command on the Windows and the Linux copy; @IN@ stands for the input folder.
grf_both() {
  local win=("${@//@IN@/$(winpath "$IN")}") linux=("${@//@IN@/$IN}")
  (cd "$WIN" && wine_run "$VORN_EXE" grf "${win[@]}") || fail "vorn.exe grf $* failed"
  (cd "$LIN" && "$VORN" grf "${linux[@]}") || fail "vorn grf $* failed"
}
grf_both add work.grf 'data\neu ß.txt=@IN@/neu ß.txt'
grf_both rm work.grf 'data\texture\mür ß.txt'
grf_both defrag work.grf
same_bytes "$WIN/work.grf" "$LIN/work.grf" "grf add, rm and defrag"
listing=$(vorn_exe grf list "$(winpath "$WIN/work.grf")")
grep -qF 'data\neu ß.txt' <<<"$listing" || fail "the added entry is not listed: $listing"
! grep -qF 'mür' <<<"$listing" || fail "the removed entry is still listed: $listing"
# Zeros over the first entries' streams, which begin at offset 46.
cp "$WIN/work.grf" "$WIN/damaged.grf"
head -c 64 /dev/zero | dd of="$WIN/damaged.grf" bs=1 seek=46 conv=notrunc status=none
for archive in work.grf damaged.grf; do
  linux_status=0
  "$VORN" grf verify "$WIN/$archive" >/dev/null 2>&1 || linux_status=$?
  status=$(cd "$WORK" && vorn_exe_status grf verify "win\\$archive")
  [ "$status" == "$linux_status" ] || fail "grf verify $archive: exit $status, Linux $linux_status"
done
[ "$linux_status" == 1 ] || fail "the Linux vorn found no damage in damaged.grf"
grep -q '^vorn: ' "$WORK/stderr" || fail "verify of a damaged archive says nothing on stderr"

echo "-- patch: a run against nginx applies the patches to a game folder"
SITE=$WORK/site GAME="$WORK/Spiel ö" LINUX_GAME=$WORK/linux-game
mkdir -p "$SITE" "$GAME" "$LINUX_GAME"
cp "$WIN/0001.gpf" "$WIN/0002.vorn" "$WIN/0003.rgz" "$SITE/"
printf '[Patch]\nPatchList=plist.txt\n' >"$SITE/core.ini"
printf '1 0001.gpf\n2 0002.vorn\n3 0003.rgz\n' >"$SITE/plist.txt"
chmod -R a+rX "$WORK"
serve_site "$SERVE" "$SITE"
printf '[URL]\nbase_url=%s\nfile_url=%s\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n' \
  "$URL" "$URL" >"$IN/game.ini"
status=0
wine_run "$VORN_EXE" patch --dir "$(winpath "$GAME")" --config "$(winpath "$IN/game.ini")" >/dev/null \
  2>"$WORK/patch.log" || status=$?
[ "$status" == 0 ] || fail "vorn.exe patch exited with $status: $(cat "$WORK/patch.log")"
[ "$(last_id)" == 3 ] || fail "the status file does not record patch 3 (got '$(last_id)')"
"$VORN" patch --dir "$LINUX_GAME" --config "$IN/game.ini" >/dev/null 2>&1 || fail "vorn patch failed"
same_bytes "$GAME/data.grf" "$LINUX_GAME/data.grf" "patch"
same_bytes "$GAME/vorn.ace" "$LINUX_GAME/vorn.ace" "patch"
for file in "lisez-moi é.txt" "data/日本語/挨拶.txt" "data/texture/mür ß.txt"; do
  cmp -s "$SRC/$file" "$GAME/$file" || fail "the RGZ patch did not write $file into the game folder"
done

echo "-- patch: mirrors stand in for a first server nobody listens on and one without the files"
for DEAD_PORT in $(shuf -i 20000-60000 -n 20); do
  (exec 3<>"/dev/tcp/127.0.0.1/$DEAD_PORT") 2>/dev/null || break
done
MIRRORED=$WORK/mirrored
mkdir -p "$MIRRORED"
printf '[URL]\nbase_url=http://127.0.0.1:%s/\nbase_url2=%s\nfile_url=%smissing/\nfile_url2=%s\ncore_file=core.ini\n' \
  "$DEAD_PORT" "$URL" "$URL" "$URL" >"$IN/mirrors.ini"
printf '[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n' >>"$IN/mirrors.ini"
status=0
wine_run "$VORN_EXE" patch --dir "$(winpath "$MIRRORED")" --config "$(winpath "$IN/mirrors.ini")" >/dev/null \
  2>"$WORK/mirrors.log" || status=$?
[ "$status" == 0 ] || fail "vorn.exe patch from mirrors exited with $status: $(cat "$WORK/mirrors.log")"
same_bytes "$MIRRORED/data.grf" "$LINUX_GAME/data.grf" "patch from mirrors"
same_bytes "$MIRRORED/vorn.ace" "$LINUX_GAME/vorn.ace" "patch from mirrors"
for patch in 0001.gpf 0002.vorn 0003.rgz; do
  grep -q "^GET /missing/$patch 404 " "$ACCESS_LOG" || fail "$patch was not asked of the first file server"
done

echo "-- bad usage: exit 2 and one line on stderr"
bad_usage=(
  "grf lisst x.grf"
  "mkpatch gpf --out x.gpf Z:\\no-such-folder"
  "pack --list Z:\\no-such-file.exe"
  "patch --defrag maybe"
)
for arguments in "${bad_usage[@]}"; do
  read -r -a words <<<"$arguments"
  status=$(cd "$WORK" && vorn_exe_status "${words[@]}")
  [ "$status" == 2 ] || fail "vorn.exe $arguments: exit $status instead of 2"
  grep -q '^vorn: .' "$WORK/stderr" || fail "vorn.exe $arguments: no message on stderr: $(cat "$WORK/stderr")"
done
echo "PASS"
