#!/usr/bin/env bash
# Board faults seen through orvanta-sim: a charger that refuses the write of the 9 V contract's
# input current limit, SD cards that fail the start-up at each step, and board files that are
# refused whole.
set -u
sim="$1"
pkg="$2"
. "$(dirname "$0")/../support/check.sh"
. "$(dirname "$0")/../support/board_runs.sh"

# The 5 V contract is set at about 2.05 s, the 9 V one at about 2.19 s: the fault refuses the
# latter's write of register 0x06, and the next tick (about 3.03 s) writes it again.
run ilim 4 '{"charger": {"i2c_faults": [{"at_ms": 2100, "count": 1, "register": 6}]}}'
check "refused limit: ran to the time limit" $(ok $status -eq 1)
check "refused limit: the 9 V contract came" $(has ilim 'USB PD Mode: 9.000V 2.000A')
check "refused limit: the failure is logged" $(has ilim 'Failed to set the input current limit to 2000 mA, trying again')
check "refused limit: set again at the next tick" $(has ilim 'Input current limit 2000 mA set')
failed_at=$(tick ilim 'Failed to set the input current limit')
set_at=$(tick ilim 'Input current limit 2000 mA set')
check "refused limit: set within a second" \
  $(ok "${set_at:-0}" -gt "${failed_at:-0}" -a "${set_at:-0}" -le $((${failed_at:-0} + 1000)))
check "refused limit: no charger warning" $(grep -q '^charger' "$work/ilim.err" && echo 1 || echo 0)

run plain 3 '{}'
check "no fault: no limit failure" $(ok "$(has plain 'Failed to set the input current limit')" -eq 1)

# SD cards that fail the start-up: the host says where, the storage is not ready, the update fails.
"$pkg" card --out "$work/card.img" --size 300M >/dev/null || { echo "cannot make a card image"; exit 1; }
sd_fails() {  # fault, the host's line
  "$sim" --sd-image "$work/card.img" --sd-fault "$1" --max-time 10 >"$work/sd.out" 2>"$work/sd.err"
  local s=$?
  plain "$work/sd.out" >"$work/sd.txt"
  check "$1: update failed" $(ok $s -eq 1)
  check "$1: $2" $(grep -qF -- "[KovaHalSDMMC] $2" "$work/sd.txt" && echo 0 || echo 1)
  check "$1: card not brought up" $(grep -qF 'SD card init failed' "$work/sd.txt" && echo 0 || echo 1)
  check "$1: storage not ready" $(grep -qF 'Storage bsp init failed' "$work/sd.txt" && echo 0 || echo 1)
  check "$1: no protocol slip" $(grep -q '^sdcard:' "$work/sd.err" && echo 1 || echo 0)
}
sd_fails locked 'SD Card unlock failed'
sd_fails no-wide-bus 'sdmmc_wide_bus_enable failed with error 0x04000000'
sd_fails cid-error 'sdmmc_init_card failed with error 0x80000000'
sd_fails csd-error 'sdmmc_init_card failed with error 0x80000000'
sd_fails status-error 'SDMMC_CmdStatusRegister failed with error 0x00000002'
sd_fails scr-error 'SDMMC_CmdSendSCR failed with error 0x00000002'

# Board files refused whole: exit 64, one line, nothing run.
refused() {  # name, board path, expected text
  "$sim" --sd "$work/refused.card" --board "$2" >"$work/out" 2>"$work/err"; local s=$?
  check "$1: exit 64" $(ok $s -eq 64)
  check "$1: one line" $([ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF -- "$3" "$work/err" && echo 0 || echo 1)
  check "$1: nothing ran" $(ok ! -s "$work/out")
}
printf '{"battery": {}} {"charger": {}}' >"$work/trailing.json"
refused "text after the object" "$work/trailing.json" 'not valid JSON (text after the end at byte 16)'
mkdir -p "$work/board.d"
refused "a directory" "$work/board.d" "cannot read $work/board.d: is a directory"
printf '{"usb": [{"at": 0, "plug": "cc1", "faults": ["reject@+1"]}]}' >"$work/sign.json"
refused "a signed fault number" "$work/sign.json" 'usb[0].faults[0]: "reject@+1" has a bad count'

finish
