#!/usr/bin/env bash
# Press storms: the pointer button held 100 ms, 200 times, 1 s, 0.5 s, 0.3 s and 0.1 s apart.
#  1. The whole program on virtual time, off-screen, one Lumenor: its peak resident memory
#     (/usr/bin/time) and how many presses the story tells as "the highlight is shown".
#  2. bench_effect_press_storm for each spacing (one process each): press to first frame, the main
#     loop's longest silence, drawables made, peak memory; with --x11 on an Xvfb of 1920x1080 that the
#     script starts, and with --load N beside N processes spinning on the processor and one writing
#     and syncing a file (each fsync waits for the disk) for the whole run.
#   bench/effect_press_storm.sh [--x11] [--load N] [build folder]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    exec dbus-run-session -- "$PWD/bench/effect_press_storm.sh" "$@"
fi
X11=0
LOAD=0
while [ $# -gt 0 ]; do
    case "$1" in
        --x11) X11=1; shift ;;
        --load) LOAD="$2"; shift 2 ;;
        *) break ;;
    esac
done
BUILD="${1:-build/release}"
PROGRAM="$BUILD/velmora-presentation"
BENCH="$BUILD/bench/bench_effect_press_storm"
for f in "$PROGRAM" "$BENCH"; do
    [ -x "$f" ] || { echo "press storm: no $f (scripts/setup release)" >&2; exit 2; }
done

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

for ((i = 0; i < LOAD; i++)); do
    (while :; do :; done) &
    PIDS+=($!)
done
if [ "$LOAD" -gt 0 ]; then
    (while :; do dd if=/dev/zero of="$WORK/disk" bs=1M count=64 conv=fsync status=none; done) &
    PIDS+=($!)
fi

echo "load: $LOAD spinners$([ "$LOAD" -gt 0 ] && echo ' and a syncing writer'), machine $(cut -d' ' -f1-3 /proc/loadavg)"
echo "whole program, virtual time, 200 holds of 100 ms:"
for gap in 1000 500 300 100; do
    python3 -c "
import json
json.dump({'remotes': [{'model': 'Lumenor'}],
           'timeline': [{'at': 1000 + i * $gap, 'remote': 0, 'action': 'hold', 'button': 'pointer',
                         'duration': 100} for i in range(200)]}, open('$WORK/storm.json', 'w'))"
    rm -rf "$WORK/root" && mkdir "$WORK/root"
    VELMORA_ROOT="$WORK/root" VELMORA_SCENARIO="$WORK/storm.json" VELMORA_VIRTUAL_TIME=1 VELMORA_DISPLAY=offscreen \
        /usr/bin/time -v "$PROGRAM" >"$WORK/out" 2>"$WORK/err" || true
    peak=$(awk '/Maximum resident/ {print int($NF / 1024)}' "$WORK/err")
    shown=$(grep -c "the highlight is shown" "$WORK/out" || true)
    echo "  $gap ms apart: peak ${peak} MB, highlight shown $shown of 200"
done

echo "bench_effect_press_storm (real time, 30 presses):"
if [ "$X11" = 1 ]; then
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
    PIDS+=($!)
    for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
    export VELMORA_BENCH_DISPLAY=":$(head -1 "$WORK/display")"
    echo "  on the X server $VELMORA_BENCH_DISPLAY"
fi
for gap in 1000 500 300 100; do
    "$BENCH" --benchmark_filter="PressStorm/$gap/" 2>/dev/null | grep "^BM_" | sed 's/^/  /'
done
