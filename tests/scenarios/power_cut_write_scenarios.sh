#!/usr/bin/env bash
# Power lost at a write: orvanta-sim --power-cut-write leaves the cut write's share on the medium
# and ends the run there; a sample of the power-cut campaign (a fixed seed, cuts spread over
# every stage) reruns cleanly on a card folder and on a card image; a broken rerun is reported as
# a defect with the command that reproduces it.
# Usage: power_cut_write_scenarios.sh SIM PKG EXTRACT CARD_CLUSTERS [SAMPLE]
set -u
sim="$1"
pkg="$2"
extract="$3"
clusters="$4"
sample="${5:-30}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
campaign="$root/scripts/power_cut_campaign.sh"
. "$root/tests/support/check.sh"

# A full update: firmware, both wireless images, resources over an old Manifest's files, and a
# file of the card's that no update touches.
random_bytes 3000 1 >"$work/stage.bin"
random_bytes 20000 2 >"$work/app.bin"
random_bytes 8192 3 >"$work/page.bin"
random_bytes 30000 4 >"$work/radio.rps"
random_bytes 9000 5 >"$work/fw.rps"
mkdir -p "$work/res/images"
random_bytes 20000 6 >"$work/res/images/logo.bin"
printf 'brightness' >"$work/res/notes.txt"
"$pkg" dfu --out "$work/fw.dfu" "$work/app.bin@0x08000000" "$work/page.bin@0x08010000" &&
  "$pkg" resources --out "$work/res.tar" "$work/res" &&
  "$pkg" build --out "$work/pkg" --stage "$work/stage.bin" --dfu "$work/fw.dfu" --radio-stack "$work/radio.rps" \
    --wireless-firmware "$work/fw.rps" --resources "$work/res.tar" >/dev/null ||
  { echo "cannot build the package"; exit 1; }
mkdir -p "$work/card/bkp" "$work/card/ext/old" "$work/card/ext/keep"
echo one >"$work/card/ext/old/a.txt"
echo "not the update's" >"$work/card/ext/keep/notes.txt"
printf 'V:0\nT:0\nD:old\nF:00000000000000000000000000000000:4:old/a.txt\n' >"$work/card/ext/Manifest"
"$pkg" card --out "$work/card.img" --size 288M --from "$work/card" >/dev/null || { echo "cannot make the card image"; exit 1; }
# The campaign finds the tools in a build folder.
mkdir -p "$work/build/sim/sdcard" "$work/build/tools/orvanta-pkg"
ln -s "$sim" "$work/build/sim/orvanta-sim"
ln -s "$pkg" "$work/build/tools/orvanta-pkg/orvanta-pkg"
ln -s "$extract" "$work/build/sim/sdcard/sdcard-extract"
mkdir -p "$work/build/tools/card-clusters"
ln -s "$clusters" "$work/build/tools/card-clusters/card-clusters"

# --- One cut on a card folder --------------------------------------------------------------------
staged() {  # NAME: a copy of the card with the package staged
  rm -rf "$work/$1" && cp -r "$work/card" "$work/$1" && "$pkg" stage --sd "$work/$1" --package "$work/pkg" >/dev/null
}
staged clean
"$sim" --sd "$work/clean" --stats --write-log "$work/writes.log" >/dev/null 2>"$work/clean.err"
check "clean run succeeds" "$(ok "$(tail -n 1 "$work/clean.err")" = "orvanta-sim: update succeeded")"
stats="$(grep '^orvanta-sim: stats: writes ' "$work/clean.err")"
total="$(sed -n 's/^orvanta-sim: stats: writes \([0-9]*\):.*/\1/p' <<<"$stats")"
check "the write log has a line per write counted ($total)" "$(ok -n "$total" -a "$(wc -l <"$work/writes.log")" = "$total")"
for kind in "flash erase" "flash program" "folder file"; do
  n="$(awk -F '\t' -v k="$kind" '$2 == k' "$work/writes.log" | wc -l)"
  grep -q "$kind $n\\b" <<<"$stats"; check "stats count the $kind writes the log lists ($n)" $?
done
# The write of the resource archive's logo.bin, 16384 bytes; a quarter of them reach the card.
line="$(awk -F '\t' '$2 == "folder file" && $4 == 16384' "$work/writes.log" | head -n 1)"
n="${line%%$'\t'*}"
staged cut
"$sim" --sd "$work/cut" --power-cut-write "$n" --power-cut-share 0.25 >/dev/null 2>"$work/cut.err"
status=$?
check "cut at write $n: exit 3" "$(ok "$status" -eq 3)"
grep -q "^orvanta-sim: power cut at write $n (folder file) at [0-9]* ms\$" "$work/cut.err"
check "cut at write $n: the outcome line names the write" $?
check "cut at write $n: the file holds the first quarter of its bytes" \
  "$(ok "$(stat -c %s "$work/cut/ext/images/logo.bin" 2>/dev/null)" = 4096)"
