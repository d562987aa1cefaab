#!/usr/bin/env bash
# A moving highlight's cost in the whole program: off-screen, real time, one Lumenor behind its
# receiver holds its pointer button for 3.1 s and moves 375 times 8 ms apart (each move a few points
# to the right, then back) while the highlight follows. Prints the process's CPU time (user + system,
# every thread, from /usr/bin/time) and its peak memory, one line per run.
# Given several programs, runs them in turn, so that programs built from two commits are measured
# side by side under the same load. A program finds its bundle beside it (resources/ of its build
# folder): to keep one while building another, copy it under another name in its build folder.
# Where the highlight was shown is printed with each run: the frames' cost depends on how much of its
# circle is on the screen (programs before the simulated pointer started mid-screen started it at the
# corner).
# With --x11 the program shows the effect on an Xvfb of the screen's size that the script starts
# (the server's own CPU is not counted).
#   bench/highlight_motion_cpu.sh [--runs N] [--screen WxH] [--x11] [program...]
#       (default: build/release/velmora-presentation, 3 runs, 1920x1080)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    exec dbus-run-session -- "$PWD/bench/highlight_motion_cpu.sh" "$@"
fi
RUNS=3
SCREEN=1920x1080
X11=0
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) RUNS="$2"; shift 2 ;;
        --screen) SCREEN="$2"; shift 2 ;;
        --x11) X11=1; shift ;;
        *) break ;;
    esac
done
PROGRAMS=("$@")
[ ${#PROGRAMS[@]} -gt 0 ] || PROGRAMS=(build/release/velmora-presentation)
for p in "${PROGRAMS[@]}"; do
    [ -x "$p" ] || { echo "highlight motion: no program at $p (scripts/setup release)" >&2; exit 2; }
done

WORK="$(mktemp -d)"
. bench/xvfb.sh
trap 'stop_xvfb; rm -rf "$WORK"' EXIT
[ "$X11" = 1 ] && start_xvfb "$SCREEN" "$WORK"
python3 - "$WORK/motion.json" "${SCREEN%x*}" "${SCREEN#*x}" <<'PY'
import json, sys
path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
start = 1000
steps = [{'at': start, 'remote': 0, 'action': 'hold', 'button': 'pointer', 'duration': 3100}]
# 375 moves 8 ms apart from the hold on: 4 points right each, turning every 50 moves.
for i in range(375):
    steps.append({'at': start + 5 + 8 * i, 'remote': 0, 'action': 'move',
                  'dx': 4 if (i // 50) % 2 == 0 else -4, 'dy': 0})
steps.append({'at': start + 4000, 'remote': 0, 'action': 'hold', 'button': 'next', 'duration': 150})
json.dump({'remotes': [{'model': 'Lumenor', 'via': 'receiver', 'battery': 85}],
           'screens': [{'width': width, 'height': height}],
           'frontmost': {'bundleIdentifier': 'com.velmora.bench.slides', 'name': 'Slides'},
           'timeline': steps}, open(path, 'w'))
PY

echo "screen $SCREEN$([ "$X11" = 1 ] && echo " on Xvfb"), $RUNS runs each, machine load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((run = 1; run <= RUNS; run++)); do
    for p in "${PROGRAMS[@]}"; do
        rm -rf "$WORK/root" && mkdir "$WORK/root"
        env -u VELMORA_VIRTUAL_TIME "${DISPLAY_ENV[@]}" VELMORA_ROOT="$WORK/root" VELMORA_SCENARIO="$WORK/motion.json" \
            /usr/bin/time -f '%U %S %M' -o "$WORK/time" "$p" >"$WORK/out" 2>&1 || true
        read -r user sys peak <"$WORK/time"
        grep -q "Scenario over" "$WORK/out" || { echo "highlight motion: $p did not end its scenario:" >&2; cat "$WORK/out" >&2; exit 1; }
        grep -q "is shown" "$WORK/out" || { echo "highlight motion: $p showed no effect:" >&2; cat "$WORK/out" >&2; exit 1; }
        at="$(grep -o 'is shown at ([0-9, -]*)' "$WORK/out" | head -1 | sed 's/is shown //')"
        printf '%s: cpu %.2f s (user %.2f, system %.2f), peak %d MB, shown %s\n' "$p" "$(echo "$user + $sys" | bc -l)" \
            "$user" "$sys" $((peak / 1024)) "$at"
    done
done
