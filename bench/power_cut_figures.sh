#!/usr/bin/env bash
# Figures of the power-cut campaign for a full update (firmware, both wireless images, resources
# with the updater's assets over an old Manifest's files), on a card folder and on a 512 MiB card
# image: writes of each kind, cuts run, clean reruns, fsck's verdicts, wall time and runs per
# second per core.
# Usage: bench/power_cut_figures.sh BUILD [JOBS [CAMPAIGN OPTIONS...]]   (default: every write)
set -u
build="${1:-build}"
jobs="${2:-$(nproc)}"
shift 2 2>/dev/null
root="$(cd "$(dirname "$0")/.." && pwd)"
pkg="$build/tools/orvanta-pkg/orvanta-pkg"
work="$(mktemp -d "${TMPDIR:-/tmp}/power-cut-figures.XXXXXX")"
# Kept when a campaign finds a defect, so that its commands reproduce it.
keep=0
trap '[ "$keep" -eq 1 ] || rm -rf "$work"' EXIT

{ printf 'Orvanta firmware\n'; seq -f 'line %06g' 1 2500; } >"$work/firmware.bin"
truncate -s 28000 "$work/firmware.bin"
printf 'Orvanta updater image\n' >"$work/updater.bin"
# Seeded bytes, the same in every run, so that a cut point names the same write each time.
random_bytes() { LC_ALL=C awk -v n="$1" -v s="$2" 'BEGIN { srand(s); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'; }
random_bytes 48000 1 >"$work/radio-stack.rps"
random_bytes 16000 2 >"$work/wireless-fw.rps"
mkdir -p "$work/resources/images/icons"
random_bytes 5000 3 >"$work/resources/images/icons/logo.bin"
printf '{"brightness": 80}\n' >"$work/resources/settings.json"
"$pkg" assets --out "$work/resources" >/dev/null
"$pkg" dfu --out "$work/firmware.dfu" "$work/firmware.bin@0x08000000" >/dev/null &&
  "$pkg" resources --out "$work/resources.tar" "$work/resources" >/dev/null &&
  "$pkg" build --out "$work/pkg" --stage "$work/updater.bin" --dfu "$work/firmware.dfu" \
    --radio-stack "$work/radio-stack.rps" --wireless-firmware "$work/wireless-fw.rps" \
    --resources "$work/resources.tar" >/dev/null || { echo "cannot build the package"; exit 1; }
mkdir -p "$work/card/bkp" "$work/card/ext/old_assets"
printf 'old\n' >"$work/card/ext/old_assets/old.txt"
printf 'V:0\nT:0\nD:old_assets\nF:00000000000000000000000000000000:4:old_assets/old.txt\n' >"$work/card/ext/Manifest"
"$pkg" assets --out "$work/card/ext" >/dev/null
"$pkg" card --out "$work/card.img" --size 512M --from "$work/card" >/dev/null || { echo "cannot make the image"; exit 1; }

for card in "--card $work/card" "--card-image $work/card.img"; do
  name="${card%% *}"
  echo "== ${name#--}"
  # shellcheck disable=SC2086
  "$root/scripts/power_cut_campaign.sh" --build "$build" --package "$work/pkg" $card --jobs "$jobs" \
    --out "$work/out$name" "$@" >"$work/out$name.txt"
  [ $? -eq 0 ] || keep=1
  grep -v -e '^package:' -e '^card:' -e '^table:' "$work/out$name.txt"
  # Each cut boots twice, three times with --second-cut.
  boots=2
  [[ " $* " == *" --second-cut "* ]] && boots=3
  awk -v jobs="$jobs" -v boots="$boots" '/^cut points:/ { n = $3; s = substr($7, 2) + 0
    if (s > 0) printf "per core: %.2f cuts/s, %.2f runs/s (%d cuts of %d runs, %d jobs, %.1f s)\n",
      n / s / jobs, n * boots / s / jobs, n, boots, jobs, s }' "$work/out$name/summary.txt"
done
[ "$keep" -eq 0 ] || echo "defects found: the package, cards and results stay in $work"