cmp -s -n 4096 "$work/cut/ext/images/logo.bin" "$work/res/images/logo.bin"
check "cut at write $n: those bytes are the archive's" $?
staged late
"$sim" --sd "$work/late" --power-cut-write $((total + 1)) >/dev/null 2>"$work/late.err"
check "a cut after the last write: the run ends as the clean one" \
  "$(ok $? -eq 0 -a "$(tail -n 1 "$work/late.err")" = "orvanta-sim: update succeeded")"
for args in "--power-cut-write 0" "--power-cut-write x" "--power-cut-write 5 --power-cut-share 1.5" \
  "--power-cut-write 5 --power-cut-share -0.1" "--power-cut-share 0.5"; do
  # shellcheck disable=SC2086
  "$sim" --sd "$work/late" $args >/dev/null 2>"$work/usage"
  check "usage error for '$args'" "$(ok $? -eq 64 -a "$(grep -c '^usage: orvanta-sim' "$work/usage")" = 1)"
done

# --- One cut on a card image ----------------------------------------------------------------------
# A block write that changes both halves of its block (one of the resource archive's data blocks):
# cut with half of it on the card, and with all of it and none of the next write, the two images
# differ in that block's second half only, and the first one differs from the card before in that
# block's first half only.
cp --sparse=always "$work/card.img" "$work/staged.img" && "$pkg" stage --sd-image "$work/staged.img" --package "$work/pkg" >/dev/null
cp --sparse=always "$work/staged.img" "$work/log.img"
"$sim" --sd-image "$work/log.img" --write-log "$work/image-writes.log" >/dev/null 2>&1
# changed A B: the first and last differing byte offsets (from 0) and their count.
changed() { cmp -l "$1" "$2" | awk 'NR == 1 { a = $1 } { b = $1; n++ } END { print a - 1, b - 1, n + 0 }'; }
n=""
for candidate in $(awk -F '\t' '$2 == "card block" { print $1 }' "$work/image-writes.log" | tail -n 40 | head -n 20); do
  cp --sparse=always "$work/staged.img" "$work/whole.img"
  "$sim" --sd-image "$work/whole.img" --power-cut-write $((candidate + 1)) --power-cut-share 0 >/dev/null 2>&1
  cp --sparse=always "$work/staged.img" "$work/before.img"
  "$sim" --sd-image "$work/before.img" --power-cut-write "$candidate" --power-cut-share 0 >/dev/null 2>&1
  read -r from to count < <(changed "$work/before.img" "$work/whole.img")
  if [ "$count" -gt 0 ] && [ $((from / 512)) -eq $((to / 512)) ] && [ $((from % 512)) -lt 256 ] &&
    [ $((to % 512)) -ge 256 ]; then
    n="$candidate" block=$((from / 512))
    break
  fi
done
check "image cut: a block write that changes both halves of its block (${n:-none})" "$(ok -n "$n")"
if [ -n "$n" ]; then
  cp --sparse=always "$work/staged.img" "$work/half.img"
  "$sim" --sd-image "$work/half.img" --power-cut-write "$n" >/dev/null 2>"$work/half.err"
  check "image cut at write $n: exit 3, a card block" \
    "$(ok $? -eq 3 -a -n "$(grep "^orvanta-sim: power cut at write $n (card block) at" "$work/half.err")")"
  read -r from to count < <(changed "$work/before.img" "$work/half.img")
  check "image cut: only the block's first half is new (bytes $from-$to)" \
    "$(ok "$count" -gt 0 -a $((from / 512)) -eq "$block" -a $((to / 512)) -eq "$block" -a $((to % 512)) -lt 256)"
  read -r from to count < <(changed "$work/half.img" "$work/whole.img")
  check "image cut: the block's second half is as before (bytes $from-$to)" \
    "$(ok "$count" -gt 0 -a $((from / 512)) -eq "$block" -a $((to / 512)) -eq "$block" -a $((from % 512)) -ge 256)"
fi

