#!/usr/bin/env bash
# Figures of whole update runs on the simulator: firmware, wireless-module and resource stages.
# Usage: bench/update_figures.sh [BUILD_DIR]   (prints figures; never fails on a figure)
set -euo pipefail
build="${1:-build}"
sim="$build/sim/orvanta-sim"
pkg="$build/tools/orvanta-pkg/orvanta-pkg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
plain() { sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\r$//' "$1"; }
# A figure whose line is missing prints as "n/a" rather than ending the script.
tick_of() { plain "$1" | { grep -m1 -- "$2" || true; } | cut -d' ' -f1; }
ms_between() {
  local from to
  from="$(tick_of "$1" "$2")"
  to="$(tick_of "$1" "$3")"
  if [[ -n "$from" && -n "$to" ]]; then echo "$((to - from))"; else echo "n/a"; fi
}
stats() { { grep 'stats: virtual' "$1" || echo "n/a"; } | sed 's/^orvanta-sim: stats: //'; }
head -c 4000 /dev/urandom >"$work/stage.bin"

# Firmware only, 1 MiB image.
head -c $((1024 * 1024)) /dev/urandom >"$work/fw.bin"
"$pkg" dfu --out "$work/fw.dfu" "$work/fw.bin@0x08000000" >/dev/null
"$pkg" build --out "$work/p1" --stage "$work/stage.bin" --dfu "$work/fw.dfu" >/dev/null
"$pkg" stage --sd "$work/c1" --package "$work/p1" >/dev/null
"$sim" --sd "$work/c1" --flash "$work/flash.bin" --stats >"$work/o1" 2>"$work/e1" || true
pages=$(( (1024 * 1024 + 8191) / 8192 ))
bound_us=$(( pages * (1500 + 64 * 758) ))
echo "firmware-only update, 1 MiB image: $(stats "$work/e1")"
echo "  flash write stage to compare end: $(ms_between "$work/o1" 'Stage 3, progress 0' 'Stage 4, progress 100\|Stage 12') ms virtual"
echo "  lower bound from modelled erase (1.5 ms/page) and program (64 x 758 us/page) alone: $(( bound_us / 1000 )) ms for $pages pages"
echo "  outcome: $(tail -n 1 "$work/e1")"

# Radio stack, 1 MiB random image at 921600 baud.
head -c $((1024 * 1024)) /dev/urandom >"$work/radio.rps"
head -c 1000 /dev/urandom >"$work/m4.rps"
"$pkg" build --out "$work/p2" --stage "$work/stage.bin" --radio-stack "$work/radio.rps" --wireless-firmware "$work/m4.rps" >/dev/null
"$pkg" stage --sd "$work/c2" --package "$work/p2" --no-firmware --no-resources --no-wireless-firmware >/dev/null
"$sim" --sd "$work/c2" --stats >"$work/o2" 2>"$work/e2" || true
up=$(ms_between "$work/o2" 'Kermit init' 'Kermit upload complete')
wire=$(python3 -c "
import sys
d=open('$work/radio.rps','rb').read()
ctl=sum(1 for b in d if (b&0x7f)<32 or (b&0x7f)==127 or (b&0x7f)==ord('#'))
print(len(d)+ctl)")
echo "radio stack 1 MiB random at 921600 baud: $(stats "$work/e2")"
echo "  upload (Kermit init to upload complete): $up ms virtual"
echo "  encoded data bytes (control prefixing): $wire for $((1024*1024)) file bytes ($(python3 -c "print(round($wire/1048576,3))") per file byte, packet framing not counted)"
echo "  line-rate lower bound for those bytes at 919540 baud (the port's actual speed): $(python3 -c "print(round($wire*10/919540*1000))") ms"
echo "  outcome: $(tail -n 1 "$work/e2")"
echo "  install time-out progress (first install never answers; time-out 30 s), overall percentage by virtual time:"
rm -rf "$work/c2"
"$pkg" stage --sd "$work/c2" --package "$work/p2" --no-firmware --no-resources --no-wireless-firmware >/dev/null
"$sim" --sd "$work/c2" --wireless-fault once:install-hang --ui-log "$work/u2h" >"$work/o2h" 2>"$work/e2h" || true
# The back panel's percentage, from the texts it showed between the console's two lines.
from="$(tick_of "$work/o2h" 'Setting install timeout')"
to="$(tick_of "$work/o2h" 'Watchdog expired')"
if [[ -n "$from" && -n "$to" && -s "$work/u2h" ]]; then
  awk -v from="$from" -v to="$to" '$2 == "back" && $1 * 1000 >= from && $1 * 1000 <= to {
      ms = sprintf("%.0f", $1 * 1000); gsub(/[()"]/, "", $4); if(n++ % 3 == 0) print "    " ms " ms: " $4 }' "$work/u2h"
else
  echo "    n/a (no install time-out in the run)"
fi
echo "  outcome after the retry: $(tail -n 1 "$work/e2h")"

# Resources: a 4 MiB archive extracted on the card.
mkdir -p "$work/res"
for i in $(seq 1 64); do head -c $((64 * 1024)) /dev/urandom >"$work/res/file$i.bin"; done
"$pkg" resources --out "$work/res.tar" "$work/res" >/dev/null
"$pkg" build --out "$work/p3" --stage "$work/stage.bin" --resources "$work/res.tar" >/dev/null
"$pkg" stage --sd "$work/c3" --package "$work/p3" --no-firmware --no-radio-stack --no-wireless-firmware >/dev/null
"$sim" --sd "$work/c3" --stats >"$work/o3" 2>"$work/e3" || true
ex=$(ms_between "$work/o3" 'Stage 11, progress 0' 'Stage 12')
echo "resources, 4 MiB plain archive ($(stat -c %s "$work/res.tar") bytes): $(stats "$work/e3")"
echo "  extraction stage: $ex ms virtual; host throughput over the whole run: $(python3 -c "
import re
s=open('$work/e3').read()
w=float(re.search(r'wall ([0-9.]+) s',s).group(1))
print(round($(stat -c %s "$work/res.tar")/1e6/w,1),'MB/s')")"
echo "  outcome: $(tail -n 1 "$work/e3")"
