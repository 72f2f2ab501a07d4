#!/usr/bin/env bash
# Power cut on a card image while the resource stages remove the old Manifest's files and extract
# the new archive, on an exFAT and on a FAT32 external partition: the next boot's update succeeds
# and leaves the partition as a clean run does: fsck finds nothing (on FAT32 no lost clusters and a
# right FSInfo free count), as many clusters in use as after the clean run, the same files, and the
# user's own file untouched.
# Usage: card_power_cut_scenarios.sh SIM PKG EXTRACT [CUTS_PER_STAGE]
set -u
sim="$1"
pkg="$2"
extract="$3"
per_stage="${4:-20}"
. "$(dirname "$0")/../support/check.sh"

random_bytes 3000 1 >"$work/stage.bin"
mkdir -p "$work/res/img"
for i in 1 2 3 4 5 6; do random_bytes $((i * 7000)) "$i" >"$work/res/img/r$i.bin"; done
"$pkg" resources --out "$work/res.tar" "$work/res" &&
  "$pkg" build --out "$work/pk" --stage "$work/stage.bin" --resources "$work/res.tar" >/dev/null ||
  { echo "cannot build the package"; exit 1; }

# The card's earlier installation: 30 resource files that its Manifest lists, and a file of the user.
mkdir -p "$work/folder/bkp" "$work/folder/ext/old" "$work/folder/ext/user"
manifest='V:0\nT:0\nD:old\n'
for i in $(seq 1 30); do
  random_bytes $((i * 500 + 3000)) $((i + 50)) >"$work/folder/ext/old/f$i.bin"
  manifest="${manifest}F:00000000000000000000000000000000:4:old/f$i.bin\n"
done
printf "$manifest" >"$work/folder/ext/Manifest"
random_bytes 6000 99 >"$work/folder/ext/user/keep.bin"

partitions() { sfdisk -d "$1" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p'; }

# used_exfat PART: clusters that the allocation bitmap of an exFAT partition image marks as used
used_exfat() {
  local heap count root shift sect fc len
  read -r heap count root < <(od -An -tu4 -j88 -N12 "$1")
  shift=$(od -An -tu1 -j109 -N1 "$1" | tr -d ' ')
  sect=$((heap + ((root - 2) << shift)))
  read -r fc len < <(od -An -tu1 -v -j$((sect * 512)) -N512 "$1" | tr -s ' ' '\n' | sed '/^$/d' |
    awk '{ b[NR - 1] = $1 } END { for (o = 0; o < 512; o += 32) if (b[o] == 129) {
      print b[o+20] + 256 * (b[o+21] + 256 * (b[o+22] + 256 * b[o+23])), b[o+24] + 256 * (b[o+25] + 256 * (b[o+26] + 256 * b[o+27])); exit } }')
  od -An -tu1 -v -j$(((heap + ((fc - 2) << shift)) * 512)) -N"$len" "$1" | tr -s ' ' '\n' | sed '/^$/d' |
    awk -v n="$count" '{ v = $1; for (i = 0; i < 8 && k < n; i++) { k++; if (v % 2) u++; v = int(v / 2) } } END { print u + 0 }'
}

# card KIND IMG: a staged card whose external partition is KIND (exfat or fat32)
card() {
  if [ "$1" = exfat ]; then
    "$pkg" card --out "$2" --size 300M --from "$work/folder" >/dev/null
  else
    "$pkg" card --out "$2" --size 300M >/dev/null
    read -r _ _ s2 z2 < <(partitions "$2" | tr '\n' ' ')
    mkfs.fat -F 32 -s 1 --offset="$s2" "$2" $((z2 / 2)) >/dev/null 2>&1 &&
      MTOOLS_SKIP_CHECK=1 mcopy -s -i "$2@@$((s2 * 512))" "$work/folder/ext/old" "$work/folder/ext/user" \
        "$work/folder/ext/Manifest" :: || echo "cannot make the FAT32 partition"
  fi
  "$pkg" stage --sd-image "$2" --package "$work/pk" --no-firmware --no-radio-stack --no-wireless-firmware ||
    echo "staging failed"
}

