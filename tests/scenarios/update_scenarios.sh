#!/usr/bin/env bash
# Firmware updates end to end: packages made with orvanta-pkg, run by orvanta-sim on a fresh card
# and flash image; checks the outcome line, the exit status, the console, the flash and the card.
set -u
sim="$1"
pkg="$2"
. "$(dirname "$0")/../support/check.sh"

# Inputs: an updater image for the manifest, firmware images of a few sizes.
random_bytes 3000 1 >"$work/stage.bin"
random_bytes 20000 2 >"$work/app.bin"     # three pages: 8192 + 8192 + 3616
random_bytes 8192 3 >"$work/page.bin"
random_bytes 8192 4 >"$work/other.bin"
random_bytes 100 5 >"$work/radio.bin"

# package NAME [build options...] -- [dfu inputs...]: package folder $work/NAME
package() {
  local name="$1"; shift
  local build=() dfu=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do build+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  dfu=("$@")
  if [ ${#dfu[@]} -gt 0 ]; then
    "$pkg" dfu --out "$work/$name.dfu" "${dfu[@]}" || return 1
    build+=(--dfu "$work/$name.dfu")
  fi
  "$pkg" build --out "$work/$name" --stage "$work/stage.bin" "${build[@]}" >/dev/null
}

# run CASE [stage options...]: a fresh card with the package CASE staged (if it exists), then the
# simulator; leaves $work/CASE.{out,err,flash,card} and $status.
run() {
  local name="$1"; shift
  rm -rf "$work/$name.card" "$work/$name.flash"
  mkdir -p "$work/$name.card/ext" "$work/$name.card/bkp"
  if [ -d "$work/$name" ]; then
    "$pkg" stage --sd "$work/$name.card" --package "$work/$name" "$@" >/dev/null || echo "staging $name failed"
  fi
  [ -n "${prepare:-}" ] && eval "$prepare"
  "$sim" --sd "$work/$name.card" --flash "$work/$name.flash" --max-time 120 --debug \
    >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  plain "$work/$name.out" >"$work/$name.log"
}
outcome() { tail -n 1 "$work/$1.err"; }
# flash_holds CASE FILE OFFSET: the flash image holds FILE at OFFSET from the base
flash_holds() { cmp -s -n "$(stat -c %s "$2")" -i "0:$3" "$2" "$work/$1.flash"; }
# flash_erased CASE OFFSET LENGTH
flash_erased() {
  local hex
  hex="$(od -An -v -tx1 -j "$2" -N "$3" "$work/$1.flash" | tr -d ' \n')" || return 1
  [ "${#hex}" -eq $(($3 * 2)) ] && [ -z "${hex//f/}" ]
}
ext() { echo "$work/$1.card/ext"; }

# --- A successful update ------------------------------------------------------------------------
package ok -- "$work/app.bin@0x08000000" "$work/page.bin@0x08010000"
run ok --no-radio-stack --no-wireless-firmware --no-resources
check "success: exit 0" "$(ok "$status" -eq 0)"
check "success: outcome line" "$(ok "$(outcome ok)" = "orvanta-sim: update succeeded")"
flash_holds ok "$work/app.bin" 0; check "success: flash holds the first element" $?
flash_holds ok "$work/page.bin" $((0x10000)); check "success: flash holds the second element" $?
flash_erased ok 20000 $((0x6000 - 20000)); check "success: rest of the last page erased" $?
flash_erased ok $((0x12000)) 8192; check "success: pages not named stay erased" $?
check "success: session file deleted" "$(ok ! -e "$(ext ok)/.update_session.json")"
check "success: pointer file kept" "$(ok -e "$(ext ok)/.sys_update.txt")"
grep -q 'DFU targets: 1$' "$work/ok.log"; check "success: one DFU target" $?
grep -q 'Stage 12, progress 100$' "$work/ok.log"; check "success: completed stage reported" $?
n=$(grep -c 'Programming flash page' "$work/ok.log")
check "success: four pages programmed" "$(ok "$n" -eq 4)"
grep -q 'Programming flash page 2 at address 0x08004000 with update block of length 3616$' "$work/ok.log"
check "success: last block of the first element" $?
n=$(grep -c 'Comparing flash page' "$work/ok.log")
check "success: four pages compared" "$(ok "$n" -eq 4)"

# The same update again on a fresh card: byte-identical console.
cp "$work/ok.out" "$work/ok.out1"
run ok --no-radio-stack --no-wireless-firmware --no-resources
cmp -s "$work/ok.out" "$work/ok.out1"; check "success: deterministic console" $?

# A session without the microcontroller firmware skips the firmware stages.
cp -r "$work/ok" "$work/nofw"
run nofw --no-firmware --no-radio-stack --no-wireless-firmware --no-resources
check "no firmware: exit 0" "$(ok "$status" -eq 0)"
check "no firmware: outcome line" "$(ok "$(outcome nofw)" = "orvanta-sim: update succeeded")"
check "no firmware: nothing programmed" "$(ok "$(grep -c -e 'Opening file' -e 'Programming flash' "$work/nofw.log")" -eq 0)"
flash_erased nofw 0 $((0x20000)); check "no firmware: flash erased" $?

# Firmware and resources: the old resources named by /ext/Manifest go, the archive lands in /ext.
mkdir -p "$work/res/images" && random_bytes 700 6 >"$work/res/images/logo.bin"
printf 'brightness' >"$work/res/notes.txt"
"$pkg" resources --out "$work/res.tar" "$work/res"
package withres --resources "$work/res.tar" -- "$work/page.bin@0x08000000"
prepare='mkdir -p "$(ext withres)/old" && echo x >"$(ext withres)/old/gone.txt" &&
  printf "V:0\nT:1713000000\nD:old\nF:00000000000000000000000000000000:2:old/gone.txt\n" >"$(ext withres)/Manifest"' \
  run withres --no-radio-stack --no-wireless-firmware
check "resources: exit 0" "$(ok "$status" -eq 0)"
check "resources: outcome line" "$(ok "$(outcome withres)" = "orvanta-sim: update succeeded")"
cmp -s "$work/res/images/logo.bin" "$(ext withres)/images/logo.bin"; check "resources: archive extracted" $?
check "resources: old file and folder removed" "$(ok ! -e "$(ext withres)/old")"
flash_holds withres "$work/page.bin" 0; check "resources: firmware written too" $?
grep -q 'Stage 11, progress' "$work/withres.log"; check "resources: extraction reported" $?

# Failures, each with its status text, are the rows of failure_matrix.sh.

# Elements outside the flash are skipped with a warning; the rest is written and the run succeeds.
package outside -- "$work/page.bin@0x08400000" "$work/other.bin@0x083FE000" "$work/app.bin@0x08002000"
run outside --no-radio-stack --no-wireless-firmware --no-resources
check "outside: exit 0" "$(ok "$status" -eq 0)"
check "outside: outcome line" "$(ok "$(outcome outside)" = "orvanta-sim: update succeeded")"
grep -q 'Update task address callback failed for element at 0x08400000, size 8192, skipping$' "$work/outside.log"
check "outside: element at the free end skipped" $?
grep -q 'Update task address callback failed for element at 0x083FE000, size 8192, skipping$' "$work/outside.log"
check "outside: element ending at the free end skipped" $?
flash_holds outside "$work/app.bin" $((0x2000)); check "outside: element inside written" $?
flash_erased outside $((0x3FE000)) 8192; check "outside: last page untouched" $?

finish
