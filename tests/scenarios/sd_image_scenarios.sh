#!/usr/bin/env bash
# The card as an image: orvanta-pkg card makes it, orvanta-pkg stage --sd-image stages a package
# into it, orvanta-sim --sd-image installs it with the same outcome and the same files as on a
# card folder; sfdisk reads the partition table and fsck.exfat finds each partition clean.
set -u
sim="$1"
pkg="$2"
extract="$3"
. "$(dirname "$0")/../support/check.sh"

# partitions IMAGE: "start size" of each partition as sfdisk reads them
partitions() { sfdisk -d "$1" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p'; }
# fsck_clean IMAGE NAME: both partitions, copied out, pass fsck.exfat -n
fsck_clean() {
  local n=0 start size
  while read -r start size; do
    n=$((n + 1))
    dd if="$1" of="$work/part.img" bs=512 skip="$start" count="$size" conv=sparse status=none
    fsck.exfat -n "$work/part.img" >"$work/fsck.out" 2>&1
    check "$2: partition $n clean" $?
    grep -q 'clean' "$work/fsck.out"; check "$2: partition $n reported clean" $?
  done < <(partitions "$1")
  check "$2: two partitions checked" "$(ok "$n" -eq 2)"
}

# --- A new card ----------------------------------------------------------------------------------
"$pkg" card --out "$work/card.img" --size 300M
check "card: exit 0" $?
check "card: image of 300 MiB" "$(ok "$(stat -c %s "$work/card.img")" -eq $((300 << 20)))"
sfdisk -d "$work/card.img" >"$work/table.txt"
grep -q '^label: dos$' "$work/table.txt"; check "card: sfdisk reads a dos table" $?
read -r s1 z1 s2 z2 < <(partitions "$work/card.img" | tr '\n' ' ')
check "card: backup partition of 256 MiB" "$(ok "$z1" -eq 524288)"
check "card: external partition right after it" "$(ok "$s2" -ge $((s1 + z1)))"
check "card: external partition up to the end" "$(ok $((s2 + z2)) -eq $((300 << 11)))"
n=$(grep -c 'type=7$' "$work/table.txt")
check "card: both partitions typed exFAT" "$(ok "$n" -eq 2)"
sfdisk -V "$work/card.img" 2>&1 | grep -q 'No errors detected'; check "card: sfdisk finds no error" $?
fsck_clean "$work/card.img" "card"

# --- The same package on an image and on a folder ------------------------------------------------
random_bytes 3000 1 >"$work/stage.bin"
random_bytes 20000 2 >"$work/app.bin"
mkdir -p "$work/res/apps/Long Folder Name" "$work/res/empty"
random_bytes 70000 3 >"$work/res/apps/Long Folder Name/a resource with a long name.bin"
echo "small" >"$work/res/s.txt"
"$pkg" dfu --out "$work/app.dfu" "$work/app.bin@0x08000000"
"$pkg" resources --out "$work/res.tar" "$work/res"
"$pkg" build --out "$work/pk" --stage "$work/stage.bin" --dfu "$work/app.dfu" --resources "$work/res.tar" >/dev/null

cp "$work/card.img" "$work/run.img"
"$pkg" stage --sd-image "$work/run.img" --package "$work/pk" --no-radio-stack --no-wireless-firmware
check "stage: exit 0" $?
fsck_clean "$work/run.img" "staged"
mkdir -p "$work/folder/bkp" "$work/folder/ext"
"$pkg" stage --sd "$work/folder" --package "$work/pk" --no-radio-stack --no-wireless-firmware
"$extract" "$work/run.img" "$work/staged"
diff -r "$work/staged/ext" "$work/folder/ext" >/dev/null; check "stage: the image holds what the folder holds" $?

"$sim" --sd-image "$work/run.img" --flash "$work/image.flash" --max-time 120 >"$work/image.out" 2>"$work/image.err"
image_status=$?
"$sim" --sd "$work/folder" --flash "$work/folder.flash" --max-time 120 >"$work/folder.out" 2>"$work/folder.err"
folder_status=$?
check "run: image exit 0" "$(ok "$image_status" -eq 0)"
check "run: folder exit 0" "$(ok "$folder_status" -eq 0)"
check "run: same outcome line" "$(ok "$(tail -n 1 "$work/image.err")" = "$(tail -n 1 "$work/folder.err")")"
check "run: update succeeded" "$(ok "$(tail -n 1 "$work/image.err")" = "orvanta-sim: update succeeded")"
check "run: no protocol slip of the card" "$(ok "$(grep -c '^sdcard:' "$work/image.err")" -eq 0)"
cmp -s "$work/image.flash" "$work/folder.flash"; check "run: same flash" $?
rm -rf "$work/after"
"$extract" "$work/run.img" "$work/after"
check "run: extract exit 0" $?
diff -r "$work/after/ext" "$work/folder/ext"; check "run: same files on both cards" $?
check "run: resources extracted" "$(ok -f "$work/after/ext/apps/Long Folder Name/a resource with a long name.bin")"
check "run: session file deleted" "$(ok ! -e "$work/after/ext/.update_session.json")"
fsck_clean "$work/run.img" "run"
# The same run again on a fresh copy of the staged card: byte-identical console.
cp "$work/card.img" "$work/again.img"
"$pkg" stage --sd-image "$work/again.img" --package "$work/pk" --no-radio-stack --no-wireless-firmware
"$sim" --sd-image "$work/again.img" --max-time 120 >"$work/again.out" 2>/dev/null
cmp -s "$work/image.out" "$work/again.out"; check "run: deterministic console" $?

# --- A card folder copied onto a new image --------------------------------------------------------
"$pkg" card --out "$work/from.img" --size 300M --from "$work/folder"
check "card --from: exit 0" $?
"$extract" "$work/from.img" "$work/from"
diff -r "$work/from" "$work/folder" >/dev/null; check "card --from: the image holds the folder's files" $?

# --- Card faults end the update cleanly ---------------------------------------------------------
cp "$work/card.img" "$work/wp.img"
"$pkg" stage --sd-image "$work/wp.img" --package "$work/pk" --no-radio-stack --no-wireless-firmware
"$sim" --sd-image "$work/wp.img" --sd-fault write-protect --max-time 120 >"$work/wp.out" 2>"$work/wp.err"
check "write-protect: exit 1" "$(ok $? -eq 1)"
grep -q '^orvanta-sim: update failed: ' "$work/wp.err"; check "write-protect: the update fails" $?
plain "$work/wp.out" | grep -q 'sdmmc_write_blocks_dma failed with error 0x00000400'
check "write-protect: the host logs the refused write" $?

cp "$work/card.img" "$work/damaged.img"
"$pkg" stage --sd-image "$work/damaged.img" --package "$work/pk" --no-radio-stack --no-wireless-firmware
dd if=/dev/zero of="$work/damaged.img" bs=512 seek="$s2" count=1 conv=notrunc status=none
"$sim" --sd-image "$work/damaged.img" --max-time 120 >"$work/damaged.out" 2>"$work/damaged.err"
check "damaged boot sector: exit 1" "$(ok $? -eq 1)"
plain "$work/damaged.out" | grep -q 'External mount failed: not ready'
check "damaged boot sector: the external storage stays unmounted" $?

# --- Bad input --------------------------------------------------------------------------------
"$pkg" card --out "$work/small.img" --size 100M 2>"$work/err.txt"
check "card: too small refused" "$(ok $? -eq 64)"
check "card: nothing left behind" "$(ok ! -e "$work/small.img")"
"$pkg" card --out "$work/odd.img" --size 300000001 2>/dev/null
check "card: odd size refused" "$(ok $? -eq 64)"
head -c 1000000 /dev/zero >"$work/blank.img"
cp "$work/blank.img" "$work/blank.copy"
"$pkg" stage --sd-image "$work/blank.img" --package "$work/pk" 2>"$work/err.txt"
check "stage: a file that is no card refused" "$(ok $? -ne 0)"
cmp -s "$work/blank.img" "$work/blank.copy"; check "stage: that file untouched" $?
truncate -s $((300 << 20)) "$work/unformatted.img"
cp "$work/unformatted.img" "$work/unformatted.copy"
"$pkg" stage --sd-image "$work/unformatted.img" --package "$work/pk" 2>"$work/err.txt"
check "stage: an unformatted card refused" "$(ok $? -ne 0)"
grep -q 'External mount failed\|Backup mount failed' "$work/err.txt"; check "stage: the device's reason shown" $?
cmp -s "$work/unformatted.img" "$work/unformatted.copy"; check "stage: the unformatted card untouched" $?
"$sim" --sd-image "$work/blank.img" >/dev/null 2>"$work/err.txt"
check "sim: a file that is no card is bad usage" "$(ok $? -eq 64)"
"$sim" --sd-image "$work/run.img" --sd-fault melt@3 >/dev/null 2>"$work/err.txt"
check "sim: unknown card fault is bad usage" "$(ok $? -eq 64)"
"$sim" --sd "$work/folder" --sd-image "$work/run.img" >/dev/null 2>"$work/err.txt"
check "sim: --sd with --sd-image is bad usage" "$(ok $? -eq 64)"

finish
