#!/usr/bin/env bash
# Figures of a whole update with the GUI on both panels (firmware, both wireless images, resources
# with the updater's assets): virtual and wall time and their ratio, frames flushed per panel, the
# system heap's peak; then the wall time per frame of the install scene on each panel.
# Usage: bench/screen_figures.sh [BUILD_DIR]   (prints figures; never fails on a figure)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
sim="$build/sim/orvanta-sim"
pkg="$build/tools/orvanta-pkg/orvanta-pkg"
. "$root/tests/support/check.sh"
. "$root/tests/support/screen_runs.sh"
mkdir -p "$work/full"
full_package "$work/full"
# The run itself, without pictures or text log; then with them (--screens, --ui-log).
mkdir -p "$work/plain.card/ext" "$work/plain.card/bkp"
"$pkg" stage --sd "$work/plain.card" --package "$work/full/pkg" >/dev/null
"$pkg" assets --out "$work/plain.card/ext" >/dev/null
"$sim" --sd "$work/plain.card" --flash "$work/plain.flash" --wireless-dir "$work/plain.wl" --stats \
  >"$work/plain.out" 2>"$work/plain.err" || true
screen_run ok
line="$(grep 'stats: virtual' "$work/plain.err")"
virtual="$(sed 's/.*virtual \([0-9.]*\) s.*/\1/' <<<"$line")"
wall="$(sed 's/.*wall \([0-9.]*\) s.*/\1/' <<<"$line")"
peak="$(sed 's/.*heap peak \([0-9]*\) of.*/\1/' <<<"$line")"
echo "full update with the GUI: $(tail -n 1 "$work/plain.err" | sed 's/^orvanta-sim: //')"
awk -v v="$virtual" -v w="$wall" 'BEGIN { printf "  virtual %.3f s, wall %.3f s: %.1fx faster than the device\n", v, w, v / w }'
echo "  $(sed 's/.*\(frames flushed: .*\)/\1/' <<<"$line")"
awk -v p="$peak" 'BEGIN { printf "  system heap peak %d bytes (%.1f KiB of 2048 KiB)\n", p, p / 1024 }'
echo "  with --screens and --ui-log: wall $(sed -n 's/.*wall \([0-9.]*\) s.*/\1/p' "$work/ok.err") s," \
  "$(wc -l <"$work/ok.ui") ui-log lines, $(ls "$work/ok.screens" | wc -l) panel pictures"
"$build/bench/scenes_bench"
