#!/usr/bin/env bash
# Every test: the host build's unit, scenario and interop tests, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
ctest --preset default
scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=0 ctest --preset asan -LE interop
