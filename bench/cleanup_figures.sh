#!/usr/bin/env bash
# Clean-up of an old resource Manifest of 5000 entries (100 folders, 4900 files) before a resource
# update, on a card folder and on a card image: virtual time of the two clean-up stages and the
# wall time they cost, the difference between a run with the old resources and the same run
# without them.
# Usage: bench/cleanup_figures.sh [BUILD_DIR]   (prints figures; never fails on a figure)
set -euo pipefail
build="${1:-build}"
sim="$build/sim/orvanta-sim"
pkg="$build/tools/orvanta-pkg/orvanta-pkg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
plain() { sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\r$//' "$1"; }
tick_of() { plain "$1" | grep -m1 -- "$2" | cut -d' ' -f1; }
wall_of() { grep 'stats: virtual' "$1" | sed 's/.*wall \([0-9.]*\) s.*/\1/'; }
virtual_of() { grep 'stats: virtual' "$1" | sed 's/.*virtual \([0-9.]*\) s.*/\1/'; }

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

# The same two cards as images, partitioned and formatted by the device's code.
"$pkg" card --out "$work/old.img" --size 1G --from "$work/old" >/dev/null
"$pkg" card --out "$work/new.img" --size 1G --from "$work/new" >/dev/null

# measure NAME OPTION OLD NEW: one run with the old resources and one without, then the figures.
measure() {
  /usr/bin/time -f "cpu: user %U s, sys %S s, wall %e s" -o "$work/t1" "$sim" "$2" "$3" --stats \
    >"$work/o1" 2>"$work/e1" || true
  "$sim" "$2" "$4" --stats >"$work/o2" 2>"$work/e2" || true
  local start end
  start=$(tick_of "$work/o1" 'Stage 9, progress 0')
  end=$(tick_of "$work/o1" 'Stage 11, progress 0')
  if [[ -z "$start" || -z "$end" || -z "$(wall_of "$work/e1")" || -z "$(wall_of "$work/e2")" ]]; then
    echo "$1: no figures (the runs did not reach the clean-up)"
    return 0
  fi
  python3 - "$1" "$((end - start))" "$(wall_of "$work/e1")" "$(wall_of "$work/e2")" "$(virtual_of "$work/e1")" <<'EOF'
import sys
name, cleanup_ms = sys.argv[1], int(sys.argv[2])
wall_old, wall_new, virtual_old = float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
wall = max(wall_old - wall_new, 1e-3)
print(f"{name}: old resource Manifest of 5000 entries, clean-up: {cleanup_ms / 1000:.3f} s virtual; "
      f"{wall:.3f} s wall ({cleanup_ms / 1000 / wall:.1f} x the device)")
print(f"  whole runs: with the old resources {virtual_old:.3f} s virtual, {wall_old:.3f} s wall; "
      f"without {wall_new:.3f} s wall")
EOF
  echo "  host CPU of the run with the old resources: $(cat "$work/t1")"
}

measure "card folder" --sd "$work/old" "$work/new"
echo "  old files left: $(find "$work/old/ext/old" -type f 2>/dev/null | wc -l)"
measure "card image" --sd-image "$work/old.img" "$work/new.img"