# --- A sample of the campaign on a card folder and on a card image -------------------------------
for card in "--card $work/card" "--card-image $work/card.img"; do
  name="${card%% *}"
  # shellcheck disable=SC2086
  "$campaign" --build "$work/build" --package "$work/pkg" $card --sample "$sample" --seed 1 --jobs 2 \
    --out "$work/campaign$name" >"$work/campaign$name.out" 2>&1
  status=$?
  check "campaign $name: every cut reruns cleanly (exit $status)" "$(ok "$status" -eq 0)"
  [ "$status" -eq 0 ] || cat "$work/campaign$name.out"
  rows="$(($(wc -l <"$work/campaign$name/cuts.tsv") - 1))"
  check "campaign $name: $sample cuts in the table ($rows)" "$(ok "$rows" -eq "$sample")"
  stages_written="$(awk '{ print $2 }' "$work/campaign$name/write-stages.list" | sort -u | tr '\n' ' ')"
  stages_cut="$(awk -F '\t' 'NR > 1 { print $2 }' "$work/campaign$name/cuts.tsv" | sort -u | tr '\n' ' ')"
  check "campaign $name: every stage that writes is cut ($stages_cut)" "$(ok "$stages_written" = "$stages_cut")"
  check "campaign $name: every sampled run is cut" \
    "$(ok "$(awk -F '\t' 'NR > 1 && $4 ~ /^orvanta-sim: power cut at write/' "$work/campaign$name/cuts.tsv" | wc -l)" -eq "$sample")"
done
# Lost clusters after an interrupted write are counted apart; nothing else may be found.
verdicts="$(awk -F '\t' 'NR > 1 { print $7 }' "$work/campaign--card-image/cuts.tsv" | sort -u | tr '\n' ' ')"
check "campaign on the image: fsck and the cluster check find nothing but lost clusters ($verdicts)" \
  "$(ok "$(awk -F '\t' 'NR > 1 && $7 != "clean" && $7 != "lost-clusters"' "$work/campaign--card-image/cuts.tsv" | wc -l)" -eq 0)"

# --- Jobs on another machine ---------------------------------------------------------------------
# GNU parallel's own transport: a stand-in for ssh runs each command in the other machine's home
# folder, where the base archive arrives and the rows come back from. Like sshd it gives the
# command a login's HOME and SHELL, which GNU parallel's remote wrapper runs the job with.
mkdir -p "$work/remote-home"
cat >"$work/fake-ssh" <<EOF
#!/usr/bin/env bash
while [ \$# -gt 0 ]; do
  case "\$1" in
    -o | -p | -l | -i | -S) shift 2 ;;
    -*) shift ;;
    *) shift; [ "\${1:-}" = -- ] && shift; break ;;
  esac
done
cd "$work/remote-home" && HOME="$work/remote-home" SHELL=/bin/bash exec bash -c "\$*"
EOF
chmod +x "$work/fake-ssh"
echo "2/$work/fake-ssh other-machine" >"$work/logins"
"$campaign" --build "$work/build" --package "$work/pkg" --card-image "$work/card.img" --cuts 3,150,290 \
  --sshloginfile "$work/logins" --out "$work/remote" >"$work/remote.out" 2>&1
status=$?
check "remote: every cut reruns cleanly (exit $status)" "$(ok "$(grep -c -E $'\t(clean|lost-clusters)$' "$work/remote/cuts.tsv")" -eq 3)"
[ "$status" -eq 0 ] || cat "$work/remote.out"
check "remote: the other machine's copy is removed at the end" "$(ok -z "$(ls -A "$work/remote-home")")"

