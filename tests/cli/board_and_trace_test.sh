#!/usr/bin/env bash
# orvanta-sim --board and --trace: refused board files, board variants seen on the console, and the
# trace file with its signal filter.
set -u
sim="$1"
. "$(dirname "$0")/../support/check.sh"

# Each malformed file: exit 64, one line naming the field, nothing run.
bad() {  # name, json, expected text in the error line
  printf '%s' "$2" >"$work/board.json"
  "$sim" --sd "$work/card" --board "$work/board.json" >"$work/out" 2>"$work/err"; status=$?
  check "$1: exit 64" $(ok $status -eq 64)
  check "$1: one line naming the field" \
    $([ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "$3" "$work/err" && echo 0 || echo 1)
  check "$1: nothing ran" $(ok ! -s "$work/out")
}
bad "unknown section" '{"batery": {}}' 'batery: unknown field'
bad "unknown battery field" '{"battery": {"volts": 3}}' 'battery.volts: unknown field'
bad "voltage as text" '{"battery": {"voltage_mv": "3800"}}' 'battery.voltage_mv: expected a whole number of millivolts'
bad "voltage out of range" '{"battery": {"voltage_mv": 9000}}' 'battery.voltage_mv: expected'
bad "present not a bool" '{"charger": {"present": 1}}' 'charger.present: expected true or false'
bad "fault without effect" '{"charger": {"i2c_faults": [{"at_ms": 5}]}}' 'charger.i2c_faults[0]: needs count or hold_ms'
bad "fault without time" '{"charger": {"i2c_faults": [{"count": 1}]}}' 'charger.i2c_faults[0].at_ms: required'
bad "faults not a list" '{"charger": {"i2c_faults": 3}}' 'charger.i2c_faults: expected a list'
bad "not JSON" '{"battery": ' 'not valid JSON'
bad "not an object" '[1, 2]' 'expected a JSON object'
"$sim" --sd "$work/card" --board "$work/missing.json" >/dev/null 2>"$work/err"; status=$?
check "missing board file: exit 64" $(ok $status -eq 64)
check "missing board file: named" $(grep -qF "cannot read $work/missing.json" "$work/err" && echo 0 || echo 1)

# Board variants, seen on the console of a run without an update package.
run_board() {  # json
  printf '%s' "$1" >"$work/board.json"
  "$sim" --sd "$work/card" --board "$work/board.json" 2>/dev/null | sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\r$//'
}
out=$(run_board '{"charger": {"present": false}}')
check "absent charger is reported" $(grep -q '\[E\]\[Power\] Charger is absent' <<<"$out" && echo 0 || echo 1)
check "absent charger: the system runs on" $(grep -q 'Startup complete' <<<"$out" && echo 0 || echo 1)
out=$(run_board '{"charger": {"i2c_faults": [{"at_ms": 0, "count": 1}]}}')
check "refused first read: charger absent" \
  $(grep -q 'ret: 0 pn: 0 rev: 0' <<<"$out" && grep -q 'Charger is absent' <<<"$out" && echo 0 || echo 1)
out=$(run_board '{"battery": {"present": false}}')
check "absent battery is reported" $(grep -q 'Battery is not present' <<<"$out" && echo 0 || echo 1)
out=$(run_board '{"battery": {"present": true, "voltage_mv": 3500, "capacity_mah": 500, "load_ma": 100}}')
check "a full battery section is taken" $(grep -q 'Battery is present' <<<"$out" && echo 0 || echo 1)

# Traces.
"$sim" --sd "$work/card" --trace "$work/all.vcd" >/dev/null 2>&1
for signal in i2c1_scl i2c1_sda usart6_tx chg_int spi1_cs; do
  check "trace declares $signal" $(grep -q "\$var wire 1 [^ ]* $signal \$end" "$work/all.vcd" && echo 0 || echo 1)
done
"$sim" --sd "$work/card" --trace "$work/i2c.vcd" --trace-signals i2c1_scl,i2c1_sda >/dev/null 2>&1
check "filtered trace has two signals" $([ "$(grep -c '^\$var' "$work/i2c.vcd")" -eq 2 ] && echo 0 || echo 1)
if command -v sigrok-cli >/dev/null; then
  first=$(sigrok-cli -I vcd -i "$work/i2c.vcd" -P i2c:scl=i2c1_scl:sda=i2c1_sda -A i2c=address-read:address-write:data-read \
          2>&1 | grep -E 'Address|Data' | head -n 3 | tr '\n' ' ')
  check "sigrok reads the part information first" \
    $([ "$first" = "i2c-1: Address write: 6B i2c-1: Address read: 6B i2c-1: Data read: 19 " ] && echo 0 || echo 1)
fi
"$sim" --sd "$work/card" --trace-signals i2c1_scl >/dev/null 2>"$work/err"; status=$?
check "--trace-signals without --trace: usage" $(ok $status -eq 64)
"$sim" --sd "$work/card" --trace "$work/no/such/dir/t.vcd" >/dev/null 2>"$work/err"; status=$?
check "unwritable trace: exit 64" $(ok $status -eq 64)
check "unwritable trace: nothing left" $(ok ! -e "$work/no")

finish
