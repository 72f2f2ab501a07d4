#!/usr/bin/env bash
# The device image in QEMU's mps2-an505 beside orvanta-sim on the same card images: a fresh card
# boots to "Startup complete" with the simulator's start-up lines and fails with its outcome line
# and status; a staged update installs the same flash and the same card files and ends on the
# back panel's picture in the simulator (its SPI1 transfers replayed by panel-frames); a
# damaged DFU changes no flash page; a whole update with the wireless module's model on a real
# serial line ends as in the simulator, and so do the module's faults; with the charger's model on
# I2C1 the front display runs and a damaged DFU's fail scene ends on both panels' golden pictures;
# the runner refuses bad usage and keeps its wall-clock limit; the backup registers persist over semihosting; a
# thread's stack overflow faults, is reported and ends the run as a crash.
set -u
runner="$1"
image="$2"
sim="$3"
pkg="$4"
extract="$5"
overflow_image="$6"
peer="$7"
for tool in "$sim" "$pkg" "$extract" "$peer"; do
  [ -x "$tool" ] || { echo "qemu_scenarios: $tool missing: build the host build first (scripts/build.sh default)"; exit 1; }
done
. "$(dirname "$0")/../support/check.sh"

# The board QEMU gives: no charger, nothing on the USB-C port.
echo '{"charger": {"present": false}, "usb": []}' >"$work/board.json"
run() { "$runner" --image "$image" --peer "$peer" "$@"; }
qemu() { run --max-time 60 "$@"; }
# console FILE: the console with tick stamps removed and the build's own version record (date,
# commit, dirty flag: each build's) and the graphics library's time stamps masked; startup FILE:
# its lines up to "Startup complete"
console() {
  sed -e 's/^[0-9][0-9]* //' -e 's/^\(\tBuild date:\t\t\).*/\1DATE/' -e 's/^\(\tGit Commit:\t\t\).*/\1COMMIT/' \
    -e 's/\t([0-9.]*)\t/\t(TIME)\t/' "$1"
}
startup() { console "$1" | sed -n '1,/Startup complete/p'; }
# module FILE: the console, a run of "New Leader sent: U" lines as one. The updater sends the
# leader again each time its loop finds the module's answer to the speed change incomplete; how
# the answer's bytes are split in time differs between the simulated line and QEMU's serial port.
module() { console "$1" | awk '!(/New Leader sent: U/ && $0 == last) { print } { last = $0 }'; }
# late SIM QEMU: the QEMU run let a wall-clock limit pass (the updater's watchdog, a failed attempt,
# the speed change's wait for the module's 0x55 frame, which takes the first byte to arrive) more
# often than the simulator's run did. In QEMU the module's line runs on the wall clock, and a host
# busy with other work can delay it; such a run is repeated on a fresh copy of its card.
late() {
  local mark
  for mark in 'Watchdog expired' 'update attempt [0-9]* failed' 'Baud rate auto set failed'; do
    [ "$(grep -c "$mark" "$2")" -gt "$(grep -c "$mark" "$1")" ] && return 0
  done
  return 1
}

# --- A fresh card: no package ---------------------------------------------------------------------
"$pkg" card --out "$work/card.img" --size 300M
cp "$work/card.img" "$work/blank_card.img"
cp "$work/card.img" "$work/sim.img"
cp "$work/card.img" "$work/qemu.img"
"$sim" --sd-image "$work/sim.img" --board "$work/board.json" --max-time 60 >"$work/sim.out" 2>"$work/sim.err"
sim_status=$?
qemu --sd-image "$work/qemu.img" >"$work/qemu.out" 2>"$work/qemu.err"
qemu_status=$?
grep -q 'Startup complete' "$work/qemu.out"; check "fresh: boots to Startup complete" $?
diff <(startup "$work/sim.out") <(startup "$work/qemu.out"); check "fresh: the simulator's start-up lines" $?
diff <(console "$work/sim.out") <(console "$work/qemu.out") >/dev/null; check "fresh: the simulator's console" $?
diff -q <(grep -m 1 'Git Commit' "$work/sim.out") <(grep -m 1 'Git Commit' "$work/qemu.out") >/dev/null ||
  echo "note: the host and device builds carry different version records"
