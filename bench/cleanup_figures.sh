#!/usr/bin/env bash
# Clean-up of an old resource Manifest of 5000 entries (100 folders, 4900 files) before a resource
# update: virtual time of the two clean-up stages and the wall time they cost, the difference
# between a run with the old resources and the same run without them.
# Usage: bench/cleanup_figures.sh [BUILD_DIR]   (prints figures; never fails on a figure)
set -euo pipefail
build="${1:-build}"
sim="$build/sim/orvanta-sim"
pkg="$build/tools/orvanta-pkg/orvanta-pkg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
plain() { sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\r$//' "$1"; }
tick_of() { plain "$1" | grep -m1 -- "$2" | cut -d' ' -f1; }
wall_of() { grep 'stats:' "$1" | sed 's/.*wall \([0-9.]*\) s.*/\1/'; }
virtual_of() { grep 'stats:' "$1" | sed 's/.*virtual \([0-9.]*\) s.*/\1/'; }

head -c 4000 /dev/urandom >"$work/stage.bin"
mkdir -p "$work/res"
printf 'new\n' >"$work/res/new.txt"
"$pkg" resources --out "$work/res.tar" "$work/res" >/dev/null
"$pkg" build --out "$work/p" --stage "$work/stage.bin" --resources "$work/res.tar" >/dev/null

stage_card() {
  "$pkg" stage --sd "$1" --package "$work/p" --no-firmware --no-radio-stack --no-wireless-firmware >/dev/null
}

# The card with the old resources and their Manifest.
stage_card "$work/old"
python3 - "$work/old/ext" <<'EOF'
import os, sys
ext = sys.argv[1]
lines = ["V:0", "T:0"] + [f"D:old/d{d:02d}" for d in range(100)]
for f in range(4900):
    name = f"old/d{f % 100:02d}/f{f:04d}.bin"
    lines.append(f"F:{'0' * 32}:4:{name}")
    os.makedirs(os.path.dirname(os.path.join(ext, name)), exist_ok=True)
    with open(os.path.join(ext, name), "w") as out:
        out.write("old\n")
with open(os.path.join(ext, "Manifest"), "w") as out:
    out.write("\n".join(lines) + "\n")
EOF
stage_card "$work/new"

/usr/bin/time -f "cpu: user %U s, sys %S s, wall %e s" -o "$work/t1" "$sim" --sd "$work/old" --stats >"$work/o1" 2>"$work/e1" || true
"$sim" --sd "$work/new" --stats >"$work/o2" 2>"$work/e2" || true
left=$(find "$work/old/ext/old" -type f 2>/dev/null | wc -l)
cleanup_ms=$(( $(tick_of "$work/o1" 'Stage 11, progress 0') - $(tick_of "$work/o1" 'Stage 9, progress 0') ))
python3 - "$cleanup_ms" "$(wall_of "$work/e1")" "$(wall_of "$work/e2")" "$(virtual_of "$work/e1")" "$left" <<'EOF'
import sys
cleanup_ms, wall_old, wall_new, virtual_old, left = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
wall = max(wall_old - wall_new, 1e-3)
print(f"old resource Manifest of 5000 entries, clean-up: {cleanup_ms / 1000:.3f} s virtual; "
      f"{wall:.3f} s wall ({cleanup_ms / 1000 / wall:.1f} x the device)")
print(f"  whole runs: with the old resources {virtual_old:.3f} s virtual, {wall_old:.3f} s wall; "
      f"without {wall_new:.3f} s wall; old files left: {left}")
EOF
echo "  host CPU of the run with the old resources: $(cat "$work/t1")"
