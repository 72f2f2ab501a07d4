#!/usr/bin/env bash
# Resource installs that go wrong: a success-scene animation whose frame no heap block can hold, an
# archive cut after a member, a card pulled while the old resources are removed (exFAT and FAT32)
# and a FAT32 card whose first FAT sector cannot be written. Each ends without a crash, and the
# outcome says what happened.
set -u
sim="$1"
pkg="$2"
. "$(dirname "$0")/../support/check.sh"

random_bytes 3000 1 >"$work/stage.bin"
"$pkg" assets --out "$work/assets" >/dev/null
# le32 N: N as four little-endian bytes
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
# package NAME ARCHIVE: package folder $work/NAME with the updater image and the resource archive
package() { "$pkg" build --out "$work/$1" --stage "$work/stage.bin" --resources "$2" >/dev/null; }
# run NAME: a fresh card folder with the package NAME staged, then the simulator
run() {
  rm -rf "$work/$1.card"
  mkdir -p "$work/$1.card/ext" "$work/$1.card/bkp"
  "$pkg" stage --sd "$work/$1.card" --package "$work/$1" >/dev/null || echo "staging $1 failed"
  "$sim" --sd "$work/$1.card" --max-time 120 >"$work/$1.out" 2>"$work/$1.err"
  status=$?
  plain "$work/$1.out" >"$work/$1.log"
}
outcome() { tail -n 1 "$work/$1.err"; }

# --- A spinner of one L8 frame of 1000 x 1994 (1.99 MB, more than any free heap block) ------------
cp -r "$work/assets" "$work/big.res"
spinner="$work/big.res/apps_assets/updater/animations/spinner_back_16x16.anim"
{ le32 105; le32 0; le32 10; le32 1; le32 1000; le32 1994; le32 1; } >"$spinner"
truncate -s $((28 + 1000 * 1994)) "$spinner"
"$pkg" resources --out "$work/big.tar" "$work/big.res"
package big "$work/big.tar"
run big
check "large frame: exit 0" "$(ok "$status" -eq 0)"
check "large frame: update succeeded" "$(ok "$(outcome big)" = "orvanta-sim: update succeeded")"
grep -q 'Frame too large: 1994000 bytes' "$work/big.log"; check "large frame: refused by the animation" $?
check "large frame: session file deleted (no install at the next boot)" \
  "$(ok ! -e "$work/big.card/ext/.update_session.json")"
cmp -s "$spinner" "$work/big.card/ext/apps_assets/updater/animations/spinner_back_16x16.anim"
check "large frame: the file itself installed" $?

# --- An archive cut after its first members and padded with zero records ------------------------
"$pkg" resources --out "$work/full.tar" "$work/assets"
# Manifest (header and data), then the first folder entry: the files the manifest lists are gone.
head -c $((512 + 1024 + 512)) "$work/full.tar" >"$work/cut.tar"
head -c 1024 /dev/zero >>"$work/cut.tar"
tar tf "$work/cut.tar" >"$work/cut.list" 2>/dev/null
check "cut archive: a valid tar to standard tools" $?
package cut "$work/cut.tar"
run cut
check "cut archive: exit 1" "$(ok "$status" -eq 1)"
case "$(outcome cut)" in "orvanta-sim: update failed: SD I/O error #[11-"*) r=0 ;; *) r=1 ;; esac
check "cut archive: fails in the extraction stage with its error text" "$r"
grep -q 'apps_assets/updater/animations/spinner_back_16x16.anim not installed' "$work/cut.log"
check "cut archive: the missing file logged" $?
check "cut archive: session file kept" "$(ok -e "$work/cut.card/ext/.update_session.json")"
package full "$work/full.tar"
run full
check "full archive: update succeeded" "$(ok "$(outcome full)" = "orvanta-sim: update succeeded")"

# --- Cards that fail during the clean-up of the old resources -----------------------------------
# card_with_old_resources IMAGE [fat32]: a card image whose /ext holds an installed set of resources
# (with its Manifest) and the package staged again.
card_with_old_resources() {
  "$pkg" card --out "$1" --size 600M >/dev/null || return 1
  if [ "${2:-}" = fat32 ]; then
    read -r start size < <(sfdisk -d "$1" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p' | tail -n 1)
    mkfs.fat -F 32 --offset "$start" "$1" $((size / 2)) >/dev/null || return 1
  fi
  "$pkg" stage --sd-image "$1" --package "$work/full" >/dev/null || return 1
  "$sim" --sd-image "$1" --max-time 120 >/dev/null 2>&1 || return 1
  "$pkg" stage --sd-image "$1" --package "$work/full" >/dev/null
}
# tick LOG TEXT: the tick count of the first console line holding TEXT
tick() { plain "$1" | grep -m 1 "$2" | cut -d ' ' -f 1; }

for fs in exfat fat32; do
  card_with_old_resources "$work/$fs.img" "$fs"
  check "$fs: card with old resources made" $?
  cp --sparse=always "$work/$fs.img" "$work/$fs.probe.img"
  "$sim" --sd-image "$work/$fs.probe.img" --max-time 120 >"$work/$fs.probe.out" 2>/dev/null
  from=$(tick "$work/$fs.probe.out" "Stage 9, progress 0")
  to=$(tick "$work/$fs.probe.out" 'Stage 11, progress 0')
  check "$fs: clean-up window found" "$(ok -n "$from" -a -n "$to")"
  crashes=0
  cut_runs=0
  # Console ticks trail the work a little: a few milliseconds more on either side.
  for ms in $(seq $((${from:-8} - 8)) $((${to:-0} + 4))); do
    cp --sparse=always "$work/$fs.img" "$work/pulled.img"
    # The card leaves the slot at the same millisecond of two boots in a row.
    for boot in 1 2; do
      "$sim" --sd-image "$work/pulled.img" --sd-fault "remove@$ms" --max-time 120 >"$work/pulled.out" \
        2>"$work/pulled.err"
      status=$?
      if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
        crashes=$((crashes + 1))
        echo "$fs: card pulled at $ms ms, boot $boot: $(tail -n 1 "$work/pulled.err")"
      fi
      [ "$status" -eq 1 ] && cut_runs=$((cut_runs + 1))
    done
  done
  check "$fs: a card pulled during the clean-up never crashes the device" "$(ok "$crashes" -eq 0)"
  check "$fs: the pulled card fails those runs" "$(ok "$cut_runs" -gt 0)"
done

# FAT32: the first sector of the first FAT refuses every write.
read -r start _ < <(sfdisk -d "$work/fat32.img" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p' | tail -n 1)
reserved=$(od -An -tu2 -j $((start * 512 + 14)) -N 2 "$work/fat32.img" | tr -d ' ')
cp --sparse=always "$work/fat32.img" "$work/fat.img"
for boot in 1 2; do
  "$sim" --sd-image "$work/fat.img" --sd-fault "write-error@$((start + reserved))" --max-time 120 \
    >"$work/fat.out" 2>"$work/fat.err"
  status=$?
  check "FAT sector: boot $boot ends with a failed update, no crash" "$(ok "$status" -eq 1)"
  grep -q '^orvanta-sim: update failed: ' "$work/fat.err"; check "FAT sector: boot $boot outcome line" $?
done

finish
