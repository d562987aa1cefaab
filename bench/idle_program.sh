#!/usr/bin/env bash
# The program at idle: two remotes behind their receivers, connected, no presses. Measures the CPU
# time the process uses over a window of real time (from /proc/<pid>/stat) and its resident memory
# (VmRSS, VmHWM), then ends it (SIGTERM, which ends its scenario in order). With --smaps it also
# lists the mappings holding the most resident memory. With --effect the Lumenor first holds its
# pointer button for 3.1 s while it moves (raw-motion reports every 8 ms), then a next press takes
# down the effect if it stayed frozen:
# the window then measures the program idle after its first effect (VmHWM includes the effect). With
# --timer a slide show plays with the 15-minute countdown on (its window on the one screen) and next
# presses every half second from 1 s on start it once the presentation check has seen the show (a
# press before that starts nothing; later ones only turn slides): the window then measures the
# program while the countdown runs. The script fails when the story does not show what is measured
# (the effect shown, the countdown running) before the window starts.
# With --screen WxH the one screen has that size (default 1920x1080). With --x11 the program shows its
# windows on an Xvfb of that size that the script starts (else off-screen). With --known the remotes
# are known from an earlier run: a short run on the same root folder goes first, so that the measured
# run readies the effects' drawables at its start, as it does for a remote it remembers.
#   bench/idle_program.sh [--smaps] [--effect] [--timer] [--screen WxH] [--x11] [--known] [program]
#       (default: build/release/velmora-presentation)
# Environment: IDLE_SETTLE (seconds before measuring, default 4, with --effect 8), IDLE_WINDOW
# (seconds, default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
SMAPS=0
EFFECT=0
TIMER=0
X11=0
KNOWN=0
SCREEN=1920x1080
while [ $# -gt 0 ]; do
    case "$1" in
        --smaps) SMAPS=1; shift ;;
        --effect) EFFECT=1; shift ;;
        --timer) TIMER=1; shift ;;
        --screen) SCREEN="$2"; shift 2 ;;
        --x11) X11=1; shift ;;
        --known) KNOWN=1; shift ;;
        *) break ;;
    esac
done
PROGRAM="${1:-build/release/velmora-presentation}"
SETTLE="${IDLE_SETTLE:-$((4 + 4 * EFFECT))}"
WINDOW="${IDLE_WINDOW:-10}"
[ -x "$PROGRAM" ] || { echo "idle_program: no program at $PROGRAM (scripts/setup release)" >&2; exit 2; }

WORK="$(mktemp -d)"
. bench/xvfb.sh
trap 'stop_xvfb; rm -rf "$WORK"' EXIT
[ "$X11" = 1 ] && start_xvfb "$SCREEN" "$WORK"
# The only step (a release of a button nobody holds) comes a minute after the window: the script ends
# the program (SIGTERM, a scenario's end too) once it has read the figures, so that a script slowed by
# the machine's load never finds the program already gone.
END_MS=$(( (SETTLE + WINDOW + 60) * 1000 ))
STEPS=""
if [ "$EFFECT" = 1 ]; then
    # The pointer held from 1 s to 4.1 s, moving back and forth 1000 points every 400 ms.
    STEPS='{"at": 1000, "remote": 0, "action": "hold", "button": "pointer", "duration": 3100},'
    for i in 0 1 2 3 4 5 6; do
        STEPS+="{\"at\": $((1100 + 400 * i)), \"remote\": 0, \"action\": \"move\", \"dx\": $(( i % 2 ? -1000 : 1000 )), \"dy\": 0},"
    done
    STEPS+='{"at": 4600, "remote": 0, "action": "hold", "button": "next", "duration": 150},'
fi
FRONT='{"bundleIdentifier": "com.velmora.bench.slides", "name": "Slides"}'
TIMER_FIELD=""
if [ "$TIMER" = 1 ]; then
    FRONT='{"bundleIdentifier": "com.apple.iWork.Keynote", "name": "Keynote", "slideShow": {"slides": 12, "playing": true}}'
    TIMER_FIELD='"timer": {"minutes": 15, "oneScreen": true},'
    for ((at = 1000; at <= SETTLE * 1000 - 1000; at += 500)); do
        STEPS+="{\"at\": $at, \"remote\": 0, \"action\": \"hold\", \"button\": \"next\", \"duration\": 150},"
    done
