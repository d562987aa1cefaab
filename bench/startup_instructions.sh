#!/usr/bin/env bash
# Start-up work that does not depend on the machine's load: the instructions the program executes
# (all its threads, counted by valgrind's callgrind) from its start until the demo scenario begins,
# that is until just before its first story line. Each run starts in a fresh root folder (first
# start: no preferences yet) on a private session bus when none is running, is ended once counted,
# and prints its count; the script prints the median. With --profile it also prints the functions
# that take the most of the first run's count (inclusive), to see where the start-up goes.
#   bench/startup_instructions.sh [--profile] [runs] [program]   (default: 3 runs of build/release/velmora-presentation)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    exec dbus-run-session -- "$0" "$@"
fi
PROFILE=0
if [ "${1:-}" = --profile ]; then PROFILE=1; shift; fi
RUNS="${1:-3}"
PROGRAM="${2:-build/release/velmora-presentation}"
[ -x "$PROGRAM" ] || { echo "startup_instructions: no program at $PROGRAM (scripts/setup release)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "startup_instructions: valgrind is needed" >&2; exit 2; }

WORK="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$WORK"' EXIT
counts=()
for ((run = 1; run <= RUNS; run++)); do
    mkdir "$WORK/root$run"
    # callgrind writes its counts so far when the scenario is about to begin (the first dump).
    # No gdbserver: its pipes in the temporary folder would outlive the killed run.
    env VELMORA_ROOT="$WORK/root$run" VELMORA_SCENARIO=resources/scenarios/demo.json VELMORA_VIRTUAL_TIME=1 \
        VELMORA_DISPLAY=offscreen valgrind --tool=callgrind --vgdb=no --dump-before='Scenario::start()' \
        --callgrind-out-file="$WORK/run$run.%p" "$PROGRAM" >"$WORK/out$run.txt" 2>"$WORK/err$run.txt" &
    pid=$!
    dump=""
    for ((wait = 0; wait < 1200; wait++)); do
        dump="$(ls "$WORK"/run"$run".*.1 2>/dev/null | head -n 1 || true)"
        [ -n "$dump" ] && grep -q '^totals:' "$dump" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.25
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    if [ -z "$dump" ] || ! grep -q '^totals:' "$dump"; then
        echo "startup_instructions: run $run never reached the scenario's start:" >&2
        cat "$WORK/err$run.txt" >&2
        exit 1
    fi
    count="$(awk '/^totals:/ {print $2; exit}' "$dump")"
    counts+=("$count")
    echo "run $run: $count instructions to the scenario's start"
    if [ "$PROFILE" = 1 ] && [ "$run" = 1 ]; then
        callgrind_annotate --inclusive=yes "$dump" | sed -n '20,60p'
    fi
done
median="$(printf '%s\n' "${counts[@]}" | sort -n | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')"
echo "median of $RUNS: $median instructions"