# --- A broken rerun is a defect with its command ------------------------------------------------
# This simulator edits what the cut run left: a flash byte, or the card's file no update writes.
mkdir -p "$work/broken/sim/sdcard" "$work/broken/tools/orvanta-pkg"
ln -s "$pkg" "$work/broken/tools/orvanta-pkg/orvanta-pkg"
ln -s "$extract" "$work/broken/sim/sdcard/sdcard-extract"
ln -s "$work/build/tools/card-clusters" "$work/broken/tools/card-clusters"
cat >"$work/broken/sim/orvanta-sim" <<EOF
#!/usr/bin/env bash
"$sim" "\$@"
status=\$?
if [ "\$status" -eq 3 ]; then
  while [ \$# -gt 0 ]; do
    [ "\$1" = --flash ] && printf '\\x5a' | dd of="\$2" bs=1 seek=4000000 conv=notrunc status=none
    [ "\$1" = --sd ] && echo changed >"\$2/ext/keep/notes.txt"
    shift
  done
fi
exit \$status
EOF
chmod +x "$work/broken/sim/orvanta-sim"
"$campaign" --build "$work/broken" --package "$work/pkg" --card "$work/card" --cuts 5,60 --jobs 2 \
  --out "$work/broken-run" >"$work/broken.out" 2>&1
check "broken rerun: the campaign fails" "$(ok $? -eq 1)"
for what in "flash differs" "card files differ"; do
  line="$(grep "^failure: $what: 2 cuts, e.g. " "$work/broken-run/summary.txt")"
  check "broken rerun: summary names '$what' with a command" "$(ok -n "$line")"
done
check "broken rerun: both rows are defects" \
  "$(ok "$(awk -F '\t' 'NR > 1 && $8 ~ /^defect: .*flash differs/' "$work/broken-run/cuts.tsv" | wc -l)" -eq 2)"
repro="$(sed -n 's/^failure: flash differs: 2 cuts, e.g. scripts\/power_cut_campaign.sh //p' "$work/broken-run/summary.txt")"
# shellcheck disable=SC2086
(cd "$root" && eval "scripts/power_cut_campaign.sh $repro --out $work/repro") >"$work/repro.out" 2>&1
check "broken rerun: the summary's command reproduces the defect (exit $?)" \
  "$(ok "$(awk -F '\t' 'NR > 1 && $1 == 5 && $8 ~ /^defect/' "$work/repro/cuts.tsv" 2>/dev/null | wc -l)" -eq 1)"
check "broken rerun: the command keeps the failing job's folder" "$(ok -d "$work/repro/base/failed/5")"

# --- Lost clusters are no defect, damage to the allocation is ------------------------------------
# These simulators change the allocation bitmap of the external partition after each run that is
# not cut: a cluster no file holds marked in use (lost), or the root directory's cluster marked free.
cat >"$work/bitmap.sh" <<'EOF'
u8() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }
# bitmap_bit IMAGE lose|free
bitmap_bit() {
  local img="$1" base heap bps spc root count dir first=0 at k byte i
  base=$(($(u32 "$img" $((446 + 16 + 8))) * 512))
  heap=$(u32 "$img" $((base + 88))) count=$(u32 "$img" $((base + 92))) root=$(u32 "$img" $((base + 96)))
  bps=$((1 << $(u8 "$img" $((base + 108))))) spc=$((1 << $(u8 "$img" $((base + 109)))))
  dir=$((base + heap * bps + (root - 2) * bps * spc))
  for ((i = 0; i < 16; i++)); do
    [ "$(u8 "$img" $((dir + 32 * i)))" = 129 ] && { first=$(u32 "$img" $((dir + 32 * i + 20))); break; }
  done
  at=$((base + heap * bps + (first - 2) * bps * spc))
  if [ "$2" = lose ]; then k=$((count / 2)); else k=$((root - 2)); fi
  byte=$(u8 "$img" $((at + k / 8)))
  if [ "$2" = lose ]; then byte=$((byte | 1 << (k % 8))); else byte=$((byte & ~(1 << (k % 8)) & 255)); fi
  printf "\\x$(printf %02x "$byte")" | dd of="$img" bs=1 seek=$((at + k / 8)) conv=notrunc status=none
}
EOF
for edit in lose free; do
  mkdir -p "$work/$edit/sim/sdcard" "$work/$edit/tools"
  ln -s "$pkg" "$work/$edit/tools/orvanta-pkg"
  ln -s "$work/build/tools/card-clusters" "$work/$edit/tools/card-clusters"
  ln -s "$extract" "$work/$edit/sim/sdcard/sdcard-extract"
  cat >"$work/$edit/sim/orvanta-sim" <<EOF
