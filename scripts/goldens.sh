#!/usr/bin/env bash
# Regenerates the golden pictures of the updater's scenes (tests/goldens/*.png) from runs of the
# simulator: the install scene at the first report and at about half way, the success scene, and
# the fail scene of a manifest error and of a DFU error, each on both panels. Run it after a
# deliberate change of how the scenes or the panels look, and look at the pictures it writes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh default >/dev/null
sim="$PWD/build/sim/orvanta-sim"
pkg="$PWD/build/tools/orvanta-pkg/orvanta-pkg"
. tests/support/check.sh
. tests/support/screen_runs.sh
rm -f tests/goldens/*.png
golden_pictures "$PWD/tests/goldens"
ls tests/goldens
