#!/usr/bin/env bash
# The main job: build, make a demo update package (a generated firmware image, the wireless
# module's radio stack and firmware, a resource archive), stage it on a fresh simulated SD card that
# holds old resources, boot the simulated device to install it, and show its console, its outcome,
# the flash it wrote, what the wireless module received and the resources on the card, and keep
# the pictures both panels showed (--screens, --movie) and their texts (--ui-log).
# Extra arguments go to orvanta-sim (e.g. --debug). With --card-image first, the card is an SD card
# image (partitioned and formatted by orvanta-pkg card) run by orvanta-sim --sd-image instead of a
# card folder.
set -euo pipefail
card_image=0
if [ "${1:-}" = "--card-image" ]; then card_image=1; shift; fi
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
sim=build/sim/orvanta-sim
pkg=build/tools/orvanta-pkg/orvanta-pkg

work="$(mktemp -d /tmp/orvanta-demo.XXXXXX)"
card="$work/card"
flash="$work/flash.bin"

# A generated firmware image (three flash pages and a bit) and an updater image for the manifest.
{ printf 'Orvanta demo firmware\n'; seq -f 'line %06g' 1 2500; } >"$work/firmware.bin"
truncate -s 28000 "$work/firmware.bin"
printf 'Orvanta updater image (demo)\n' >"$work/updater.bin"
# Wireless images and a resource folder.
head -c 48000 /dev/urandom >"$work/radio-stack.rps"
head -c 16000 /dev/urandom >"$work/wireless-fw.rps"
mkdir -p "$work/resources/fonts" "$work/resources/images/icons"
printf 'demo font\n' >"$work/resources/fonts/demo.fnt"
head -c 5000 /dev/urandom >"$work/resources/images/icons/logo.bin"
printf '{"brightness": 80}\n' >"$work/resources/settings.json"
# The updater's own pictures and spinners travel in the resource archive.
"$pkg" assets --out "$work/resources"

echo "== orvanta-pkg: DFU image, resource archive, package, staged on $card"
"$pkg" dfu --out "$work/firmware.dfu" "$work/firmware.bin@0x08000000"
"$pkg" resources --out "$work/resources.tar" "$work/resources"
"$pkg" build --out "$work/demo" --stage "$work/updater.bin" --dfu "$work/firmware.dfu" \
  --radio-stack "$work/radio-stack.rps" --wireless-firmware "$work/wireless-fw.rps" \
  --resources "$work/resources.tar" --name "Orvanta demo"
"$pkg" stage --sd "$card" --package "$work/demo"
# Resources of an earlier update, listed in its Manifest: they are removed before the new ones land.
mkdir -p "$card/ext/old_assets"
printf 'old\n' >"$card/ext/old_assets/old.txt"
printf 'V:0\nT:0\nD:old_assets\nF:00000000000000000000000000000000:4:old_assets/old.txt\n' >"$card/ext/Manifest"
# The updater's assets of that earlier update, which the scenes show while this one runs.
"$pkg" assets --out "$card/ext"
cat "$work/demo/manifest.json"

if [ $card_image -eq 1 ]; then
  # The same card as a 512 MiB image: partitioned and formatted as the device does it, the folder's
  # files copied onto its two partitions.
  echo "== orvanta-pkg card: $work/card.img from $card"
  "$pkg" card --out "$work/card.img" --size 512M --from "$card"
  sfdisk -d "$work/card.img" | sed -n 's/^.*card.img\([12]\) : /  partition \1: /p'
  echo "== orvanta-sim --sd-image $work/card.img --flash $flash $*"
  set +e
  "$sim" --sd-image "$work/card.img" --nvm "$work/nvm.bin" --flash "$flash" --wireless-dir "$work/wireless" \
    --screens "$work/screens" --movie "$work/run.gif" --ui-log "$work/ui-log.txt" "$@"
  status=$?
  set -e
  # What the run left on the card, read back from the image.
  rm -rf "$card"
  build/sim/sdcard/sdcard-extract "$work/card.img" "$card"
else
  echo "== orvanta-sim --sd $card --flash $flash $*"
  set +e
  "$sim" --sd "$card" --nvm "$work/nvm.bin" --flash "$flash" --wireless-dir "$work/wireless" \
    --screens "$work/screens" --movie "$work/run.gif" --ui-log "$work/ui-log.txt" "$@"
  status=$?
  set -e
fi
echo "== exit status $status"
if cmp -s -n "$(stat -c %s "$work/firmware.bin")" "$work/firmware.bin" "$flash"; then
  echo "== the flash at 0x08000000 holds the demo firmware ($(stat -c %s "$work/firmware.bin") bytes)"
else
  echo "== the flash does not hold the demo firmware"
fi
for image in radio-stack wireless-fw; do
  received="$work/wireless/${image/wireless-fw/firmware}.rps"
  if cmp -s "$work/$image.rps" "$received"; then echo "== the wireless module received $image.rps intact"
  else echo "== the wireless module did not receive $image.rps"; fi
done
missing=0
for f in fonts/demo.fnt images/icons/logo.bin settings.json \
  $(cd "$work/resources" && find apps_assets -type f); do cmp -s "$work/resources/$f" "$card/ext/$f" || missing=1; done
[ $missing -eq 0 ] && echo "== the new resources are on the card" || echo "== the new resources are not all on the card"
[ -e "$card/ext/old_assets" ] || echo "== the old resources are gone"
[ -e "$card/ext/.update_session.json" ] || echo "== session file removed from the card"
# The scenes as the panels showed them: the first install texts, the success scene, the last texts.
echo "== the panels' texts as they changed ($(wc -l <"$work/ui-log.txt") lines in $work/ui-log.txt), first and last:"
head -n 2 "$work/ui-log.txt" | sed 's/^/  /'
echo "  ..."
tail -n 4 "$work/ui-log.txt" | sed 's/^/  /'
mkdir -p "$work/scenes"
for panel in back front; do
  # Each scene's first picture on the panel: the install scene's first and the last picture of the run.
  first="$(ls "$work/screens" | grep -- "-$panel.png" | sed -n 2p)"
  last="$(ls "$work/screens" | grep -- "-$panel.png" | tail -n 1)"
  [ -n "$first" ] && cp "$work/screens/$first" "$work/scenes/install-$panel.png"
  [ -n "$last" ] && cp "$work/screens/$last" "$work/scenes/last-$panel.png"
done
echo "== pictures of both panels in $work/screens ($(ls "$work/screens" | wc -l) PNG files), the install scene and" \
  "the last picture of each panel in $work/scenes, the run as $work/run.gif"
echo "== files left in $work"
exit "$status"
