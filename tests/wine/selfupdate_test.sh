#!/usr/bin/env bash
# The patcher's self-update under Wine: an old packed copy finds the sum of a newer packed copy in the core
# file, downloads it (as a plain file, then from a patch archive), hands over through "@idunno" and "@ucu",
# and the relaunched new copy (told apart by its Title) finishes the patch run in the same game directory.
# A copy that carries the operator's key takes only the update the signed manifest lists, and never goes
# back to the build of an older signed release.
# usage: selfupdate_test.sh VORNPATCHER_EXE TOOLS_DIR VORN E2E_SERVE
EXE=$(realpath "$1") TOOLS=$(realpath "$2") VORN=$(realpath "$3") SERVE=$(realpath "$4")
source "$(dirname "$0")/lib.sh"
command -v xdotool >/dev/null && command -v convert >/dev/null || {
  echo "SKIP: xdotool or ImageMagick is not installed"
  exit 77
}

# A game directory and a program name with blanks: both handshake command lines must quote them.
SITE=$WORK/site GAME="$WORK/game dir" SRC=$WORK/src SKIN=$WORK/skin
PATCHER="Vorn Patcher.exe"
mkdir -p "$SITE" "$GAME" "$SKIN"

# The skin: a blue panel framed by the key colour (a bitmap background), a red Start and a green Exit
# button with alpha.
convert -size 300x220 xc:'#FF00FF' -fill '#2040A0' -draw 'rectangle 2,2 297,217' -type TrueColor \
  BMP3:"$SKIN/bg.bmp"
make_button_skin
# The copies carry the public key KEY_FILE when it is set, read the core file CORE_FILE (core.ini when not
# set) and end a good run with COMPLETE_TEXT ("Patching complete" when not set).
packed_copy() {  # title, output
  local key=()
  [ -z "${KEY_FILE:-}" ] || key=(--public-key "$KEY_FILE")
  cat >"$WORK/config.ini" <<EOF
[URL]
base_url=$URL
file_url=$URL
core_file=${CORE_FILE:-core.ini}
[Local]
status_file=vorn.ace
grf_file=data.grf
client_file=client.exe
$(button_skin_settings)
[Misc]
Title=$1
[Language]
LangPatchingComplete=${COMPLETE_TEXT:-Patching complete}
EOF
  "$VORN" pack --exe "$EXE" --out "$2" --conf "$WORK/config.ini" "${SKIN_IMAGES[@]}" "${key[@]}" >/dev/null ||
    fail "vorn pack failed"
}
# CRC-32 of a file as 8 lower-case hexadecimal digits, from the trailer of its gzip stream.
crc32() { gzip -c <"$1" | tail -c8 | od -An -tx4 -N4 | tr -d ' \n'; }

chmod -R a+rX "$WORK"
serve_site "$SERVE" "$SITE"

pixel() { convert "$WORK/screen.png" -format "%[fx:int(255*p{$((X + $1)),$((Y + $2))}.$3)]" info:; }

# Finds the visible window titled $1 and sets X and Y to its position; fails when none shows up.
find_window() {
  local window
  window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -1)
  [ -n "$window" ] || fail "no window titled $1"
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

# Waits until Start comes back enabled (its own red, not greyed), the end of a good run, and keeps the
# screen in $WORK/screen.png.
wait_for_start() {
  for _ in $(seq 100); do
    xwd -root -silent | convert xwd:- "$WORK/screen.png"
    [ "$(pixel 230 160 r)" -gt 150 ] && [ "$(pixel 230 160 g)" -lt 80 ] && return
    sleep 0.2
  done
  fail "Start is not shown enabled: rgb($(pixel 230 160 r),$(pixel 230 160 g),$(pixel 230 160 b))"
}

# The status line of $WORK/screen.png, cut out to file $1.
status_line() { convert "$WORK/screen.png" -crop "160x14+$((X + 20))+$((Y + 185))" +repage "$1"; }

