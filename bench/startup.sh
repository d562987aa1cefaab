#!/usr/bin/env bash
# Start-up time: from starting the program on the demo scenario to its first story line (the
# application is up and the scenario has begun), over several runs, each in a fresh root folder
# (first start: no preferences yet) on a private session bus when none is running. Each run also
# gives the time until the program's termination-signal handlers are in place (SIGTERM among the
# caught signals of /proc/<pid>/status; a signal before then ends it as it ends any program). Prints
# each run and the medians; a run whose program prints no story line fails the script.
#   bench/startup.sh [runs] [program]   (default: 5 runs of build/release/velmora-presentation)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-5}"
PROGRAM="${2:-build/release/velmora-presentation}"
[ -x "$PROGRAM" ] || { echo "startup: no program at $PROGRAM (scripts/setup release)" >&2; exit 2; }
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    exec dbus-run-session -- "$0" "$@"
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# Whether the process catches SIGTERM (signal 15, bit 14 of the mask), read with builtins only, so
# that polling forks nothing.
catchesTerm() {
    local key value
    while read -r key value; do
        if [ "$key" = "SigCgt:" ]; then
            (((16#$value >> 14) & 1)) && return 0
            return 1
        fi
    done <"/proc/$1/status" 2>/dev/null
    return 1
}
times=()
handlerTimes=()
for ((run = 1; run <= RUNS; run++)); do
    mkdir "$WORK/root$run"
    mkfifo "$WORK/out$run"
    start="$(date +%s%N)"
    env VELMORA_ROOT="$WORK/root$run" VELMORA_SCENARIO=resources/scenarios/demo.json VELMORA_VIRTUAL_TIME=1 \
        VELMORA_DISPLAY=offscreen "$PROGRAM" >"$WORK/out$run" 2>"$WORK/err$run.txt" &
    pid=$!
    exec 3<"$WORK/out$run"
    until catchesTerm "$pid"; do kill -0 "$pid" 2>/dev/null || break; done
    handlers="${EPOCHREALTIME/./}"
    first=""
    IFS= read -r first <&3 || true
    end="$(date +%s%N)"
    kill -TERM "$pid" 2>/dev/null || true
    cat <&3 >/dev/null || true
    exec 3<&-
    wait "$pid" || true
    [ -n "$first" ] || { echo "startup: run $run printed no story line:" >&2; cat "$WORK/err$run.txt" >&2; exit 1; }
    ms=$(( (end - start) / 1000000 ))
    handlerMs=$(( handlers / 1000 - start / 1000000 ))
    times+=("$ms")
    handlerTimes+=("$handlerMs")
    echo "run $run: ${ms} ms to \"$first\", signal handlers after ${handlerMs} ms"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
echo "median of $RUNS: $(median "${times[@]}") ms to the first story line, $(median "${handlerTimes[@]}") ms to the signal handlers"
