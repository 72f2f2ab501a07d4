#!/usr/bin/env bash
# Every test: the host build's unit, scenario and interop tests, the device build (Cortex-M33,
# warning-free, with its sizes) and its images on QEMU's mps2-an505 (the test images and the updater
# image beside orvanta-sim on the same cards, each under a wall-clock limit), then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz targets (clang): their committed corpora as regression
# inputs and a short run of each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
ctest --preset default
scripts/build.sh device
cmake --build --preset device --target device_sizes
ctest --preset device
scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=0 ctest --preset asan -LE interop
scripts/build.sh fuzz
ctest --preset fuzz
scripts/fuzz.sh all 10
