#!/usr/bin/env bash
# Boots the device image in QEMU's mps2-an505 on an SD card image: the console (UART0, the
# device's USART6) on standard output, then orvanta-sim's outcome line on standard error and its
# exit status (0 reset, 1 update failed or time limit, 2 crash, 64 bad usage). The wireless
# module's model runs beside it as wireless-peer: UART1 (USART2) and UART2 (the module's reset and
# SWO lines) reach it over Unix sockets; with --charger the charger's model runs there too, I2C1's
# segments and its INT line on UART3.
set -uo pipefail

usage() {
    cat <<'EOF'
usage: scripts/qemu_run.sh --sd-image FILE [--nvm FILE] [--flash FILE] [--debug] [--max-time SECONDS]
                           [--wireless-dir DIR] [--wireless-fault LIST] [--stats] [--image FILE.elf]
                           [--peer FILE] [--screens DIR] [--charger] [--help]
  --sd-image FILE     the SD card (a non-zero multiple of 512 KiB below 4 GiB, e.g. made by
                      orvanta-pkg card); its blocks are read and written in place
  --nvm FILE          backup registers (boot mode, flags, RTC) kept across runs
  --flash FILE        the 4 MiB flash image, created erased when missing
  --wireless-dir DIR  the wireless module keeps the images it installed here
  --wireless-fault L  the wireless module's faults, as orvanta-sim's (e.g. nak@2, silent)
  --debug             sets the debug flag in the backup registers (log level Debug)
  --max-time SECONDS  wall-clock limit of the run (default 600)
  --stats             prints the wall time to "Startup complete" and of the run, the system heap's
                      peak, static RAM and every task's stack use on standard error
  --image FILE.elf    the image to boot (default build-device/orvanta.elf)
  --peer FILE         the wireless module's model (default build/sim/wireless/wireless-peer)
  --screens DIR       each distinct picture of both panels as PNG, as orvanta-sim --screens
                      writes them; a name holds the number of the recorded display call that made
                      the picture where orvanta-sim's holds virtual time (build/tools/panel-frames)
  --charger           the charger and its battery on I2C1, as on orvanta-sim's board without
                      --board (without it no charger answers, as with a board file whose charger
                      is absent)
EOF
}

fail_usage() {
    echo "qemu_run: $1" >&2
    usage >&2
    exit 64
}

root="$(cd "$(dirname "$0")/.." && pwd)"
image="$root/build-device/orvanta.elf"
peer="$root/build/sim/wireless/wireless-peer"
frames_tool="$root/build/tools/panel-frames/panel-frames"
screens="" sd_image="" nvm="" flash="" debug=0 max_time=600 stats=0 wireless_dir="" wireless_fault="" charger=0
while [ $# -gt 0 ]; do
    case "$1" in
        -h | --help) usage; exit 0 ;;
        --sd-image | --nvm | --flash | --max-time | --image | --wireless-dir | --wireless-fault | --peer | --screens)
            [ $# -ge 2 ] || fail_usage "$1 needs a value"
            case "$1" in
                --sd-image) sd_image="$2" ;;
                --nvm) nvm="$2" ;;
                --flash) flash="$2" ;;
                --max-time) max_time="$2" ;;
                --image) image="$2" ;;
                --wireless-dir) wireless_dir="$2" ;;
                --wireless-fault) wireless_fault="$2" ;;
                --peer) peer="$2" ;;
                --screens) screens="$2" ;;
            esac
            shift 2 ;;
        --debug) debug=1; shift ;;
        --stats) stats=1; shift ;;
        --charger) charger=1; shift ;;
        *) fail_usage "unknown option $1" ;;
    esac
done

[ -n "$sd_image" ] || fail_usage "--sd-image FILE is required"
[[ "$max_time" =~ ^[0-9]+([.][0-9]+)?$ ]] && [ "$max_time" != 0 ] || fail_usage "--max-time: not a positive number: $max_time"
[ -f "$sd_image" ] || fail_usage "--sd-image $sd_image: no such file"
[ -r "$sd_image" ] && [ -w "$sd_image" ] || fail_usage "--sd-image $sd_image: not readable and writable"
size=$(stat -c %s "$sd_image")
if [ "$size" -eq 0 ] || [ $((size % 524288)) -ne 0 ] || [ "$size" -ge 4294967296 ]; then
    fail_usage "--sd-image $sd_image: $size bytes is not a non-zero multiple of 512 KiB below 4 GiB"
fi
[ -f "$image" ] || fail_usage "--image $image: no such file (build it: cmake --build --preset device)"
command -v qemu-system-arm >/dev/null || fail_usage "qemu-system-arm is not installed (scripts/setup.sh)"
[ -x "$peer" ] || fail_usage "--peer $peer: no such program (build it: cmake --build build --target wireless-peer)"
if [ -n "$screens" ]; then
    [ -x "$frames_tool" ] || fail_usage "--screens: $frames_tool: no such program (build it: cmake --build build --target panel-frames)"
    mkdir -p "$screens" 2>/dev/null && [ -d "$screens" ] && [ -w "$screens" ] || fail_usage "--screens $screens: cannot create the folder"
fi
peer_args=()
[ -n "$wireless_dir" ] && peer_args+=(--wireless-dir "$wireless_dir")
[ -n "$wireless_fault" ] && peer_args+=(--wireless-fault "$wireless_fault")
peer_error=$("$peer" --check --link - --lines - "${peer_args[@]}" 2>&1 >/dev/null) ||
    fail_usage "--wireless-fault: $(printf '%s' "$peer_error" | head -n 1 | sed 's/^wireless-peer: //')"

