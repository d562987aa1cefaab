#!/usr/bin/env bash
# A first press on large X screens beside one busy loop per core, and press storms on a 1080p one.
# For each screen size (an Xvfb of it that the script starts) and for a remote seen for the first
# time and one known from an earlier run (a short run on the same root folder goes first):
#  1. The whole program on real time, two remotes: the Lumenor holds its pointer button 1.5 s from
#     200 ms after the timeline's start (the highlight), while the Corvex presses "next" every 40 ms
#     (held 15 ms) from 0 to 6 s. From the record (VELMORA_EVENT_LOG): each "next" key's lateness at
#     the HID tap against its press's place in the 40 ms beat (against the least late key, so the
#     timeline's own start does not count), the largest and the median, the keys later than 100 ms,
#     and when the record says the highlight was shown, after its press.
#  2. bench_effect_first_press on the same server (FirstPress/0/, the press 0 ms after the arrival,
#     held 1.5 s, then let fade): the main loop's longest answer to a question asked every 5 ms up to
#     the first changed pixel (answer_max_ms) and over the press, the hold and the fade-out
#     (hold_answer_max_ms), and the first changed pixel (first_pixel_ms).
# Then, unless --no-storms, bench/effect_press_storm.sh --x11 --load 4 (press storms on a 1920x1080
# Xvfb with four busy loops). Each figure is printed with the one-minute load average it met.
#   bench/large_screen_press.sh [--screens "3840x2160 8192x8192"] [--runs N] [--no-storms] [build folder]
#       (default build/release; N runs of each, default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    exec dbus-run-session -- "$PWD/bench/large_screen_press.sh" "$@"
fi
SCREENS="3840x2160 8192x8192"
RUNS=1
STORMS=1
while [ $# -gt 0 ]; do
    case "$1" in
        --screens) SCREENS="$2"; shift 2 ;;
        --runs) RUNS="$2"; shift 2 ;;
        --no-storms) STORMS=0; shift ;;
        *) break ;;
    esac
done
BUILD="${1:-build/release}"
PROGRAM="$BUILD/velmora-presentation"
BENCH="$BUILD/bench/bench_effect_first_press"
for f in "$PROGRAM" "$BENCH"; do
    [ -x "$f" ] || { echo "large_screen_press: no $f (scripts/setup release)" >&2; exit 2; }
done

WORK="$(mktemp -d)"
. bench/xvfb.sh
LOOPS=()
stop_loops() {
    for pid in "${LOOPS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${LOOPS[@]}"; do wait "$pid" 2>/dev/null || true; done
    LOOPS=()
}
trap 'stop_loops; stop_xvfb; rm -rf "$WORK"' EXIT
load() { cut -d' ' -f1 /proc/loadavg; }

scenario() {  # width height file
    python3 - "$1" "$2" "$3" <<'PY'
import json, sys
width, height, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
steps = [{'at': 200, 'remote': 0, 'action': 'hold', 'button': 'pointer', 'duration': 1500}]
steps += [{'at': 40 * i, 'remote': 1, 'action': 'hold', 'button': 'next', 'duration': 15} for i in range(150)]
steps.sort(key=lambda s: s['at'])
json.dump({'remotes': [{'model': 'Lumenor', 'via': 'receiver', 'battery': 85},
                       {'model': 'Corvex', 'via': 'receiver', 'battery': 60}],
           'screens': [{'width': width, 'height': height}],
           'frontmost': {'bundleIdentifier': 'com.velmora.bench.slides', 'name': 'Slides'},
           'timeline': steps}, open(out, 'w'))
PY
}