#!/usr/bin/env bash
. "$work/bitmap.sh"
"$sim" "\$@"
status=\$?
case " \$* " in *" --power-cut-write "*) exit \$status ;; esac
while [ \$# -gt 0 ]; do [ "\$1" = --sd-image ] && bitmap_bit "\$2" $edit; shift; done
exit \$status
EOF
  chmod +x "$work/$edit/sim/orvanta-sim"
done
rm "$work/lose/tools/orvanta-pkg" "$work/free/tools/orvanta-pkg"
mkdir -p "$work/lose/tools/orvanta-pkg" "$work/free/tools/orvanta-pkg"
ln -s "$pkg" "$work/lose/tools/orvanta-pkg/orvanta-pkg"
ln -s "$pkg" "$work/free/tools/orvanta-pkg/orvanta-pkg"
"$campaign" --build "$work/lose" --package "$work/pkg" --card-image "$work/card.img" --cuts 3,200 \
  --out "$work/lose-run" >"$work/lose.out" 2>&1
check "lost clusters: the campaign passes (exit $?)" "$(ok "$(grep -c $'\tlost-clusters\tlost-clusters$' "$work/lose-run/cuts.tsv")" -eq 2)"
grep -q '^lost clusters only: 2$' "$work/lose-run/summary.txt"; check "lost clusters: counted in the summary" $?
"$campaign" --build "$work/free" --package "$work/pkg" --card-image "$work/card.img" --cuts 3 \
  --out "$work/free-run" >"$work/free.out" 2>&1
check "a held cluster marked free: a defect (exit $?)" \
  "$(ok -n "$(grep '^failure: fsck: damaged: 1 cuts, e.g. ' "$work/free-run/summary.txt")")"

# --- Fixed cuts on a card image -------------------------------------------------------------------
# Cut 5 leaves a cluster of the external partition allocated that no file holds. Cut 11 lands in the
# directory write that creates a file's entry set: its file and stream entries reach the card, its
# name entry does not. Each cut card boots again to the end of a clean run: the update succeeds,
# fsck and the cluster check find nothing on either partition, and the card's files are the clean
# run's.
partition() {  # IMAGE NUMBER OUT
  local at=$((446 + 16 * ($2 - 1)))
  dd if="$1" of="$3" bs=512 skip="$(od -An -tu4 -j$((at + 8)) -N4 "$1" | tr -d ' ')" \
    count="$(od -An -tu4 -j$((at + 12)) -N4 "$1" | tr -d ' ')" status=none
}
boot() {  # NAME [ARGS...]: a run on NAME.img with its own flash and registers
  local name="$1"
  shift
  "$sim" --sd-image "$work/$name.img" --flash "$work/$name.flash" --nvm "$work/$name.nvm" "$@" >/dev/null 2>"$work/$name.err"
}
cp --sparse=always "$work/staged.img" "$work/ref.img" && boot ref && "$extract" "$work/ref.img" "$work/ref-files" >/dev/null
for cut in "5 lost-cluster" "11 torn-entry-set"; do
  read -r n what <<<"$cut"
  rm -rf "$work/fixed".* "$work/fixed-files"
  cp --sparse=always "$work/staged.img" "$work/fixed.img"
  boot fixed --power-cut-write "$n"
  partition "$work/fixed.img" 2 "$work/fixed.ext"
  if [ "$what" = lost-cluster ]; then
    "$clusters" "$work/fixed.img" | grep -q '^partition 2: .* lost [1-9]'
  else
    fsck.exfat -n "$work/fixed.ext" 2>&1 | grep -q 'the checksum of a file is wrong'
  fi
  check "cut $n leaves a $what on the external partition" $?
  boot fixed
  check "cut $n ($what): the next boot's update succeeds" \
    "$(ok "$(tail -n 1 "$work/fixed.err")" = "orvanta-sim: update succeeded")"
  for p in 1 2; do
    partition "$work/fixed.img" "$p" "$work/fixed.part"
    fsck.exfat -n "$work/fixed.part" >"$work/fixed.fsck" 2>&1
    check "cut $n ($what): fsck.exfat finds partition $p clean" $?
  done
  check "cut $n ($what): no lost or cross-linked cluster" \
    "$(ok "$("$clusters" "$work/fixed.img" | grep -c 'lost 0, cross-linked 0, unallocated 0$')" -eq 2)"
  "$extract" "$work/fixed.img" "$work/fixed-files" >/dev/null && diff -r "$work/ref-files" "$work/fixed-files" >/dev/null
  check "cut $n ($what): the card's files are the clean run's" $?
  cmp -s "$work/ref.flash" "$work/fixed.flash"
  check "cut $n ($what): the flash is the clean run's" $?
done

# --- Bad campaign arguments ------------------------------------------------------------------------
for args in "" "--package $work/pkg" "--package $work/pkg --card $work/card --card-image $work/card.img" \
  "--package $work/nothing --card $work/card" "--package $work/pkg --card $work/card --every 0" \
  "--package $work/pkg --card $work/card --sample 3 --cuts 4" "--package $work/pkg --card $work/card --cuts 4,x" \
  "--package $work/pkg --card $work/card --build $work/nothing" "--package $work/pkg --card $work/card --bogus"; do
  # shellcheck disable=SC2086
  "$campaign" --build "$work/build" $args >/dev/null 2>"$work/usage"
  check "campaign usage error for '$args'" \
    "$(ok $? -eq 64 -a "$(grep -c '^power_cut_campaign: ' "$work/usage")" = 1)"
done
finish