plain "$work/qemu.out" | grep -q '\[E\]\[Power\] Charger is absent'; check "fresh: no charger" $?
check "fresh: the simulator's outcome line" "$(ok "$(tail -n 1 "$work/qemu.err")" = "$(tail -n 1 "$work/sim.err")")"
check "fresh: Wrong Updater HW" \
  "$(ok "$(tail -n 1 "$work/qemu.err")" = "orvanta-sim: update failed: Wrong Updater HW #[1-13]")"
check "fresh: the simulator's status" "$(ok "$qemu_status" -eq "$sim_status" -a "$qemu_status" -eq 1)"
cmp -s "$work/qemu.img" "$work/sim.img"; check "fresh: the card as the simulator left it" $?

# --- A staged update: firmware and resources ------------------------------------------------------
random_bytes 3000 1 >"$work/stage.bin"
random_bytes 20000 2 >"$work/app.bin"
mkdir -p "$work/res/apps/Long Folder Name"
random_bytes 70000 3 >"$work/res/apps/Long Folder Name/a resource with a long name.bin"
echo "small" >"$work/res/s.txt"
"$pkg" dfu --out "$work/app.dfu" "$work/app.bin@0x08000000"
"$pkg" resources --out "$work/res.tar" "$work/res"
"$pkg" build --out "$work/pk" --stage "$work/stage.bin" --dfu "$work/app.dfu" --resources "$work/res.tar" >/dev/null
"$pkg" stage --sd-image "$work/card.img" --package "$work/pk" --no-radio-stack --no-wireless-firmware
cp "$work/card.img" "$work/sim.img"
cp "$work/card.img" "$work/qemu.img"
"$sim" --sd-image "$work/sim.img" --board "$work/board.json" --flash "$work/sim.flash" --max-time 120 \
  --screens "$work/sim.screens" >"$work/sim.out" 2>"$work/sim.err"
sim_status=$?
qemu --sd-image "$work/qemu.img" --flash "$work/qemu.flash" --screens "$work/qemu.screens" >"$work/qemu.out" \
  2>"$work/qemu.err"
qemu_status=$?
check "update: exit 0" "$(ok "$qemu_status" -eq 0 -a "$sim_status" -eq 0)"
diff <(console "$work/sim.out") <(console "$work/qemu.out"); check "update: the simulator's console" $?
check "update: update succeeded" "$(ok "$(tail -n 1 "$work/qemu.err")" = "orvanta-sim: update succeeded")"
cmp -s "$work/qemu.flash" "$work/sim.flash"; check "update: the simulator's flash" $?
cmp -s <(head -c 20000 "$work/qemu.flash") "$work/app.bin"; check "update: the firmware in flash" $?
"$extract" "$work/sim.img" "$work/sim.files" && "$extract" "$work/qemu.img" "$work/qemu.files"
check "update: cards readable" $?
diff -r "$work/sim.files" "$work/qemu.files"; check "update: the simulator's card files" $?
check "update: resources installed" \
  "$(ok -f "$work/qemu.files/ext/apps/Long Folder Name/a resource with a long name.bin")"