# The record's "next" keys at the HID tap against the 40 ms beat, and the highlight's "shown" line.
lateness() {  # record
    python3 - "$1" <<'PY'
import re, sys
downs, shown = [], None
for line in open(sys.argv[1]):
    ms, _, text = line.strip().partition(' ')
    if text.startswith('key ') and text.endswith(' down HID'):
        downs.append(int(ms))
    if shown is None and text.startswith('effect highlight shown'):
        shown = int(ms)
if not downs:
    print('no key at the HID tap'); sys.exit(0)
offsets = [t - 40 * i for i, t in enumerate(downs)]
base = min(offsets)
late = sorted(o - base for o in offsets)
print('keys %d of 150, late max %d ms, median %d ms, over 100 ms %d' %
      (len(downs), late[-1], late[len(late) // 2], sum(l > 100 for l in late)), end='')
print(', highlight shown %s' % ('%d ms after its press' % (shown - (base + 200)) if shown is not None else 'never'))
PY
}

run_program() {  # screen known
    local w=${1%x*} h=${1#*x} known=$2
    scenario "$w" "$h" "$WORK/press.json"
    rm -rf "$WORK/root" && mkdir "$WORK/root"
    if [ "$known" = 1 ]; then
        python3 -c "
import json
s = json.load(open('$WORK/press.json'))
s['timeline'] = [{'at': 1000, 'remote': 1, 'action': 'release', 'button': 'next'}]
json.dump(s, open('$WORK/first.json', 'w'))"
        env "${DISPLAY_ENV[@]}" VELMORA_VIRTUAL_TIME=1 VELMORA_ROOT="$WORK/root" VELMORA_SCENARIO="$WORK/first.json" \
            "$PROGRAM" >"$WORK/first.txt" 2>&1 || true
        grep -q "Scenario over" "$WORK/first.txt" ||
            { echo "large_screen_press: the first run failed:" >&2; cat "$WORK/first.txt" >&2; exit 1; }
    fi
    rm -f "$WORK/record"
    env -u VELMORA_VIRTUAL_TIME "${DISPLAY_ENV[@]}" VELMORA_ROOT="$WORK/root" VELMORA_SCENARIO="$WORK/press.json" \
        VELMORA_EVENT_LOG="$WORK/record" "$PROGRAM" >"$WORK/out.txt" 2>&1 || true
    [ -s "$WORK/record" ] || { echo "    no record; the story:"; sed 's/^/      /' "$WORK/out.txt"; return; }
    echo "    program: $(lateness "$WORK/record") (load $(load))"
}

run_bench() {  # known
    local env=(VELMORA_BENCH_DISPLAY="${DISPLAY_ENV[2]#DISPLAY=}" VELMORA_BENCH_HOLD_MS=1500)
    [ "$1" = 1 ] && env+=(VELMORA_BENCH_KNOWN_REMOTE=1)
    local line
    line=$(env "${env[@]}" "$BENCH" --benchmark_filter='FirstPress/0/' 2>/dev/null | grep "^BM_" || true)
    echo "    bench: $(python3 -c '
import re, sys
scale = {"": 1, "k": 1e3, "M": 1e6}
values = dict((k, float(v) * scale[u]) for k, v, u in re.findall(r"(\w+)=([0-9.]+)([kM]?)", sys.argv[1]))
print(", ".join("%s %.0f" % (k, values[k]) for k in
                ("answer_max_ms", "hold_answer_max_ms", "first_pixel_ms", "peak_MB") if k in values) or "no result")
' "$line") (load $(load))"
}

NPROC=$(nproc)
echo "machine: $NPROC cores, load $(load) before the busy loops"
for screen in $SCREENS; do
    start_xvfb "$screen" "$WORK"
    for ((i = 0; i < NPROC; i++)); do
        (while :; do :; done) &
        LOOPS+=($!)
    done
    sleep 2
    for known in 0 1; do
        echo "$screen, $([ "$known" = 1 ] && echo 'a known remote' || echo 'a remote seen for the first time'), $NPROC busy loops:"
        for ((run = 0; run < RUNS; run++)); do
            run_program "$screen" "$known"
            run_bench "$known"
        done
    done
    stop_loops
    stop_xvfb
    XVFB=""
    DISPLAY_ENV=(VELMORA_DISPLAY=offscreen)
    rm -f "$WORK/display"
done

if [ "$STORMS" = 1 ]; then
    echo "press storms, 1920x1080 Xvfb, four busy loops (bench/effect_press_storm.sh --x11 --load 4):"
    bench/effect_press_storm.sh --x11 --load 4 "$BUILD" | sed 's/^/  /'
fi
