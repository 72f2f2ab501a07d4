#!/usr/bin/env bash
# Power lost at any moment of a full update (firmware, radio stack, wireless firmware, resources
# with an old Manifest to clean up): each run is cut at one point, then the device boots again on
# the same card, flash and backup registers, and must end as a clean run does, with the same flash,
# card and wireless images. Cut points are spread over every stage of a clean run.
# Usage: power_loss_scenarios.sh SIM PKG [CUTS_PER_STAGE]
set -u
sim="$1"
pkg="$2"
per_stage="${3:-3}"
. "$(dirname "$0")/../support/check.sh"

random_bytes 3000 1 >"$work/stage.bin"
random_bytes 20000 2 >"$work/app.bin"
random_bytes 8192 3 >"$work/page.bin"
random_bytes 30000 4 >"$work/radio.rps"
random_bytes 9000 5 >"$work/fw.rps"
mkdir -p "$work/res/images" "$work/res/sounds"
random_bytes 20000 6 >"$work/res/images/logo.bin"
random_bytes 3000 7 >"$work/res/sounds/beep.wav"
printf 'brightness' >"$work/res/notes.txt"
"$pkg" dfu --out "$work/fw.dfu" "$work/app.bin@0x08000000" "$work/page.bin@0x08010000" &&
  "$pkg" resources --out "$work/res.tar" "$work/res" &&
  "$pkg" build --out "$work/pkg" --stage "$work/stage.bin" --dfu "$work/fw.dfu" --radio-stack "$work/radio.rps" \
    --wireless-firmware "$work/fw.rps" --resources "$work/res.tar" >/dev/null ||
  { echo "cannot build the package"; exit 1; }

# fresh NAME: a card with the package staged and the resources of an earlier update; no flash
# image, backup registers or wireless images yet.
fresh() {
  local d="$work/$1"
  rm -rf "$d" && mkdir -p "$d/card" "$d/wl"
  "$pkg" stage --sd "$d/card" --package "$work/pkg" >/dev/null || echo "staging $1 failed"
  mkdir -p "$d/card/ext/old/deep"
  echo one >"$d/card/ext/old/deep/a.txt"
  echo two >"$d/card/ext/old/b.txt"
  printf 'V:0\nT:0\nD:old\nF:00000000000000000000000000000000:4:old/deep/a.txt\nF:00000000000000000000000000000000:4:old/b.txt\n' \
    >"$d/card/ext/Manifest"
}
# boot NAME LOG [options...]: one boot of the device on NAME's card, flash, registers, module.
boot() {
  local d="$work/$1" log="$2"; shift 2
  "$sim" --sd "$d/card" --flash "$d/flash" --nvm "$d/nvm" --wireless-dir "$d/wl" --debug "$@" \
    >"$d/$log.out" 2>"$d/$log.err"
  status=$?
}
outcome() { tail -n 1 "$work/$1/$2.err"; }
same_as_clean() {
  cmp -s "$work/$1/flash" "$work/clean/flash" && diff -r -q "$work/$1/card" "$work/clean/card" >/dev/null &&
    diff -r -q "$work/$1/wl" "$work/clean/wl" >/dev/null
}

# A clean run gives the reference contents and the time each stage starts (console timestamps in
# milliseconds).
fresh clean
boot clean run
check "clean run succeeds" "$(ok "$(outcome clean run)" = "orvanta-sim: update succeeded")"
plain "$work/clean/run.out" >"$work/clean/run.log"
mapfile -t starts < <(sed -n 's/^\([0-9]*\) .*Stage \([0-9]*\), progress 0$/\2 \1/p' "$work/clean/run.log" |
  awk '!seen[$1]++ { print $2 }')
end_ms=$(sed -n 's/^\([0-9]*\) .*Stage 12, progress 100$/\1/p' "$work/clean/run.log")
stages=${#starts[@]}
check "clean run passes every stage (got $stages starts, end ${end_ms:-none})" \
  "$(ok "$stages" -ge 11 -a -n "$end_ms")"
[ "$failed" -eq 0 ] || { finish; exit 1; }

# Cut points: boot, then $per_stage points spread inside each stage, then just before the end.
cuts=(1 $((starts[0] / 2 + 1)))
bounds=("${starts[@]}" "$end_ms")
for ((i = 0; i < stages; i++)); do
  from=${bounds[i]} to=${bounds[i + 1]}
  for ((k = 1; k <= per_stage; k++)); do
    t=$((from + (to - from) * k / (per_stage + 1)))
    [ "$t" -gt 0 ] && cuts+=("$t")
  done
done
cuts+=($((end_ms - 1)) "$end_ms")
mapfile -t cuts < <(printf '%s\n' "${cuts[@]}" | sort -n -u)

covered=0
clean_reruns=0
for t in "${cuts[@]}"; do
  fresh cut
  boot cut first --power-cut "$t"
  if [ "$status" -eq 3 ] && [ "$(outcome cut first)" = "orvanta-sim: power cut at $t ms" ]; then
    covered=$((covered + 1))
  elif [ "$status" -ne 0 ]; then
    check "cut at $t ms: run ends by the cut (exit $status: $(outcome cut first))" 1
    continue
  fi
  boot cut again
  if [ "$status" -eq 0 ] && [ "$(outcome cut again)" = "orvanta-sim: update succeeded" ] && same_as_clean cut; then
    clean_reruns=$((clean_reruns + 1))
  else
    check "cut at $t ms: rerun ends as a clean run (exit $status: $(outcome cut again))" 1
    cp -r "$work/cut" "$work/failed-$t"
  fi
done
echo "cut points (ms): ${cuts[*]}"
echo "power cuts: ${#cuts[@]} points, $covered cut a run, $clean_reruns reran cleanly"
check "every cut point cuts a run" "$(ok "$covered" -eq "${#cuts[@]}")"
check "every rerun ends as a clean run" "$(ok "$clean_reruns" -eq "${#cuts[@]}")"
finish
