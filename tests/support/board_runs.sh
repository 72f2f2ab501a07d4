# Shared by the --board scenarios: a package with an updater image and a radio stack in $work/pkg,
# and run NAME SECONDS BOARD-JSON, which stages it on a new card and boots the device with that
# board; the update hangs in the wireless module's install, so the device runs to the time limit.
# Console in $work/NAME.txt (plain), standard error in $work/NAME.err, exit status in $status.
# Needs $sim, $pkg and check.sh.
random_bytes 3000 1 >"$work/stage.bin"
random_bytes 4000 2 >"$work/radio.rps"
"$pkg" build --out "$work/pkg" --stage "$work/stage.bin" --radio-stack "$work/radio.rps" >/dev/null ||
  { echo "cannot build the package"; exit 1; }

run() {
  local name="$1" seconds="$2" board="$3"
  "$pkg" stage --sd "$work/$name.card" --package "$work/pkg" --no-firmware --no-resources \
    --no-wireless-firmware >/dev/null
  printf '%s' "$board" >"$work/$name.json"
  "$sim" --sd "$work/$name.card" --debug --wireless-fault install-hang --max-time "$seconds" \
    --board "$work/$name.json" >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  plain "$work/$name.out" >"$work/$name.txt"
}
has() { grep -q -- "$2" "$work/$1.txt" && echo 0 || echo 1; }
count() { grep -c -- "$2" "$work/$1.txt"; }
tick() { grep -m1 -- "$2" "$work/$1.txt" | cut -d' ' -f1; }
