#!/usr/bin/env bash
# The main job: build, make a demo update package around a generated firmware image, stage it on a
# fresh simulated SD card, boot the simulated device to install it, and show its console, its
# outcome and the flash it wrote. Extra arguments go to orvanta-sim (e.g. --debug).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
sim=build/sim/orvanta-sim
pkg=build/tools/orvanta-pkg/orvanta-pkg

work="$(mktemp -d /tmp/orvanta-demo.XXXXXX)"
card="$work/card"
flash="$work/flash.bin"

# A generated firmware image (three flash pages and a bit) and an updater image for the manifest.
{ printf 'Orvanta demo firmware\n'; seq -f 'line %06g' 1 2500; } | head -c 28000 >"$work/firmware.bin"
printf 'Orvanta updater image (demo)\n' >"$work/updater.bin"

echo "== orvanta-pkg: DFU image, package, staged on $card"
"$pkg" dfu --out "$work/firmware.dfu" "$work/firmware.bin@0x08000000"
"$pkg" build --out "$work/demo" --stage "$work/updater.bin" --dfu "$work/firmware.dfu" --name "Orvanta demo"
"$pkg" stage --sd "$card" --package "$work/demo"
cat "$work/demo/manifest.json"

echo "== orvanta-sim --sd $card --flash $flash $*"
set +e
"$sim" --sd "$card" --nvm "$work/nvm.bin" --flash "$flash" "$@"
status=$?
set -e
echo "== exit status $status"
if cmp -s -n "$(stat -c %s "$work/firmware.bin")" "$work/firmware.bin" "$flash"; then
  echo "== the flash at 0x08000000 holds the demo firmware ($(stat -c %s "$work/firmware.bin") bytes)"
else
  echo "== the flash does not hold the demo firmware"
fi
[ -e "$card/ext/.update_session.json" ] || echo "== session file removed from the card"
echo "== files left in $work"
exit "$status"