# Starts the patcher of the game directory, whose window is titled $1, and follows it until the build
# titled $2 has applied patch $3 and shows the successful end of its run; then closes that window.
run_and_hand_over() {
  local old_title=$1 new_title=$2 patch_id=$3
  (cd "$GAME" && wine_run "$PATCHER") &
  for _ in $(seq 450); do [ "$(last_id)" == "$patch_id" ] && break; sleep 0.2; done
  [ "$(last_id)" == "$patch_id" ] || fail "the status file does not record patch $patch_id (got '$(last_id)')"
  "$VORN" grf list "$GAME/data.grf" | grep -qF "data\\patch$patch_id.txt" || fail "data.grf lacks patch $patch_id"

  find_window "$new_title"
  ! xdotool search --onlyvisible --name "^$old_title\$" >/dev/null || fail "the window $old_title is still open"
  wait_for_start
  local status_colours
  status_colours=$(convert "$WORK/screen.png" -crop "160x14+$((X + 20))+$((Y + 185))" -format '%k' info:)
  [ "$status_colours" -gt 1 ] || fail "the status line is empty"
  (cd "$WORK" && wine_run "$TOOLS/CloseWindow.exe" "$new_title") || fail "the window $new_title did not close"
  wine_wait_idle 60 || fail "Wine processes did not end"
  [ ! -e "$GAME/tmp.exe" ] || fail "tmp.exe is still there"
  [ "$(last_id)" == "$patch_id" ] || fail "closing the window changed the status file (got '$(last_id)')"
}

# Adds patch $1 to the patch list: a GRF patch with one entry named after it.
publish_patch() {
  rm -rf "$SRC" && mkdir -p "$SRC/data"
  printf 'patch %s\n' "$1" >"$SRC/data/patch$1.txt"
  "$VORN" mkpatch gpf --out "$SITE/patch$1.gpf" "$SRC" >/dev/null || fail "vorn mkpatch failed"
  printf '%s patch%s.gpf\n' "$1" "$1" >>"$SITE/plist.txt"
}

echo "-- a new build published as a plain file replaces the old one, which hands over to it"
# Two builds of one executable that differ only in their packed settings.
packed_copy "Self Update Old" "$GAME/$PATCHER"
packed_copy "Self Update New" "$SITE/new.exe"
NEW_SUM=$(crc32 "$SITE/new.exe")
[ "$(crc32 "$GAME/$PATCHER")" != "$NEW_SUM" ] || fail "both builds have the sum $NEW_SUM"
# The sum in capitals: the comparison ignores letter case.
printf '[Main]\nallow=true\n[Patch]\nPatcherSum=%s\nPatcherURL=new.exe\nPatchList=plist.txt\n' \
  "${NEW_SUM^^}" >"$SITE/core.ini"
publish_patch 5
run_and_hand_over "Self Update Old" "Self Update New" 5
cmp -s "$SITE/new.exe" "$GAME/$PATCHER" || fail "$PATCHER is not the new build (sum $(crc32 "$GAME/$PATCHER"))"

echo "-- a newer build in a patch archive is preferred to the plain file and replaces the new one"
mkdir -p "$WORK/archive"
packed_copy "Self Update Newest" "$WORK/archive/newest.exe"
"$VORN" mkpatch vorn --files --out "$SITE/newest.vorn" "$WORK/archive" >/dev/null || fail "vorn mkpatch failed"
printf '[Main]\nallow=true\n[Patch]\nPatcherSum=%s\nPatcherPath=newest.vorn\nPatcherURL=new.exe\nPatchList=plist.txt\n' \
  "$(crc32 "$WORK/archive/newest.exe")" >"$SITE/core.ini"
publish_patch 6
run_and_hand_over "Self Update New" "Self Update Newest" 6
cmp -s "$WORK/archive/newest.exe" "$GAME/$PATCHER" || fail "$PATCHER is not the newest build"
[ ! -e "$GAME/tmp.vorn" ] || fail "the downloaded archive tmp.vorn is still there"

echo "-- a copy with the operator's key keeps itself when the update is not the signed one, and says why"
"$VORN" key new "$WORK/site.key" >/dev/null || fail "vorn key new failed"
KEY_FILE=$WORK/site.key.pub
packed_copy "Self Update Keyed" "$GAME/$PATCHER"
cp "$GAME/$PATCHER" "$WORK/keyed.exe"
# Release 1 of the signed site publishes the keyed copy itself; it is kept for the rollback below.
cp "$WORK/keyed.exe" "$SITE/old.exe"
printf '[Main]\nallow=true\n[Patch]\nPatcherSum=%s\nPatcherURL=old.exe\nPatchList=plist.txt\n' \
  "$(crc32 "$SITE/old.exe")" >"$SITE/core.ini"
