#!/usr/bin/env bash
# The help of orvanta-sim and of every orvanta-pkg command describes each option their parsers
# accept (read from the parsers' sources), on standard output with exit 0; usage errors stay one
# clear line with exit 64.
set -u
sim="$1"
pkg="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
. "$root/tests/support/check.sh"

# Options a parser compares its arguments with, in the order they appear.
accepted() { grep -o 'arg == "-[-a-z0-9]*"' | sed 's/.*"\(.*\)"/\1/' | sort -u; }
# Whether a help text describes OPTION on a line of its own (indented, the option first).
described() { grep -qE -- "^  ([-a-z0-9]+, )?$2([ ,]|\$)" "$1"; }

"$sim" --help >"$work/sim.help" 2>"$work/sim.err"; status=$?
check "orvanta-sim --help exits 0 with nothing on standard error" $(ok $status -eq 0 -a ! -s "$work/sim.err")
options="$(accepted <"$root/sim/options.cpp")"
check "orvanta-sim options found in its parser" $(ok -n "$options")
for option in $options; do
  described "$work/sim.help" "$option"; check "orvanta-sim --help describes $option" $?
done

"$pkg" --help >"$work/pkg.help" 2>"$work/pkg.err"; status=$?
check "orvanta-pkg --help exits 0 with nothing on standard error" $(ok $status -eq 0 -a ! -s "$work/pkg.err")
commands="$(grep -o '^    {"[a-z]*", cmd_[a-z]*' "$root/tools/orvanta-pkg/main.cpp" | sed 's/.*"\(.*\)".*/\1/')"
check "orvanta-pkg commands found in its table" $(ok -n "$commands")
for command in $commands; do
  grep -qE "^  $command " "$work/pkg.help"; check "orvanta-pkg --help lists $command" $?
  "$pkg" "$command" --help >"$work/$command.help" 2>"$work/$command.err"; status=$?
  check "orvanta-pkg $command --help exits 0 on standard output" \
    $(ok $status -eq 0 -a ! -s "$work/$command.err")
  head -n 1 "$work/$command.help" | grep -q "^usage: orvanta-pkg $command "
  check "orvanta-pkg $command --help starts with its usage" $?
  options="$(sed -n "/^int cmd_$command(/,/^}/p" "$root/tools/orvanta-pkg/main.cpp" | accepted)"
  for option in $options; do
    described "$work/$command.help" "$option"; check "orvanta-pkg $command --help describes $option" $?
  done
done

# Help runs nothing, wherever it stands.
"$pkg" dfu --out "$work/x.dfu" --help >/dev/null 2>&1; status=$?
check "help after other options writes nothing" $(ok $status -eq 0 -a ! -e "$work/x.dfu")

# Usage errors: exit 64, one line naming the fault, nothing on standard output.
for args in "" "bogus" "dfu --bogus" "card --out $work/c.img" "stage --package"; do
  # shellcheck disable=SC2086
  "$pkg" $args >"$work/usage.out" 2>"$work/usage.err"; status=$?
  check "usage error for '$args' is one line with exit 64" \
    $(ok $status -eq 64 -a "$(wc -l <"$work/usage.err")" -eq 1 -a ! -s "$work/usage.out")
done

finish
