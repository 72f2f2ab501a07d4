#!/usr/bin/env bash
# The charger and battery through --board scenarios: an absent charger, an I2C glitch the power
# service survives, battery state transitions while the battery discharges, and USB plugged in at
# last. The update hangs in the wireless module's install so that the device keeps running until
# the time limit.
set -u
sim="$1"
pkg="$2"
. "$(dirname "$0")/../support/check.sh"
. "$(dirname "$0")/../support/board_runs.sh"
quiet() {  # no model warning and no crash
  check "$1: no model warning" $(grep -qE '^(charger|usbc)' "$work/$1.err" && echo 1 || echo 0)
  check "$1: ran to the time limit" $(ok $status -eq 1)
}

run absent 5 '{"charger": {"present": false}}'
check "absent charger: logged" $(has absent 'Charger is absent')
check "absent charger: the system runs on" $(has absent 'Starting 917 NWP update')
check "absent charger: no USB PD" $(ok "$(count absent 'Initializing USB PD')" -eq 0)
quiet absent

run glitch 6 '{"charger": {"i2c_faults": [{"at_ms": 3000, "count": 40}]}}'
check "I2C glitch: the failed read is logged" $(has glitch 'Failed to read charger')
check "I2C glitch: survived, PD still negotiated" $(has glitch 'USB PD Mode: 9.000V 2.000A')
quiet glitch

run drain 36 '{"battery": {"voltage_mv": 3500, "capacity_mah": 10, "load_ma": 200}, "usb": [{"at": 26, "plug": "cc1"}]}'
check "discharge: Normal -> Low" $(has drain 'Battery state transition: Normal -> Low')
check "discharge: Low -> Critical" $(has drain 'Battery state transition: Low -> Critical')
check "USB plugged: charging brings Critical back to Normal" $(has drain 'Battery state transition: Critical -> Normal')
pd_start=$(grep -m1 'Initializing USB PD' "$work/drain.txt" | cut -d' ' -f1)
check "USB PD starts only once USB is plugged in" $(ok "${pd_start:-0}" -gt 26000)
check "USB plugged: 9 V contract" $(has drain 'USB PD Mode: 9.000V 2.000A')
quiet drain

finish