"$VORN" sign --key "$WORK/site.key" "$SITE" >/dev/null || fail "vorn sign failed"
cp -r "$SITE" "$WORK/release1"
# Release 2 publishes a newer keyed build.
packed_copy "Self Update Signed" "$SITE/signed.exe"
cp "$SITE/signed.exe" "$WORK/signed.exe"
printf '[Main]\nallow=true\n[Patch]\nPatcherSum=%s\nPatcherURL=signed.exe\nPatchList=plist.txt\n' \
  "$(crc32 "$SITE/signed.exe")" >"$SITE/core.ini"
publish_patch 7
# What each refusal must show: a good run of another keyed copy that ends with the same words.
printf '[Main]\nallow=true\n[Patch]\nPatchList=plist.txt\n' >"$SITE/reference.ini"
"$VORN" sign --key "$WORK/site.key" "$SITE" >/dev/null || fail "vorn sign failed"
# Runs a keyed copy whose good run ends with text $1 and keeps its status line in $WORK/$2.
reference_status() {
  rm -rf "$WORK/reference" && mkdir -p "$WORK/reference"
  CORE_FILE=reference.ini COMPLETE_TEXT=$1 packed_copy "Self Update Reference" "$WORK/reference/$PATCHER"
  (cd "$WORK/reference" && wine_run "$PATCHER") &
  find_window "Self Update Reference"
  wait_for_start
  status_line "$WORK/$2"
  [ "$(convert "$WORK/$2" -format '%k' info:)" -gt 1 ] || fail "the reference status line is empty"
  (cd "$WORK" && wine_run "$TOOLS/CloseWindow.exe" "Self Update Reference") || fail "the reference did not close"
  wine_wait_idle 60 || fail "Wine processes did not end"
}
# Starts the patcher of the game directory, titled $1, and waits until its status line shows the image
# $WORK/$2; then closes it.
expect_refusal() {
  (cd "$GAME" && wine_run "$PATCHER") &
  find_window "$1"
  differing=-
  for _ in $(seq 150); do
    xwd -root -silent | convert xwd:- "$WORK/screen.png"
    status_line "$WORK/status.png"
    differing=$(compare -metric AE "$WORK/status.png" "$WORK/$2" null: 2>&1) || true
    [ "$differing" == 0 ] && break
    sleep 0.2
  done
  [ "$differing" == 0 ] || fail "the status line of $1 is not the expected refusal ($differing pixels differ)"
  (cd "$WORK" && wine_run "$TOOLS/CloseWindow.exe" "$1") || fail "the window did not close"
  wine_wait_idle 60 || fail "Wine processes did not end"
}
reference_status "signed.exe is not signed by this server's key." not-signed.png
reference_status "The server offers release 1, older than release 2 that this game has." older.png

cp "$WORK/keyed.exe" "$SITE/signed.exe"  # a signed build, but not the one listed under this name
expect_refusal "Self Update Keyed" not-signed.png
! xdotool search --onlyvisible --name "^Self Update Signed\$" >/dev/null || fail "the unsigned update was started"
cmp -s "$WORK/keyed.exe" "$GAME/$PATCHER" || fail "$PATCHER was replaced by an update that is not the signed one"
[ ! -e "$GAME/tmp.exe" ] || fail "the refused update was written as tmp.exe"
[ "$(last_id)" == 6 ] || fail "the run went on after the refused update (status id '$(last_id)')"

echo "-- the same copy takes the update the manifest lists"
cp "$WORK/signed.exe" "$SITE/signed.exe"
run_and_hand_over "Self Update Keyed" "Self Update Signed" 7
cmp -s "$SITE/signed.exe" "$GAME/$PATCHER" || fail "$PATCHER is not the signed build"
[ "$(cat "$GAME/vorn.ace.release")" == 2 ] || fail "the game folder does not keep release 2"

echo "-- served the older signed release again, the new copy refuses to go back to the old build"
rm -rf "$SITE" && cp -r "$WORK/release1" "$SITE" && chmod -R a+rX "$SITE"
expect_refusal "Self Update Signed" older.png
cmp -s "$WORK/signed.exe" "$GAME/$PATCHER" || fail "$PATCHER went back to the older build"
[ ! -e "$GAME/tmp.exe" ] || fail "the older build was written as tmp.exe"
[ "$(last_id)" == 7 ] || fail "the refused release changed the status file (got '$(last_id)')"
echo "PASS"
