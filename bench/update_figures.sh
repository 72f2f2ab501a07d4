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
tick_of() { plain "$1" | grep -m1 -- "$2" | cut -d' ' -f1; }
stats() { grep 'stats:' "$1" | sed 's/^orvanta-sim: stats: //'; }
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
echo "  flash write stage to compare end: $(( $(tick_of "$work/o1" 'Stage 4, progress 100\|Stage 12') - $(tick_of "$work/o1" 'Stage 3, progress 0') )) ms virtual"
echo "  lower bound from modelled erase (1.5 ms/page) and program (64 x 758 us/page) alone: $(( bound_us / 1000 )) ms for $pages pages"
echo "  outcome: $(tail -n 1 "$work/e1")"

# Radio stack, 1 MiB random image at 921600 baud.
head -c $((1024 * 1024)) /dev/urandom >"$work/radio.rps"
head -c 1000 /dev/urandom >"$work/m4.rps"
"$pkg" build --out "$work/p2" --stage "$work/stage.bin" --radio-stack "$work/radio.rps" --wireless-firmware "$work/m4.rps" >/dev/null
"$pkg" stage --sd "$work/c2" --package "$work/p2" --no-firmware --no-resources --no-wireless-firmware >/dev/null
"$sim" --sd "$work/c2" --stats >"$work/o2" 2>"$work/e2" || true
up=$(( $(tick_of "$work/o2" 'Kermit upload complete') - $(tick_of "$work/o2" 'Kermit init') ))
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
"$sim" --sd "$work/c2" --debug --wireless-fault once:install-hang >"$work/o2h" 2>"$work/e2h" || true
plain "$work/o2h" | sed -n '/Setting install timeout/,/Watchdog expired/p' | grep 'UpdExecSrv' | awk 'NR%3==1 {print "    " $1 " ms: " $4 " " $5 " " $6}'
echo "  outcome after the retry: $(tail -n 1 "$work/e2h")"

# Resources: a 4 MiB archive extracted on the card.
mkdir -p "$work/res"
for i in $(seq 1 64); do head -c $((64 * 1024)) /dev/urandom >"$work/res/file$i.bin"; done
"$pkg" resources --out "$work/res.tar" "$work/res" >/dev/null
"$pkg" build --out "$work/p3" --stage "$work/stage.bin" --resources "$work/res.tar" >/dev/null
"$pkg" stage --sd "$work/c3" --package "$work/p3" --no-firmware --no-radio-stack --no-wireless-firmware >/dev/null
"$sim" --sd "$work/c3" --stats >"$work/o3" 2>"$work/e3" || true
ex=$(( $(tick_of "$work/o3" 'Stage 12') - $(tick_of "$work/o3" 'Stage 11, progress 0') ))
echo "resources, 4 MiB plain archive ($(stat -c %s "$work/res.tar") bytes): $(stats "$work/e3")"
echo "  extraction stage: $ex ms virtual; host throughput over the whole run: $(python3 -c "
import re
s=open('$work/e3').read()
w=float(re.search(r'wall ([0-9.]+) s',s).group(1))
print(round($(stat -c %s "$work/res.tar")/1e6/w,1),'MB/s')")"
echo "  outcome: $(tail -n 1 "$work/e3")"
