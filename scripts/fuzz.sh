#!/usr/bin/env bash
# Fuzzes one target (or all) for a number of seconds with libFuzzer, from the committed corpus
# fuzz/corpus/TARGET plus a scratch corpus outside the tree, and prints executions, executions per
# second and coverage. Builds the "fuzz" preset first (clang).
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   scripts/fuzz.sh all SECONDS [libFuzzer options...]
#   scripts/fuzz.sh list
#   scripts/fuzz.sh seeds          # writes the generated seeds into fuzz/corpus again
#
# Scratch corpora and findings go to $ORVANTA_FUZZ_DIR (default: $TMPDIR/orvanta-fuzz): new inputs to
# corpus/TARGET, crashes to findings/. Exit status 1 when a target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
targets=(manifest pointer session dfu resource_manifest tar tar_heatshrink heatshrink kermit sl_updater image_bin
         image_png fatfs anim)

# Longest input per target: large enough for every structure the parser reads, small enough to
# stay fast.
max_len() {
    case "$1" in
        dfu) echo 20000 ;;
        fatfs) echo 40000 ;;
        tar) echo 8192 ;;
        pointer | anim) echo 512 ;;
        image_png) echo 8192 ;;
        resource_manifest | kermit) echo 2048 ;;
        sl_updater) echo 1024 ;;
        *) echo 4096 ;;
    esac
}

dict() {
    case "$1" in
        manifest | session) echo "-dict=$root/fuzz/manifest.dict" ;;
        sl_updater) echo "-dict=$root/fuzz/sl_updater.dict" ;;
    esac
}

usage() {
    echo "usage: scripts/fuzz.sh TARGET|all SECONDS [libFuzzer options...] | list | seeds" >&2
    echo "targets: ${targets[*]}" >&2
    exit 64
}

[ $# -ge 1 ] || usage
case "$1" in
    list) printf '%s\n' "${targets[@]}"; exit 0 ;;
esac

export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}"
export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-$(command -v ccache || true)}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 >/dev/null

if [ "$1" = seeds ]; then
    build-fuzz/fuzz/fuzz_make_corpus fuzz/corpus
    mkdir -p fuzz/corpus/fatfs
    build-fuzz/fuzz/fuzz_fatfs_seeds fuzz/corpus/fatfs
    exit 0
fi

[ $# -ge 2 ] || usage
which="$1"
seconds="$2"
shift 2
if [ "$which" = all ]; then
    run=("${targets[@]}")
else
    printf '%s\n' "${targets[@]}" | grep -qx -- "$which" || usage
    run=("$which")
fi

work="${ORVANTA_FUZZ_DIR:-${TMPDIR:-/tmp}/orvanta-fuzz}"
mkdir -p "$work/findings"
status=0
for target in "${run[@]}"; do
    mkdir -p "$work/corpus/$target"
    log="$work/$target.log"
    set +e
    "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=20 \
        -print_final_stats=1 -artifact_prefix="$work/findings/$target-" $(dict "$target") "$@" \
        "$work/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1
    rc=$?
    set -e
    last=$(grep -a -E '^#[0-9]+' "$log" | tail -1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(sed -n 's/.*\(cov: [0-9]* ft: [0-9]*\).*/\1/p' <<<"$last")
    corpus=$(sed -n 's/.*corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
    printf 'fuzz %-18s %10s executions %7s exec/s  %s  corpus %s\n' "$target" "${runs:-?}" "${speed:-?}" \
        "${cov:-cov: ?}" "${corpus:-?}"
    if [ $rc -ne 0 ]; then
        status=1
        echo "fuzz $target: libFuzzer ended with status $rc; log $log, findings in $work/findings:" >&2
        grep -a -E 'ERROR|SUMMARY|runtime error|^fuzz:|^[a-z ]+: ' "$log" | head -20 >&2 || true
    fi
done
exit $status