for part in $(sfdisk -d "$work/qemu.img" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1:\2/p'); do
  dd if="$work/qemu.img" of="$work/part.img" bs=512 skip="${part%:*}" count="${part#*:}" conv=sparse status=none
  fsck.exfat -n "$work/part.img" >/dev/null 2>&1; check "update: partition at ${part%:*} clean" $?
done

# The back panel's last picture, pixel for pixel (same renderings: byte-equal PNGs). The front
# chain's bytes are not recorded on this board.
last() { find "$1" -name "*-$2.png" | sort | tail -n 1; }
sim_last=$(last "$work/sim.screens" back) qemu_last=$(last "$work/qemu.screens" back)
[ -n "$qemu_last" ] && cmp -s "$sim_last" "$qemu_last"; check "update: the simulator's last back picture" $?
check "update: the back panel drew more than the first black picture" \
  "$(ok "$(find "$work/qemu.screens" -name '*-back.png' | wc -l)" -gt 1)"
# A recording cut inside a record is refused before any picture is written.
frames_tool="$(dirname "$(dirname "$pkg")")/panel-frames/panel-frames"
printf 'B\001\000\000\010\000\000\000abc' >"$work/cut.frames"
"$frames_tool" "$work/cut.frames" "$work/cut.screens" 2>"$work/cut.err"
check "frames: a cut record fails" "$(ok $? -eq 1 -a ! -e "$work/cut.screens")"
grep -q 'record at byte 0 is cut short' "$work/cut.err"; check "frames: the cut record named" $?
# Front records: an unknown call, a pin the front display does not drive, a call's values cut.
while IFS='|' read -r name bytes message; do
  printf "$bytes" >"$work/bad.frames"
  "$frames_tool" "$work/bad.frames" "$work/bad.screens" 2>"$work/bad.err"
  check "frames: $name is refused" "$(ok $? -eq 1 -a ! -e "$work/bad.screens")"
  grep -q "record at byte 0.*$message" "$work/bad.err"; check "frames: $name named" $?
done <<'EOF'
an unknown call|F\143\000\000\000\000\000\000|neither a back display transfer nor a front display call
a pin of something else|F\005\000\000\010\000\000\000\011\000\000\000\001\000\000\000|names no pin
values cut|F\005\000\000\004\000\000\000\000\000\000\000|do not fit its call
EOF

# --- Flash: a damaged DFU changes no page; a short flash file keeps its bytes ---------------------
# The flash the update left (the firmware at its start) meets a package whose DFU file is damaged.
cp "$work/sim.flash" "$work/before.flash"
cp -r "$work/pk" "$work/bad"
printf '\xA5' | dd of="$work/bad/app.dfu" bs=1 seek=10000 conv=notrunc status=none
cp "$work/blank_card.img" "$work/sim.img"
"$pkg" stage --sd-image "$work/sim.img" --package "$work/bad" --no-radio-stack --no-wireless-firmware
cp "$work/sim.img" "$work/qemu.img"
cp "$work/before.flash" "$work/sim.flash"
cp "$work/before.flash" "$work/qemu.flash"
"$sim" --sd-image "$work/sim.img" --board "$work/board.json" --flash "$work/sim.flash" --max-time 120 \
  >"$work/sim.out" 2>"$work/sim.err"
sim_status=$?
qemu --sd-image "$work/qemu.img" --flash "$work/qemu.flash" >"$work/qemu.out" 2>"$work/qemu.err"
qemu_status=$?
check "damaged DFU: the simulator's status" "$(ok "$qemu_status" -eq "$sim_status" -a "$qemu_status" -eq 1)"
check "damaged DFU: the simulator's outcome line" "$(ok "$(tail -n 1 "$work/qemu.err")" = "$(tail -n 1 "$work/sim.err")")"
tail -n 1 "$work/qemu.err" | grep -q '^orvanta-sim: update failed: DFU file'; check "damaged DFU: a DFU file error" $?
cmp -s "$work/qemu.flash" "$work/before.flash"; check "damaged DFU: no flash page changed" $?
diff <(console "$work/sim.out") <(console "$work/qemu.out"); check "damaged DFU: the simulator's console" $?
# One page of firmware as the whole flash file: both keep it, the rest reads as erased.
random_bytes 8192 6 >"$work/sim.flash"
cp "$work/sim.flash" "$work/qemu.flash"
cp "$work/blank_card.img" "$work/sim.img"
cp "$work/blank_card.img" "$work/qemu.img"
"$sim" --sd-image "$work/sim.img" --board "$work/board.json" --flash "$work/sim.flash" --max-time 60 \
  >/dev/null 2>"$work/sim.err"
qemu --sd-image "$work/qemu.img" --flash "$work/qemu.flash" >/dev/null 2>"$work/qemu.err"
cmp -s "$work/qemu.flash" "$work/sim.flash"; check "short flash: the simulator's flash" $?
check "short flash: 4 MiB" "$(ok "$(stat -c %s "$work/qemu.flash")" -eq 4194304)"
grep -q 'is not a 4194304-byte flash image; the rest reads as erased' "$work/qemu.err"
check "short flash: said so" $?

# --- A whole update: firmware, both wireless images, resources with the updater's assets ---------
# From a card folder that holds an older installation's resources with their Manifest, made into a
# card image by orvanta-pkg card --from. The wireless module is wireless-peer on a real serial line.
# Then a package of the wireless images alone meets the module's faults: a silent module (its run,
# only time-outs, beside the whole update's) and a NAK of the first data packet on every attempt
# (after it: the dialogue's 1 s watchdog is wall-clock time in QEMU, so a busy host can trip it).
random_bytes 5000 4 >"$work/radio.bin"
random_bytes 5000 5 >"$work/wireless.bin"
"$pkg" assets --out "$work/new.res" >/dev/null
mkdir -p "$work/old.res/old folder/sub"
echo "old" >"$work/old.res/old folder/sub/old file.txt"
echo "old" >"$work/old.res/old top.bin"
"$pkg" resources --out "$work/old.tar" "$work/old.res"
"$pkg" resources --out "$work/new.tar" "$work/new.res"
mkdir -p "$work/full.card/bkp" "$work/full.card/ext"
tar -xf "$work/old.tar" -C "$work/full.card/ext"
rm -rf "$work/pk"
"$pkg" build --out "$work/pk" --stage "$work/stage.bin" --dfu "$work/app.dfu" --radio-stack "$work/radio.bin" \
  --wireless-firmware "$work/wireless.bin" --resources "$work/new.tar" >/dev/null
"$pkg" stage --sd "$work/full.card" --package "$work/pk" >/dev/null
"$pkg" card --out "$work/full.img" --size 300M --from "$work/full.card" >/dev/null
cp "$work/full.img" "$work/sim.img"
cp "$work/full.img" "$work/qemu.img"
rm -rf "$work/pk" "$work/sim.flash" "$work/qemu.flash"
"$pkg" build --out "$work/pk" --stage "$work/stage.bin" --radio-stack "$work/radio.bin" \
  --wireless-firmware "$work/wireless.bin" >/dev/null
faults="silent nak@2"
for fault in $faults; do
  cp "$work/blank_card.img" "$work/sim.$fault.img"
  "$pkg" stage --sd-image "$work/sim.$fault.img" --package "$work/pk" >/dev/null
  cp "$work/sim.$fault.img" "$work/card.$fault.img"
done
# fault_run FAULT: QEMU on a fresh card with the wireless package staged, with the module's FAULT
fault_run() {
  cp "$work/card.$1.img" "$work/qemu.$1.img"
  run --max-time 60 --sd-image "$work/qemu.$1.img" --wireless-fault "$1" >"$work/qemu.$1.out" 2>"$work/qemu.$1.err"
}
fault_run silent &
silent_pid=$!
"$sim" --sd-image "$work/sim.img" --board "$work/board.json" --flash "$work/sim.flash" --wireless-dir "$work/sim.w" \
  --max-time 120 >"$work/sim.out" 2>"$work/sim.err"
sim_status=$?
full_qemu() {
  cp "$work/full.img" "$work/qemu.img"
  rm -rf "$work/qemu.flash" "$work/qemu.w"
  qemu --sd-image "$work/qemu.img" --flash "$work/qemu.flash" --wireless-dir "$work/qemu.w" >"$work/qemu.out" 2>"$work/qemu.err"
  qemu_status=$?
}
full_qemu
for again in 1 2; do
  late "$work/sim.out" "$work/qemu.out" || break
  echo "note: the full update in QEMU missed a wall-clock limit; running it again ($again)"
  full_qemu
done
check "full: exit 0" "$(ok "$qemu_status" -eq 0 -a "$sim_status" -eq 0)"
check "full: update succeeded" "$(ok "$(tail -n 1 "$work/qemu.err")" = "orvanta-sim: update succeeded")"
cmp -s <(head -c 20000 "$work/qemu.flash") "$work/app.bin"; check "full: the firmware in flash" $?
cmp -s "$work/qemu.flash" "$work/sim.flash"; check "full: the simulator's flash" $?
cmp -s "$work/qemu.w/radio-stack.rps" "$work/radio.bin"; check "full: the module got the radio stack intact" $?
cmp -s "$work/qemu.w/firmware.rps" "$work/wireless.bin"; check "full: the module got its firmware intact" $?
"$extract" "$work/sim.img" "$work/sim.full" && "$extract" "$work/qemu.img" "$work/qemu.full"
check "full: cards readable" $?
diff -r "$work/sim.full" "$work/qemu.full"; check "full: the simulator's card files" $?
check "full: the old resources removed" \
  "$(ok ! -e "$work/qemu.full/ext/old top.bin" -a ! -e "$work/qemu.full/ext/old folder")"
check "full: the updater's assets installed" \
  "$(ok -f "$work/qemu.full/ext/apps_assets/updater/animations/spinner_back_16x16.anim")"
for part in $(sfdisk -d "$work/qemu.img" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1:\2/p'); do
  dd if="$work/qemu.img" of="$work/part.img" bs=512 skip="${part%:*}" count="${part#*:}" conv=sparse status=none
  fsck.exfat -n "$work/part.img" >/dev/null 2>&1; check "full: partition at ${part%:*} clean" $?
done
diff <(module "$work/sim.out") <(module "$work/qemu.out"); check "full: the simulator's console" $?

# The module's faults: retried (or not) and reported as in the simulator.
for fault in $faults; do
  "$sim" --sd-image "$work/sim.$fault.img" --board "$work/board.json" --wireless-fault "$fault" --max-time 120 \
    >"$work/sim.$fault.out" 2>"$work/sim.$fault.err"
  sim_status=$?
  if [ "$fault" = silent ]; then
    wait "$silent_pid"
  else
    fault_run "$fault"
  fi
  qemu_status=$?
  for again in 1 2; do
    late "$work/sim.$fault.out" "$work/qemu.$fault.out" || break
    echo "note: fault $fault in QEMU missed a wall-clock limit; running it again ($again)"
    fault_run "$fault"
    qemu_status=$?
  done
  check "fault $fault: the simulator's status" "$(ok "$qemu_status" -eq "$sim_status")"
  check "fault $fault: the simulator's outcome line" \
    "$(ok "$(tail -n 1 "$work/qemu.$fault.err")" = "$(tail -n 1 "$work/sim.$fault.err")")"
  diff <(module "$work/sim.$fault.out") <(module "$work/qemu.$fault.out")
  check "fault $fault: the simulator's console" $?
done
check "fault silent: fails" "$(ok "$(tail -n 1 "$work/qemu.silent.err")" != "orvanta-sim: update succeeded")"
grep -q 'Attempt 3/3 for 917 NWP update' "$work/qemu.nak@2.out"; check "fault nak@2: retried" $?

# --- The charger's model on I2C1: both panels end on the simulator's golden pictures --------------
# The goldens' run of a damaged DFU file (tests/support/screen_runs.sh), on a card image made from
# its card folder: with the charger the front display starts, and the fail scene's last pictures of
# both panels, replayed from what the board recorded, equal the golden ones byte for byte.
. "$(dirname "$0")/../support/screen_runs.sh"
full_package "$work/gold"
mkdir -p "$work/gold.card/ext" "$work/gold.card/bkp"
"$pkg" stage --sd "$work/gold.card" --package "$work/gold/pkg" >/dev/null
"$pkg" assets --out "$work/gold.card/ext" >/dev/null
dfu="$work/gold.card/ext/update/pkg/app.dfu"
printf '\x00' | dd of="$dfu" bs=1 seek=$(($(stat -c %s "$dfu") - 1)) conv=notrunc status=none
"$pkg" card --out "$work/gold.img" --size 300M --from "$work/gold.card" >/dev/null
cp "$work/gold.img" "$work/gold.sim.img"
echo '{"usb": []}' >"$work/charger.json"
"$sim" --sd-image "$work/gold.sim.img" --board "$work/charger.json" --wireless-dir "$work/gold.sim.w" --max-time 120 \
  >"$work/gold.sim.out" 2>"$work/gold.sim.err"
qemu --charger --sd-image "$work/gold.img" --wireless-dir "$work/gold.w" --screens "$work/gold.screens" \
  >"$work/gold.out" 2>"$work/gold.err"
check "charger: exit 1" "$(ok $? -eq 1)"
tail -n 1 "$work/gold.err" | grep -q '^orvanta-sim: update failed: DFU file'; check "charger: a DFU file error" $?
check "charger: the simulator's outcome line" "$(ok "$(tail -n 1 "$work/gold.err")" = "$(tail -n 1 "$work/gold.sim.err")")"
plain "$work/gold.out" | grep -q 'Charger is absent'; check "charger: present" "$(ok $? -ne 0)"
# The simulator's board with its charger and nothing on the USB-C port.
diff <(module "$work/gold.sim.out") <(module "$work/gold.out"); check "charger: the simulator's console" $?
for panel in back front; do
  cmp -s "$(last "$work/gold.screens" "$panel")" "$(dirname "$0")/../goldens/fail-dfu-$panel.png"
  check "charger: the golden fail-dfu-$panel picture" $?
done
check "charger: the front panel drew its warm-up and scenes" \
  "$(ok "$(find "$work/gold.screens" -name '*-front.png' | wc -l)" -gt 2)"

# --- Backup registers over semihosting ------------------------------------------------------------
cp "$work/card.img" "$work/nvm.img"
qemu --sd-image "$work/nvm.img" --nvm "$work/nvm.bin" --debug >"$work/debug.out" 2>/dev/null
plain "$work/debug.out" | grep -q '\[D\]\[SvcStartup\] Starting service'; check "nvm: --debug logs at Debug" $?
qemu --sd-image "$work/nvm.img" --nvm "$work/nvm.bin" >"$work/kept.out" 2>/dev/null
plain "$work/kept.out" | grep -q '\[D\]\[SvcStartup\] Starting service'; check "nvm: the debug flag kept" $?
qemu --sd-image "$work/nvm.img" >"$work/plain.out" 2>/dev/null
plain "$work/plain.out" | grep -q '\[D\]'; check "nvm: without the file no debug flag" "$(ok $? -ne 0)"

# --- The runner: bad usage is refused before QEMU starts, the wall-clock limit ends a run ---------
head -c 1000 /dev/zero >"$work/odd.img"
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  run $args >"$work/usage.out" 2>"$work/usage.err"
  check "usage: $name: exit 64" "$(ok $? -eq 64)"
  grep -q '^qemu_run: ' "$work/usage.err"; check "usage: $name: one line naming it" $?
  check "usage: $name: no console" "$(ok ! -s "$work/usage.out")"
done <<EOF
no card|
missing card|--sd-image $work/none.img
card not a multiple of 512 KiB|--sd-image $work/odd.img
unknown option|--sd-image $work/card.img --sd $work
bad time limit|--sd-image $work/card.img --max-time soon
bad wireless fault|--sd-image $work/card.img --wireless-fault nak@x
EOF
run --sd-image "$work/card.img" --max-time 0.01 >/dev/null 2>"$work/limit.err"
check "limit: exit 1" "$(ok $? -eq 1)"
check "limit: the time limit line" \
  "$(ok "$(tail -n 1 "$work/limit.err")" = "orvanta-sim: time limit of 0.010 s reached")"

# --- A stack overflow: the stack limit faults, the fault is reported, the run ends as a crash ----
head -c 524288 /dev/zero >"$work/blank.img"
"$runner" --image "$overflow_image" --peer "$peer" --sd-image "$work/blank.img" --max-time 60 >"$work/overflow.out" 2>"$work/overflow.err"
check "overflow: exit 2" "$(ok $? -eq 2)"
check "overflow: the crash line" "$(ok "$(tail -n 1 "$work/overflow.err")" = "orvanta-sim: crash: UsageFault")"
plain "$work/overflow.out" | grep -q '^ - stack overflow$'; check "overflow: the cause reported" $?
plain "$work/overflow.out" | grep -q '^\[CRASH\]\[ISR UsageFault\] UsageFault$'; check "overflow: the crash report" $?

finish
