# Runs of the updater on screen, shared by the screen scenarios and scripts/goldens.sh. Needs $sim,
# $pkg and $work, and random_bytes from check.sh.

# full_package DIR: a package with firmware, both wireless images and resources (with the
# updater's assets) in DIR.
full_package() {
  local d="$1"
  mkdir -p "$d/res/fonts"
  random_bytes 3000 11 >"$d/stage.bin"
  random_bytes 28000 12 >"$d/app.bin"
  random_bytes 48000 13 >"$d/radio.rps"
  random_bytes 16000 14 >"$d/fw.rps"
  printf 'demo font\n' >"$d/res/fonts/demo.fnt"
  "$pkg" assets --out "$d/res" >/dev/null
  "$pkg" dfu --out "$d/app.dfu" "$d/app.bin@0x08000000" >/dev/null
  "$pkg" resources --out "$d/res.tar" "$d/res" >/dev/null
  "$pkg" build --out "$d/pkg" --stage "$d/stage.bin" --dfu "$d/app.dfu" --radio-stack "$d/radio.rps" \
    --wireless-firmware "$d/fw.rps" --resources "$d/res.tar" >/dev/null
}

# screen_run NAME [card change]: a card with the package of $work/full staged (none when NAME is
# "nopkg"; orvanta-pkg stage options in $stage_opts) and the updater's assets, the change applied (with $ext the card's /ext), then a run
# with --ui-log and --screens. Leaves $work/NAME.{ui,out,err} and $work/NAME.screens, and $status.
screen_run() {
  local name="$1" change="${2:-}" d="$work/$1"
  rm -rf "$d.card" "$d.screens"
  mkdir -p "$d.card/ext" "$d.card/bkp"
  [ "$name" != nopkg ] && "$pkg" stage --sd "$d.card" --package "$work/full/pkg" ${stage_opts:-} >/dev/null
  "$pkg" assets --out "$d.card/ext" >/dev/null
  ext="$d.card/ext"
  [ -n "$change" ] && eval "$change"
  "$sim" --sd "$d.card" --flash "$d.flash" --wireless-dir "$d.wl" --max-time 120 --stats \
    --ui-log "$d.ui" --screens "$d.screens" >"$d.out" 2>"$d.err" && status=0 || status=$?
}

# ui_time NAME PANEL PATTERN: time of the first ui-log line of PANEL whose texts match PATTERN (ERE).
ui_time() { awk -v p="$2" -v re="$3" '$2 == p && $0 ~ re { print $1; exit }' "$work/$1.ui"; }

# picture_at NAME PANEL TIME: the picture PANEL showed at TIME (the last one that came before).
picture_at() {
  ls "$work/$1.screens" | awk -v p="$2" -v t="$3" -F'-' '$2 == p ".png" && $1 + 0 <= t + 0 { f = $0 } END { print f }' |
    sed "s|^|$work/$1.screens/|"
}

# golden_pictures OUT: the scene pictures the project keeps, both panels each, into OUT.
golden_pictures() {
  local out="$1" t t2 panel
  mkdir -p "$out" "$work/full"
  [ -f "$work/full/pkg/manifest.json" ] || full_package "$work/full"
  screen_run ok
  # The install scene at the first report and at about half way, each just before the next change
  # of that panel's texts; the success scene 0.3 s in, its spinners turning.
  for panel in back front; do
    t="$(ui_time ok "$panel" '"\(?1%\)?"')"
    t2="$(awk -v p="$panel" -v t="$t" '$2 == p && $1 > t { print $1 - 0.000001; exit }' "$work/ok.ui")"
    cp "$(picture_at ok "$panel" "$t2")" "$out/install-first-$panel.png"
    t="$(awk -v p="$panel" '$2 == p && match($0, /"\(?[0-9]+%\)?"/) {
           v = substr($0, RSTART + 1, RLENGTH - 2); gsub(/[()%]/, "", v); if (v + 0 >= 50) { print $1; exit } }' "$work/ok.ui")"
    t2="$(awk -v p="$panel" -v t="$t" '$2 == p && $1 > t { print $1 - 0.000001; exit }' "$work/ok.ui")"
    cp "$(picture_at ok "$panel" "$t2")" "$out/install-half-$panel.png"
    t="$(ui_time ok "$panel" 'Restarting device')"
    cp "$(picture_at ok "$panel" "$(awk -v t="$t" 'BEGIN { print t + 0.3 }')")" "$out/success-$panel.png"
  done
  # Failures: the last pictures of the run.
  screen_run nopkg
  screen_run dfu 'printf "\x00" | dd of="$ext/update/pkg/app.dfu" bs=1 seek=$(($(stat -c %s "$ext/update/pkg/app.dfu") - 1)) conv=notrunc status=none'
  for panel in back front; do
    cp "$(picture_at nopkg "$panel" 1e9)" "$out/fail-manifest-$panel.png"
    cp "$(picture_at dfu "$panel" 1e9)" "$out/fail-dfu-$panel.png"
  done
}
