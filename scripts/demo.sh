#!/usr/bin/env bash
# The main job: build, then boot the simulated device on a fresh simulated SD card and show its
# console. Extra arguments go to orvanta-sim (e.g. --debug).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
card="$(mktemp -d /tmp/orvanta-card.XXXXXX)"
echo "== orvanta-sim --sd $card $*"
set +e
build/sim/orvanta-sim --sd "$card" --nvm "$card/nvm.bin" "$@"
status=$?
set -e
echo "== exit status $status (card left in $card)"
