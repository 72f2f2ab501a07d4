#!/usr/bin/env bash
# USB Power Delivery through --board scenarios: the sink in the power service against the USB-C
# source model. The update hangs in the wireless module's install so that the device keeps running
# until the time limit; the source model must report no violation in any scenario.
set -u
sim="$1"
pkg="$2"
. "$(dirname "$0")/../support/check.sh"

random_bytes 3000 1 >"$work/stage.bin"
random_bytes 4000 2 >"$work/radio.rps"
"$pkg" build --out "$work/pkg" --stage "$work/stage.bin" --radio-stack "$work/radio.rps" >/dev/null ||
  { echo "cannot build the package"; exit 1; }

# run NAME SECONDS [BOARD-JSON]: console in $work/NAME.txt, standard error in $work/NAME.err.
run() {
  local name="$1" seconds="$2" board="${3:-}"
  rm -rf "$work/$name.card"
  "$pkg" stage --sd "$work/$name.card" --package "$work/pkg" --no-firmware --no-resources \
    --no-wireless-firmware >/dev/null
  local args=(--sd "$work/$name.card" --debug --wireless-fault install-hang --max-time "$seconds")
  if [ -n "$board" ]; then
    printf '%s' "$board" >"$work/$name.json"
    args+=(--board "$work/$name.json")
  fi
  "$sim" "${args[@]}" >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  plain "$work/$name.out" >"$work/$name.txt"
}
count() { grep -c -- "$2" "$work/$1.txt"; }
has() { grep -q -- "$2" "$work/$1.txt" && echo 0 || echo 1; }
# The contract reports in order, e.g. "5.000V 3.000A|9.000V 2.000A".
modes() { grep -o 'USB PD Mode: .*' "$work/$1.txt" | sed 's/USB PD Mode: //' | paste -sd'|'; }
clean() { check "$1: the source saw no violation" $(grep -q 'usbc: violation' "$work/$1.err" && echo 1 || echo 0); }

src() {  # plug line, extra fields of the step
  printf '{"usb": [{"at": 0, "plug": "%s"%s}]}' "$1" "${2:-}"
}
FIXED5='{"type": "fixed", "mv": 5000, "ma": 3000}'
FIXED9='{"type": "fixed", "mv": 9000, "ma": 2000}'
PPS='{"type": "pps", "min_mv": 3300, "max_mv": 11000, "ma": 3000}'

run default 6
order=$(grep -oE 'Charger is ready|Battery is present|Running event loop|Initializing USB PD|USB PD Mode: 5.000V 3.000A|\[2\] fixed 9.000V 2.000A|USB PD Mode: 9.000V 2.000A' \
        "$work/default.txt" | awk '!seen[$0]++' | paste -sd'|')
check "default board: charger, battery, PD at 5 V then 9 V in order" \
  $(ok "$order" = "Charger is ready|Battery is present|Running event loop|Initializing USB PD|USB PD Mode: 5.000V 3.000A|[2] fixed 9.000V 2.000A|USB PD Mode: 9.000V 2.000A")
check "default board: time limit" $(ok $status -eq 1)
clean default

run fixed9 6 "$(src cc1 ", \"pdos\": [$FIXED5, $FIXED9, $PPS]")"
check "fixed 9 V preferred over the PPS range" $(has fixed9 'Request fixed cap 2')
check "fixed 9 V: contracts" $(ok "$(modes fixed9)" = "5.000V 3.000A|5.000V 3.000A|9.000V 2.000A")
clean fixed9

run pps 45 "$(src cc2 ", \"pdos\": [$FIXED5, $PPS]")"
check "PPS 9 V requested, then renewed every 10 s" $(ok "$(count pps 'Request PPS cap 2')" -eq 5)
check "PPS renewals make no reports" $(ok "$(modes pps)" = "5.000V 3.000A|5.000V 3.000A|9.000V 3.000A")
check "PPS on CC2" $(has pps 'PD Capabilities: 2 (default 3.000A)')
clean pps

run hrst 12 "$(src cc1 ", \"current\": 1500, \"faults\": [\"hard-reset@1-3\"]")"
check "three hard resets" $(ok "$(count hrst '\[UsbPD\] HRST')" -eq 3)
check "passive fallback" $(has hrst 'Fallback to passive mode')
check "fallback reports the Type-C current" $(ok "$(modes hrst)" = "5.000V 1.500A|5.000V 1.500A")
clean hrst

run both 6 "$(src both)"
check "both CC lines is no attachment" $(ok "$(modes both)" = "5.000V 0.500A")
check "both CC lines: no capabilities" $(ok "$(count both 'Request fixed cap')" -eq 0)
clean both

run reject 6 "$(src cc1 ", \"faults\": [\"reject@2\"]")"
check "Reject from a 3.0 source answered with Not_Supported" $(has reject 'Unsupported control msg 4')
check "Reject: 5 V stays" $(ok "$(modes reject)" = "5.000V 3.000A|5.000V 3.000A")
clean reject

run replug 14 '{"usb": [{"at": 0, "plug": "cc1"}, {"at": 5, "unplug": true},
                        {"at": 8, "plug": "cc2", "current": 1500, "revision": "2.0"}]}'
check "unplug seen on CC" $(has replug 'CC change line:0 level:0')
check "plug on CC2 seen" $(has replug 'CC change line:2 level:2')
check "unplug and plug: contracts" \
  $(ok "$(modes replug)" = "5.000V 3.000A|5.000V 3.000A|9.000V 2.000A|5.000V 0.500A|5.000V 1.500A|5.000V 3.000A|9.000V 2.000A")
clean replug

printf '{"usb": [{"at": 0, "plug": "cc3"}]}' >"$work/bad.json"
"$sim" --sd "$work/badcard" --board "$work/bad.json" >"$work/bad.out" 2>"$work/bad.err"; status=$?
check "malformed usb step: exit 64" $(ok $status -eq 64)
check "malformed usb step: one line naming the field" \
  $([ "$(wc -l <"$work/bad.err")" -eq 1 ] && grep -qF '[0].plug: must be "cc1", "cc2" or "both"' "$work/bad.err" && echo 0 || echo 1)
check "malformed usb step: nothing ran" $(ok ! -s "$work/bad.out")

finish