fi
cat >"$WORK/idle.json" <<JSON
{
  "remotes": [
    {"model": "Lumenor", "via": "receiver", "battery": 85},
    {"model": "Corvex", "via": "receiver", "battery": 60}
  ],
  "screens": [{"width": ${SCREEN%x*}, "height": ${SCREEN#*x}}],
  $TIMER_FIELD
  "frontmost": $FRONT,
  "timeline": [$STEPS{"at": $END_MS, "remote": 0, "action": "release", "button": "next"}]
}
JSON
mkdir -p "$WORK/root"
if [ "$KNOWN" = 1 ]; then
    # The remotes connect once and are remembered; this run ends at once (virtual time).
    sed 's/"timeline": \[.*/"timeline": [{"at": 2000, "remote": 0, "action": "release", "button": "next"}]/' \
        "$WORK/idle.json" >"$WORK/first.json"
    env "${DISPLAY_ENV[@]}" VELMORA_VIRTUAL_TIME=1 VELMORA_ROOT="$WORK/root" VELMORA_SCENARIO="$WORK/first.json" \
        "$PROGRAM" >"$WORK/first.txt" 2>&1 || true
    grep -q "Scenario over" "$WORK/first.txt" || { echo "idle_program: the first run failed:" >&2; cat "$WORK/first.txt" >&2; exit 1; }
fi
# Real time: idleness is what is measured.
env -u VELMORA_VIRTUAL_TIME "${DISPLAY_ENV[@]}" VELMORA_ROOT="$WORK/root" VELMORA_SCENARIO="$WORK/idle.json" "$PROGRAM" >"$WORK/out.txt" 2>&1 &
PID=$!

ticks() {  # user + system clock ticks of the process
    local stat
    stat="$(cat "/proc/$PID/stat")"
    stat="${stat##*) }"  # fields after the command name, from the state (field 3) on
    read -r -a f <<<"$stat"
    echo $(( f[11] + f[12] ))
}
status() { grep -E "^$1:" "/proc/$PID/status" | awk '{print $2}'; }

# The scenario's times count from its start, which its first story line tells (a slow start-up
# would otherwise eat into the settling time).
for ((i = 0; i < 600; i++)); do
    [ -s "$WORK/out.txt" ] && break
    kill -0 "$PID" 2>/dev/null || break
    sleep 0.1
done
sleep "$SETTLE"
kill -0 "$PID" 2>/dev/null || { echo "idle_program: the program ended early:" >&2; cat "$WORK/out.txt" >&2; exit 1; }
# What the window is to measure must be under way, or its figures would measure something else.
expect() {
    grep -q "$1" "$WORK/out.txt" && return 0
    echo "idle_program: $2 before the measuring window (IDLE_SETTLE=$SETTLE s); the story so far:" >&2
    cat "$WORK/out.txt" >&2
    kill "$PID" 2>/dev/null || true
    exit 1
}
if [ "$TIMER" = 1 ]; then
    expect "Presentation detected" "the presentation check did not see the slide show"
    expect "The timer window counts down" "the countdown did not start"
fi
[ "$EFFECT" = 1 ] && expect "is shown" "no effect was shown"
HZ="$(getconf CLK_TCK)"
T0="$(ticks)"
START="$(date +%s.%N)"
sleep "$WINDOW"
T1="$(ticks)"
END="$(date +%s.%N)"
RSS="$(status VmRSS)"
HWM="$(status VmHWM)"
THREADS="$(status Threads)"
if [ "$SMAPS" = 1 ]; then
    echo "Resident memory by kind (kB):"
    grep -E "^(Rss|Pss_Anon|Pss_File|Anonymous|Shared_Clean|Private_Clean|Private_Dirty)" "/proc/$PID/smaps_rollup" | sed 's/^/  /'
    echo "Largest mappings by Rss (kB):"
    awk '/^[0-9a-f]+-[0-9a-f]+ /{name=$6; if (name=="") name="[anon]"} /^Rss:/{rss[name]+=$2} END{for (n in rss) print rss[n], n}' \
        "/proc/$PID/smaps" | sort -rn | head -12 | sed 's/^/  /'
fi
kill -TERM "$PID" 2>/dev/null || true
wait "$PID" || true

CPU_MS=$(( (T1 - T0) * 1000 / HZ ))
REAL="$(echo "$END - $START" | bc -l)"
printf 'window: %.2f s real\ncpu: %d ms (%.2f %% of one core)\nVmRSS: %d kB\nVmHWM: %d kB\nthreads: %s\n' \
    "$REAL" "$CPU_MS" "$(echo "$CPU_MS / ($REAL * 10)" | bc -l)" "$RSS" "$HWM" "$THREADS"
if [ "$EFFECT" = 1 ]; then
    grep -E "is shown|moved to|stopped" "$WORK/out.txt" | sed 's/^ */effect: /' | head -4
fi
if [ "$TIMER" = 1 ]; then
    grep -E "timer window" "$WORK/out.txt" | sed 's/^/timer: /' | head -2
fi
grep -q "Scenario over" "$WORK/out.txt" || { echo "idle_program: the scenario did not end cleanly:" >&2; cat "$WORK/out.txt" >&2; exit 1; }
