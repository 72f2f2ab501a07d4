#!/usr/bin/env bash
# Runs on cards prepared the way a damaged or hostile card would be: an old resource manifest with a
# line of 1 MiB, a session file of 600 KB, card files that are hard links to files outside the card.
set -u
sim="$1"
pkg="$2"
. "$(dirname "$0")/../support/check.sh"

random_bytes 3000 1 >"$work/stage.bin"
random_bytes 8192 2 >"$work/page.bin"
mkdir -p "$work/res/images" && random_bytes 700 3 >"$work/res/images/logo.bin"
printf 'new notes' >"$work/res/notes.txt"
"$pkg" resources --out "$work/res.tar" "$work/res"
"$pkg" dfu --out "$work/app.dfu" "$work/page.bin@0x08000000"
"$pkg" build --out "$work/pkg" --stage "$work/stage.bin" --resources "$work/res.tar" --dfu "$work/app.dfu" >/dev/null

# run CASE: a fresh card with the package staged (firmware and resources), $prepare run on it, then
# the simulator; leaves $work/CASE.{log,err,flash}, the card $work/CASE.card and $status.
run() {
  local name="$1"
  rm -rf "$work/$name.card" "$work/$name.flash"
  mkdir -p "$work/$name.card/ext" "$work/$name.card/bkp"
  "$pkg" stage --sd "$work/$name.card" --package "$work/pkg" --no-radio-stack --no-wireless-firmware \
    >/dev/null || echo "staging $name failed"
  ext="$work/$name.card/ext"
  [ -n "${prepare:-}" ] && eval "$prepare"
  "$sim" --sd "$work/$name.card" --flash "$work/$name.flash" --max-time 120 --debug \
    >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  plain "$work/$name.out" >"$work/$name.log"
}
outcome() { tail -n 1 "$work/$1.err"; }
succeeded() {  # CASE: exit 0, success line, firmware written, archive extracted, session file gone
  check "$1: exit 0" "$(ok "$status" -eq 0)"
  check "$1: outcome line" "$(ok "$(outcome "$1")" = "orvanta-sim: update succeeded")"
  cmp -s -n 8192 "$work/page.bin" "$work/$1.flash"; check "$1: firmware written" $?
  cmp -s "$work/res/images/logo.bin" "$work/$1.card/ext/images/logo.bin"; check "$1: archive extracted" $?
  check "$1: session file deleted" "$(ok ! -e "$work/$1.card/ext/.update_session.json")"
}
hash=00000000000000000000000000000000

# An old manifest ending in a file line of 1 MiB without a line feed: skipped with an error line,
# the entries before it still removed.
prepare='mkdir -p "$ext/old" && echo x >"$ext/old/gone.txt" &&
  { printf "V:0\nD:old\nF:$hash:2:old/gone.txt\nF:"; head -c 1048576 /dev/zero | tr "\0" x; } >"$ext/Manifest"'
run longline
succeeded longline
n=$(grep -c '\[E\]\[ResManifest\] Line longer than 1024 bytes skipped$' "$work/longline.log")
check "longline: one error line per pass over the manifest (got $n)" "$(ok "$n" -eq 3)"
check "longline: listed file and folder removed" "$(ok ! -e "$work/longline.card/ext/old")"

# A session file of 600 KB (asking for nothing) is unreadable: a full update.
prepare='{ printf "{\"do_update_u5_firmware\": false, \"do_update_resources\": false, \"pad\": \"";
  head -c 614400 /dev/zero | tr "\0" p; printf "\"}"; } >"$ext/.update_session.json"'
run bigsession
succeeded bigsession

# Card files hard-linked to host files outside the card. The old manifest lists notes.txt, so the
# run removes that name and extracts a new file; the session file's write-back is refused. The host
# files keep their content.
printf 'host notes' >"$work/host_notes.txt"
printf '{"do_update_917_firmware": false}' >"$work/host_session.json"
prepare='rm -f "$ext/.update_session.json" && ln "$work/host_session.json" "$ext/.update_session.json" &&
  ln "$work/host_notes.txt" "$ext/notes.txt" && printf "V:0\nF:$hash:10:notes.txt\n" >"$ext/Manifest"'
run hardlink
succeeded hardlink
cmp -s "$work/res/notes.txt" "$work/hardlink.card/ext/notes.txt"; check "hardlink: new notes on the card" $?
check "hardlink: host notes untouched" "$(ok "$(cat "$work/host_notes.txt")" = "host notes")"
check "hardlink: host session untouched" \
  "$(ok "$(cat "$work/host_session.json")" = '{"do_update_917_firmware": false}')"

# Without a manifest naming it, a hard-linked file in the archive's way cannot be replaced: the
# extraction fails on it and the host file keeps its content.
prepare='ln "$work/host_notes.txt" "$ext/notes.txt"'
run hardlinkonly
check "hardlinkonly: exit 1" "$(ok "$status" -eq 1)"
line="$(outcome hardlinkonly)"
check "hardlinkonly: SD I/O error in the unpack stage (got '$line')" \
  "$(ok "${line#orvanta-sim: update failed: SD I/O error \#\[11-}" != "$line")"
check "hardlinkonly: host notes untouched" "$(ok "$(cat "$work/host_notes.txt")" = "host notes")"

finish
