#!/usr/bin/env bash
# Every way an update run can fail, one table row each: a crafted package, card or wireless-module
# fault, the exact status text of the outcome line, exit 1, nothing reported as success, the session
# file kept, and the flash image as it was before the run unless the row's firmware reached the
# write pass (only the compare failure writes before it fails).
#
# Rows of the error table that no run can reach: "Manifest load error", "Wrong package version"
# and "HW Target mismatch" (the manifest stage marks 20 and then 50 before its next check, so it
# never stops between 21 and 50; a bad version or target stops at 20, "Manifest pointer error"),
# and "SD I/O error" in stages 9 and 10 (removing the old resources never fails the run). On this
# card "Failed to open DFU file" and a resource archive that cannot be opened ("Unknown error" in
# the stage before) need a file that exists but cannot be opened, which the folder card does not
# have; the updater's unit tests reach the first by removing the file once its stage begins.
set -u
sim="$1"
pkg="$2"
. "$(dirname "$0")/../support/check.sh"

random_bytes 3000 1 >"$work/stage.bin"
random_bytes 20000 2 >"$work/app.bin"     # DFU of 20309 bytes: the CRC pass stops at 98 %
random_bytes 1000 3 >"$work/small.bin"    # DFU of 1309 bytes: it stops at 78 %
random_bytes 8192 4 >"$work/page.bin"
random_bytes 8192 5 >"$work/other.bin"
random_bytes 30000 6 >"$work/radio.rps"
random_bytes 9000 7 >"$work/fw.rps"
random_bytes $((4 << 20)) 9 >"$work/flash.before"  # not erased: an erase shows too
mkdir -p "$work/res" && printf 'brightness' >"$work/res/notes.txt"
"$pkg" resources --out "$work/res.tar" "$work/res" || exit 1