# The image reads its files by these names (links to the caller's files: no spaces reach the
# command line it splits).
work="$(mktemp -d "${TMPDIR:-/tmp}/qemu_run.XXXXXX")"
trap 'rm -rf "$work"' EXIT
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
ln -s "$(absolute "$sd_image")" "$work/card.img"
args="--sd-image $work/card.img --outcome $work/outcome --stats $work/stats"
if [ -n "$nvm" ]; then
    ln -s "$(absolute "$nvm")" "$work/nvm.bin"
    args+=" --nvm $work/nvm.bin"
fi
if [ -n "$flash" ]; then
    # As orvanta-sim: a file of another size keeps its first bytes (the image rewrites it whole).
    if [ -f "$flash" ] && flash_size=$(stat -c %s "$flash") && [ "$flash_size" -ne 4194304 ]; then
        kept="the rest reads as erased"
        [ "$flash_size" -gt 4194304 ] && kept="using its first bytes"
        echo "board: $flash is not a 4194304-byte flash image; $kept" >&2
    fi
    ln -s "$(absolute "$flash")" "$work/flash.bin"
    args+=" --flash $work/flash.bin"
fi
[ "$debug" = 1 ] && args+=" --debug"
serial_charger=()
if [ "$charger" = 1 ]; then
    args+=" --charger"
    peer_args+=(--charger "$work/charger.sock")
    serial_charger=(-serial "unix:$work/charger.sock")
fi
[ -n "$screens" ] && args+=" --screens $work/frames"

# The wireless module's model listens first; QEMU connects UART1, then UART2.
"$peer" --link "$work/link.sock" --lines "$work/lines.sock" --connect-timeout 30 "${peer_args[@]}" \
    2>"$work/peer.err" &
peer_pid=$!
for _ in $(seq 500); do
    [ -S "$work/link.sock" ] && [ -S "$work/lines.sock" ] && { [ "$charger" = 0 ] || [ -S "$work/charger.sock" ]; } && break
    sleep 0.01
done

start=$EPOCHREALTIME
# Console lines as they arrive: the moment "Startup complete" shows is noted for --stats.
timeout "$max_time" qemu-system-arm -M mps2-an505 -cpu cortex-m33 -nographic -serial mon:stdio \
    -serial "unix:$work/link.sock" -serial "unix:$work/lines.sock" "${serial_charger[@]}" \
    -semihosting-config enable=on,target=native -no-reboot -kernel "$image" -append "$args" </dev/null |
    while IFS= read -r line || [ -n "$line" ]; do
        printf '%s\n' "$line"
        case "$line" in *"Startup complete"*) [ -e "$work/startup" ] || echo "$EPOCHREALTIME" >"$work/startup" ;; esac
    done
status=${PIPESTATUS[0]}
end=$EPOCHREALTIME
# The model ends when QEMU closes the link (it is stopped if it does not).
for _ in $(seq 100); do
    kill -0 "$peer_pid" 2>/dev/null || break
    sleep 0.02
done
kill "$peer_pid" 2>/dev/null
wait "$peer_pid" 2>/dev/null
grep -v 'resets into the bootloader' "$work/peer.err" >&2

screens_failed=0
# The recorded display traffic becomes both panels' pictures (a run that drew nothing shows black).
if [ -n "$screens" ]; then
    : >>"$work/frames"
    if ! "$frames_tool" "$work/frames" "$screens" >/dev/null; then
        echo "qemu_run: --screens: the pictures could not be made" >&2
        screens_failed=1
    fi
fi

kind="" text=""
if [ -f "$work/outcome" ]; then
    kind=$(head -n 1 "$work/outcome")
    text=$(tail -n +2 "$work/outcome" | paste -sd ' ')
fi

if [ "$stats" = 1 ]; then
    seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
    boot="none"
    [ -f "$work/startup" ] && boot="$(seconds "$start" "$(cat "$work/startup")") s"
    echo "qemu_run: stats: wall $(seconds "$start" "$end") s, to \"Startup complete\" $boot" >&2
    if [ -f "$work/stats" ]; then
        while read -r what a b name; do
            case "$what" in
                heap) echo "qemu_run: stats: heap peak $a of $b bytes" >&2 ;;
                static) echo "qemu_run: stats: static RAM $a bytes (data and bss), main stack $b bytes" >&2 ;;
                task) echo "qemu_run: stats: stack $name $a of $b bytes" >&2 ;;
                ended) echo "qemu_run: stats: stack $name $a of $b bytes (ended)" >&2 ;;
            esac
        done <"$work/stats"
    fi
fi

case "$status:$kind" in
    124:*)
        echo "orvanta-sim: time limit of $(awk -v t="$max_time" 'BEGIN { printf "%.3f", t }') s reached" >&2
        exit 1 ;;
    0:succeeded)
        echo "orvanta-sim: update succeeded" >&2
        exit "$screens_failed" ;;
    0:*)
        echo "orvanta-sim: reset requested" >&2
        exit "$screens_failed" ;;
    1:failed)
        echo "orvanta-sim: update failed: $text" >&2
        exit 1 ;;
    2:crash)
        echo "orvanta-sim: crash: $text" >&2
        exit 2 ;;
    *)
        echo "qemu_run: qemu-system-arm ended with status $status" >&2
        echo "orvanta-sim: stopped" >&2
        exit 1 ;;
esac
