#!/usr/bin/env bash
# Wireless-module stages end to end: radio stack and firmware through the bootloader model, with
# its faults; checks the outcome line, the attempts, the images the model received.
set -u
sim="$1"
pkg="$2"
. "$(dirname "$0")/../support/check.sh"

random_bytes 3000 1 >"$work/stage.bin"
random_bytes 40000 2 >"$work/radio.rps"
random_bytes 9000 3 >"$work/fw.rps"
"$pkg" build --out "$work/pkg" --stage "$work/stage.bin" --radio-stack "$work/radio.rps" \
  --wireless-firmware "$work/fw.rps" >/dev/null || { echo "cannot build the package"; exit 1; }

# run NAME FAULT [stage options...]: fresh card, package staged without the firmware and resources.
run() {
  local name="$1" fault="$2"; shift 2
  rm -rf "$work/$name.card" "$work/$name.wl"
  "$pkg" stage --sd "$work/$name.card" --package "$work/pkg" --no-firmware --no-resources "$@" >/dev/null
  local args=(--sd "$work/$name.card" --wireless-dir "$work/$name.wl")
  [ -n "$fault" ] && args+=(--wireless-fault "$fault")
  "$sim" "${args[@]}" >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  plain "$work/$name.out" >"$work/$name.txt"
}
outcome() { tail -n 1 "$work/$1.err"; }
count() { grep -c -- "$2" "$work/$1.txt"; }

run ok ""
check "both images install: exit 0" $(ok $status -eq 0)
check "success outcome line" $(ok "$(outcome ok)" = "orvanta-sim: update succeeded")
cmp -s "$work/ok.wl/radio-stack.rps" "$work/radio.rps"; check "radio stack received byte-identical" $?
cmp -s "$work/ok.wl/firmware.rps" "$work/fw.rps"; check "firmware received byte-identical" $?
check "one attempt each" $(ok "$(count ok 'Attempt 1/3')" -eq 2 -a "$(count ok 'Attempt 2/3')" -eq 0)
check "NWP answers B then 0" $(ok "$(count ok 'Image type set to: B')" -eq 1 -a "$(count ok 'Image slot set to: 0')" -eq 1)
check "M4 answers 4 then 1" $(ok "$(count ok 'Image type set to: 4')" -eq 1 -a "$(count ok 'Image slot set to: 1')" -eq 1)
check "session file deleted" $(ok ! -e "$work/ok.card/ext/.update_session.json")

run again ""
cmp -s "$work/ok.out" "$work/again.out"; check "two runs print identical consoles" $?

run retry "once:nak@5"
check "fault on the first attempt: success on the second" $(ok $status -eq 0 -a "$(count retry 'Attempt 2/3 for 917 NWP update (baud_throttle_ratio: 1)')" -eq 1)
check "first attempt logged as failed" $(ok "$(count retry '917 NWP update attempt 1 failed')" -eq 1)
check "second attempt at 460800" $(ok "$(count retry 'BL baud rate set to 460800')" -eq 1)
check "Kermit refusal logged" $(ok "$(count retry 'Kermit error')" -ge 1)
cmp -s "$work/retry.wl/radio-stack.rps" "$work/radio.rps"; check "retried radio stack intact" $?

run nak "nak@5"
check "three failures: exit 1" $(ok $status -eq 1)
case "$(outcome nak)" in "orvanta-sim: update failed: Stack install: wait failed #[5-"*"]") r=0 ;; *) r=1 ;; esac
check "radio stack error text names the writing stage" $r
check "speeds fall 921600, 460800, 230400" $(ok "$(grep -o 'BL baud rate set to [0-9]*' "$work/nak.txt" | tr '\n' ' ')" = "BL baud rate set to 921600 BL baud rate set to 460800 BL baud rate set to 230400 ")
check "all retries failed logged" $(ok "$(count nak '917 NWP update failed after all retries')" -eq 1)
check "nothing reported installed" $(ok ! -e "$work/nak.wl/radio-stack.rps")

# Faults that fail every attempt, with their status texts, are rows of failure_matrix.sh.

run slow "max-speed=460800"
check "module without 921600 installs at a lower speed" $(ok $status -eq 0)

run hang "once:install-hang"
check "install that never ends: watchdog, then success" $(ok $status -eq 0 -a "$(count hang 'Setting install timeout to 30 seconds')" -ge 1)

finish