# package NAME [build options...] -- [dfu inputs...]: package folder $work/pkg/NAME
package() {
  local name="$1"; shift
  local build=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do build+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  if [ $# -gt 0 ]; then
    "$pkg" dfu --out "$work/$name.dfu" "$@" || return 1
    build+=(--dfu "$work/$name.dfu")
  fi
  "$pkg" build --out "$work/pkg/$name" --stage "$work/stage.bin" "${build[@]}" >/dev/null
}
mkdir -p "$work/pkg"
package fw -- "$work/app.bin@0x08000000"
package small -- "$work/small.bin@0x08000000"
package vendor -- --vid 0x1234 "$work/app.bin@0x08000000"
package misaligned -- "$work/page.bin@0x08000100"
package high -- "$work/page.bin@0x08000000" "$work/other.bin@0x08200000"
package compare -- "$work/page.bin@0x08000000" "$work/other.bin@0x08000000"
package target --target 3 -- "$work/app.bin@0x08000000"
package radio --radio-stack "$work/radio.rps"
package wfw --wireless-firmware "$work/fw.rps"
package res --resources "$work/res.tar"
package all --radio-stack "$work/radio.rps" --wireless-firmware "$work/fw.rps" --resources "$work/res.tar" \
  -- "$work/app.bin@0x08000000"

# Card changes made after staging, in the staged package folder $u (and /ext as $ext).
flip_last_byte() { printf '\x00' | dd of="$1" bs=1 seek=$(($(stat -c %s "$1") - 1)) conv=notrunc status=none; }

# Columns: case | package | fault | card change | status text | a line the console must hold
# ("3x LINE": exactly three times)
rows=(
  "no package||||Wrong Updater HW #[1-13]|Ptr open failed: /ext/.sys_update.txt"
  "pointer to no manifest|fw||printf /ext/update/none/manifest.json >\$ext/.sys_update.txt|Manifest pointer error #[1-20]|Failed to open manifest '/ext/update/none/manifest.json'"
  "manifest not JSON|fw||printf 'version: 1' >\$u/manifest.json|Manifest pointer error #[1-20]|Failed to read manifest"
  "manifest for another target|target|||Manifest pointer error #[1-20]|Target mismatch: manifest for '3', device is"
  "updater image damaged|fw||printf x >>\$u/stage.bin|Manifest pointer error #[1-20]|CRC mismatch"
  "no DFU file|fw||rm \$u/fw.dfu|No DFU file #[1-60]|"
  "no wireless firmware|wfw||rm \$u/fw.rps|No Radio file #[1-70]|"
  "no radio stack|all||rm \$u/radio.rps|No Radio file #[1-80]|"
  "no resource archive|res||rm \$u/res.tar|No Radio file #[1-80]|"
  "DFU checksum wrong, short file|small||flip_last_byte \$u/small.dfu|DFU file read error #[2-78]|"
  "DFU checksum wrong|fw||flip_last_byte \$u/fw.dfu|DFU file CRC mismatch #[2-98]|"
  "DFU for another vendor|vendor|||DFU file CRC mismatch #[2-98]|DFU targets: 0"
  "DFU element off a page boundary|misaligned|||Flash write error #[3-0]|Element at 0x08000100, size 8192: address not aligned to a page"
  "DFU element beyond page 255|high|||Flash write error #[3-0]|Element at 0x08200000, size 8192: pages beyond the writable range 0-255"
  "DFU elements on one page|compare|||Flash compare error #[4-0]|Comparing flash page 0"
  "radio stack: no answer|radio|silent||Unknown error #[5-0]|3x Watchdog expired"
  "radio stack: packet refused|radio|nak@5||Stack install: wait failed #[5-60]|917 NWP update failed after all retries"
  "radio stack: install fails|radio|install-fail||Failed to start C2 #[6-6]|Install failed"
  "firmware: no answer|wfw|silent||917 FW write: error #[7-0]|3x Watchdog expired"
  "firmware: header refused|wfw|nak@1||917 FW write: error #[7-0]|Kermit error"
  "firmware: damaged replies|wfw|corrupt@3||917 FW write: error #[7-99]|917 FW update failed after all retries"
  "firmware: line drops|wfw|hangup@4||917 FW write: error #[7-99]|917 FW update failed after all retries"
  "firmware: too slow a line|wfw|max-speed=115200||917 FW write: error #[7-0]|Baud rate auto set failed"
  "firmware: install fails|wfw|install-fail||917 FW write: error #[8-0]|3x Install failed"
  "firmware: install never ends|wfw|install-hang||Unknown error #[8-99]|Setting install timeout to 15 seconds"
  "resource archive damaged|res||random_bytes 2048 8 >\$u/res.tar|SD I/O error #[11-0]|"
)

n=0
for row in "${rows[@]}"; do
  IFS='|' read -r what name fault change text line <<<"$row"
  n=$((n + 1))
  d="$work/case$n"
  mkdir -p "$d/card/ext" "$d/card/bkp" "$d/wl"
  [ -n "$name" ] && "$pkg" stage --sd "$d/card" --package "$work/pkg/$name" >/dev/null
  ext="$d/card/ext" u="$d/card/ext/update/$name"
  [ -n "$change" ] && eval "$change"
  cp "$work/flash.before" "$d/flash"
  args=(--sd "$d/card" --flash "$d/flash" --wireless-dir "$d/wl" --debug --max-time 300)
  [ -n "$fault" ] && args+=(--wireless-fault "$fault")
  "$sim" "${args[@]}" >"$d/out" 2>"$d/err"
  status=$?
  plain "$d/out" >"$d/log"
  got="$(tail -n 1 "$d/err")"
  check "$what: exit 1 (got $status)" "$(ok "$status" -eq 1)"
  check "$what: '$text' (got '$got')" "$(ok "$got" = "orvanta-sim: update failed: $text")"
  check "$what: nothing reported complete" "$(ok "$(grep -c 'Stage 12,' "$d/log")" -eq 0)"
  [ -n "$name" ] && check "$what: session file kept" "$(ok -e "$ext/.update_session.json")"
  if [ -n "$line" ]; then
    got_times=$(grep -c -F -- "${line#[0-9]x }" "$d/log")
    case "$line" in
      [0-9]"x "*) check "$what: console holds '$line' (got ${got_times}x)" "$(ok "$got_times" -eq "${line%%x *}")" ;;
      *) check "$what: console holds '$line'" "$(ok "$got_times" -ge 1)" ;;
    esac
  fi
  if [ "$name" = compare ]; then
    flash_changed=1; cmp -s "$d/flash" "$work/flash.before" || flash_changed=0
    check "$what: written before the compare" "$flash_changed"
    cmp -s -n 8192 "$work/other.bin" "$d/flash"; check "$what: flash holds the last element written" $?
  else
    cmp -s "$d/flash" "$work/flash.before"; check "$what: flash as before the run" $?
  fi
done
echo "failure matrix: $n rows"
finish
