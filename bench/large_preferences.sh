#!/usr/bin/env bash
# Preferences of nearly the read limit: the demo scenario on virtual time, first with an empty
# preferences domain, then with a valid flat dictionary of about 16 MB as the application's
# preferences file (binary, 88,000 texts of 160 bytes, just below the 16 MiB read limit). Each run is in a fresh root folder on a
# private session bus when none is running; prints per run the time to the first story line and to
# the end of the scenario, then the medians of each setup.
#   bench/large_preferences.sh [runs] [program]   (default: 3 runs of build/release/velmora-presentation)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-3}"
PROGRAM="${2:-build/release/velmora-presentation}"
[ -x "$PROGRAM" ] || { echo "large_preferences: no program at $PROGRAM (scripts/setup release)" >&2; exit 2; }
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    exec dbus-run-session -- "$0" "$@"
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# The binary form written out directly: a dictionary of `count` keys "key000000" ... each with a
# text of `length` bytes; references and offsets 4 bytes wide.
python3 - "$WORK/large.plist" <<'EOF'
import struct, sys
count, length = 88000, 160
objects = []
refs = b"".join(struct.pack(">I", 1 + i) for i in range(count)) + \
       b"".join(struct.pack(">I", 1 + count + i) for i in range(count))
objects.append(b"\xDF\x12" + struct.pack(">I", count) + refs)
for i in range(count):
    objects.append(b"\x59" + b"key%06d" % i)
for i in range(count):
    objects.append(b"\x5F\x10" + bytes([length]) + (b"value %06d " % i).ljust(length, b"x"))
out = bytearray(b"bplist00")
offsets = []
for o in objects:
    offsets.append(len(out))
    out += o
table = len(out)
for off in offsets:
    out += struct.pack(">I", off)
out += b"\0" * 6 + bytes([4, 4]) + struct.pack(">QQQ", len(objects), 0, table)
open(sys.argv[1], "wb").write(out)
EOF
echo "preferences file: $(stat -c %s "$WORK/large.plist") bytes"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
for setup in empty large; do
    firsts=()
    totals=()
    for ((run = 1; run <= RUNS; run++)); do
        root="$WORK/$setup$run"
        mkdir -p "$root/Users/user/Library/Preferences"
        [ "$setup" = large ] && cp "$WORK/large.plist" "$root/Users/user/Library/Preferences/com.velmora.presenter.plist"
        mkfifo "$WORK/out"
        start="$(date +%s%N)"
        env VELMORA_ROOT="$root" VELMORA_SCENARIO=resources/scenarios/demo.json VELMORA_VIRTUAL_TIME=1 \
            VELMORA_DISPLAY=offscreen "$PROGRAM" >"$WORK/out" 2>"$WORK/err.txt" &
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
        # The preferences must have been read and kept, not refused or put aside.
        if grep -q "preferences file" "$WORK/err.txt"; then
            echo "large_preferences: run $run did not take the preferences:" >&2
            grep "preferences file" "$WORK/err.txt" >&2
            exit 1
        fi
        firsts+=($(((firstAt - start) / 1000000)))
        totals+=($(((end - start) / 1000000)))
        echo "$setup, run $run: first story line after ${firsts[-1]} ms, scenario over after ${totals[-1]} ms"
    done
    echo "$setup: median first story line $(median "${firsts[@]}") ms, scenario $(median "${totals[@]}") ms"
done
