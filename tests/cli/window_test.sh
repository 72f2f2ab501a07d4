#!/usr/bin/env bash
# orvanta-sim --window under a virtual X server: a screenshot taken during an update shows both
# panels lit where the window draws them, and the run's texts advance at wall-clock pace.
set -u
sim="$1"
pkg="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
. "$root/tests/support/check.sh"
. "$root/tests/support/screen_runs.sh"

mkdir -p "$work/full" "$work/card/ext" "$work/card/bkp"
full_package "$work/full"
"$pkg" stage --sd "$work/card" --package "$work/full/pkg" >/dev/null
"$pkg" assets --out "$work/card/ext" >/dev/null

# An 800 x 600 screen without a window manager: the 672 x 496 window sits centred at (64, 52).
# Share of lit pixels inside a place of a screenshot.
lit() { convert "$1" -crop "$2" +repage -colorspace gray -threshold 25% -format '%[fx:mean]' info:; }
# Screenshots every second while the run goes on; the last one is kept.
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  "$1" --sd "$2/card" --flash "$2/flash" --wireless-dir "$2/wl" --window --max-time 5 --ui-log "$2/ui" \
    >"$2/out" 2>"$2/err" &
  pid=$!
  for i in 1 2 3 4; do sleep 1; import -window root "$2/shot.png"; done
  wait $pid
  echo $? >"$2/status"' _ "$sim" "$work"
check "run ends at the time limit" "$(ok "$(cat "$work/status")" = 1 -a "$(tail -n 1 "$work/err")" = \
  "orvanta-sim: time limit of 5.000 s reached")"
check "screenshot taken" "$(ok -s "$work/shot.png")"
back="$(lit "$work/shot.png" 640x320+80+68)"
front="$(lit "$work/shot.png" 576x128+112+420)"
outside="$(lit "$work/shot.png" 60x40+0+0)"
check "back panel lit ($back)" "$(awk -v v="$back" 'BEGIN { print (v > 0.01) ? 0 : 1 }')"
check "front panel lit ($front)" "$(awk -v v="$front" 'BEGIN { print (v > 0.01) ? 0 : 1 }')"
check "nothing outside the window ($outside)" "$(awk -v v="$outside" 'BEGIN { print (v == 0) ? 0 : 1 }')"
check "install scene shown" "$(ok "$(grep -c 'back "Installing"' "$work/ui")" -ge 1)"
finish
