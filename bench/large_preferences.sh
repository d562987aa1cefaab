#!/usr/bin/env bash
# Preferences at the reader's bounds: the demo scenario on virtual time with each file that
# bench/worst_property_lists.py writes as the application's preferences file, beside an empty
# preferences domain (a clean start): nearly 16 MiB of flat binary ("large"), shared objects
# expanding to the bounds ("worst"), character references, integers, texts and keys chosen to
# collide in an unkeyed hash, the deepest nesting and the widest dictionary, in binary and XML. Files
# the reader refuses (a text of "&#" without ";", a dictionary of 510,000 keys) must be kept aside
# with one line; the others must be taken and saved. Each run is in a fresh root folder on a private session bus when none is running;
# prints per run the time to the first story line and to the end of the scenario and the program's
# peak memory, then the medians of each setup.
#   bench/large_preferences.sh [runs] [program] [setup...]
#   (default: 3 runs of build/release/velmora-presentation, every setup)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-3}"
PROGRAM="${2:-build/release/velmora-presentation}"
shift $(($# < 2 ? $# : 2))
[ -x "$PROGRAM" ] || { echo "large_preferences: no program at $PROGRAM (scripts/setup release)" >&2; exit 2; }
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    exec dbus-run-session -- "$0" "$RUNS" "$PROGRAM" "$@"
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
python3 bench/worst_property_lists.py "$WORK/files"
SETUPS=("$@")
if [ ${#SETUPS[@]} -eq 0 ]; then
    SETUPS=(empty)
    for file in "$WORK"/files/*.plist; do SETUPS+=("$(basename "$file" .plist)"); done
fi
# Refused (malformed, or past a bound): kept aside at the first read.
REFUSED=" unended-references.xml too-many-values.xml many-switches.xml unknown-elements.xml "

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
for setup in "${SETUPS[@]}"; do
    firsts=()
    totals=()
    peaks=()
    for ((run = 1; run <= RUNS; run++)); do
        root="$WORK/$setup$run"
        mkdir -p "$root/Users/user/Library/Preferences"
        [ "$setup" = empty ] || cp "$WORK/files/$setup.plist" "$root/Users/user/Library/Preferences/com.velmora.presenter.plist"
        mkfifo "$WORK/out"
        start="$(date +%s%N)"
        # The program's peak resident memory (kB) is written to $WORK/peak when it ends.
        env VELMORA_ROOT="$root" VELMORA_SCENARIO=resources/scenarios/demo.json VELMORA_VIRTUAL_TIME=1 \
            VELMORA_DISPLAY=offscreen python3 -c 'import resource, subprocess, sys
status = subprocess.call(sys.argv[2:])
open(sys.argv[1], "w").write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.exit(status)' "$WORK/peak" "$PROGRAM" >"$WORK/out" 2>"$WORK/err.txt" &
        pid=$!
        exec 3<"$WORK/out"
        first=""
        IFS= read -r first <&3 || true
        firstAt="$(date +%s%N)"
        cat <&3 >/dev/null || true
        exec 3<&-
        wait "$pid" || true
        end="$(date +%s%N)"
        rm -f "$WORK/out"
        [ -n "$first" ] || { echo "large_preferences: run $run printed no story line:" >&2; cat "$WORK/err.txt" >&2; exit 1; }
        # The preferences must have been read and kept, not refused, put aside or left unsaved; or,
        # for a file the reader refuses, kept aside with one line.
        lines="$(grep -c "preferences file" "$WORK/err.txt" || true)"
        if [[ "$REFUSED" == *" $setup "* ]]; then
            if [ "$lines" != 1 ] || ! grep -q "kept as" "$WORK/err.txt"; then
                echo "large_preferences: run $run did not keep the refused preferences aside with one line:" >&2
                grep "preferences file" "$WORK/err.txt" >&2 || true
                exit 1
            fi
            [ "$run" = 1 ] && grep "preferences file" "$WORK/err.txt" | sed 's/^.*preferences file/  preferences file/'
        elif [ "$lines" != 0 ]; then
            echo "large_preferences: run $run did not take the preferences:" >&2
            grep "preferences file" "$WORK/err.txt" >&2
            exit 1
        fi
        firsts+=($(((firstAt - start) / 1000000)))
        totals+=($(((end - start) / 1000000)))
        peaks+=($(($(cat "$WORK/peak") / 1024)))
        echo "$setup, run $run: first story line after ${firsts[-1]} ms, scenario over after ${totals[-1]} ms," \
            "peak ${peaks[-1]} MiB"
    done
    echo "$setup: median first story line $(median "${firsts[@]}") ms, scenario $(median "${totals[@]}") ms," \
        "peak $(median "${peaks[@]}") MiB"
done