# inspect KIND IMG NAME: fsck of the external partition (the exit status in $fsck_status, its
# text in $work/NAME.fsck), the clusters in use ($used) and the card's files in $work/NAME.files
inspect() {
  read -r _ _ s2 z2 < <(partitions "$2" | tr '\n' ' ')
  dd if="$2" of="$work/part.img" bs=512 skip="$s2" count="$z2" conv=sparse status=none
  if [ "$1" = exfat ]; then
    fsck.exfat -n "$work/part.img" >"$work/$3.fsck" 2>&1
    fsck_status=$?
    used=$(used_exfat "$work/part.img")
  else
    fsck.fat -n "$work/part.img" >"$work/$3.fsck" 2>&1
    fsck_status=$?
    used=$(sed -n 's/.* \([0-9]*\)\/[0-9]* clusters$/\1/p' "$work/$3.fsck")
  fi
  rm -rf "$work/$3.files"
  "$extract" "$2" "$work/$3.files" >/dev/null 2>&1
}

for kind in exfat fat32; do
  failed_before=$failed
  card "$kind" "$work/staged.img"
  cp "$work/staged.img" "$work/clean.img"
  "$sim" --sd-image "$work/clean.img" --debug --max-time 120 >"$work/clean.out" 2>"$work/clean.err"
  check "$kind: clean run succeeds" "$(ok "$(tail -n 1 "$work/clean.err")" = "orvanta-sim: update succeeded")"
  inspect "$kind" "$work/clean.img" clean
  check "$kind: clean run leaves fsck clean" "$fsck_status"
  check "$kind: clean run removed the old files" "$(ok ! -e "$work/clean.files/ext/old/f1.bin")"
  clean_used=$used
  plain "$work/clean.out" >"$work/clean.log"
  at() { sed -n "s/^\([0-9]*\) .*Stage $1, progress $2\$/\1/p" "$work/clean.log" | head -n 1; }
  s9=$(at 9 0) s11=$(at 11 0) end=$(at 12 100)
  check "$kind: clean run has clean-up and extraction (${s9:-none} ${s11:-none} ${end:-none})" \
    "$(ok -n "$s9" -a -n "$s11" -a -n "$end")"
  [ "$failed" -eq "$failed_before" ] || continue

  # Cut points spread over the clean-up (stages 9 and 10) and over the extraction (stage 11).
  cuts=()
  for ((k = 1; k <= per_stage; k++)); do
    cuts+=($((s9 + (s11 - s9) * k / (per_stage + 1))) $((s11 + (end - s11) * k / (per_stage + 1))))
  done
  cut_runs=0 clean_reruns=0
  for t in "${cuts[@]}"; do
    cp "$work/staged.img" "$work/cut.img"
    "$sim" --sd-image "$work/cut.img" --power-cut "$t" --max-time 120 >/dev/null 2>"$work/cut.err"
    [ $? -eq 3 ] && [ "$(tail -n 1 "$work/cut.err")" = "orvanta-sim: power cut at $t ms" ] && cut_runs=$((cut_runs + 1))
    "$sim" --sd-image "$work/cut.img" --max-time 120 >/dev/null 2>"$work/again.err"
    inspect "$kind" "$work/cut.img" again
    if [ "$(tail -n 1 "$work/again.err")" = "orvanta-sim: update succeeded" ] && [ "$fsck_status" -eq 0 ] &&
      [ "$used" = "$clean_used" ] && diff -r -q "$work/again.files" "$work/clean.files" >/dev/null; then
      clean_reruns=$((clean_reruns + 1))
    else
      check "$kind: cut at $t ms: rerun ends as a clean run ($(tail -n 1 "$work/again.err"); fsck $fsck_status; clusters in use $used, clean run $clean_used)" 1
      cat "$work/again.fsck"
    fi
  done
  echo "$kind: cut points (ms): ${cuts[*]}; $cut_runs cut a run, $clean_reruns reran cleanly"
  check "$kind: every cut point cuts a run" "$(ok "$cut_runs" -eq "${#cuts[@]}")"
  check "$kind: every rerun ends as a clean run" "$(ok "$clean_reruns" -eq "${#cuts[@]}")"
done
finish
