#!/usr/bin/env bash
# Preferences of nearly the read limit: the demo scenario on virtual time, first with an empty
# preferences domain, then with a valid flat dictionary of about 16 MB as the application's
# preferences file (binary, 88,000 texts of 160 bytes, just below the 16 MiB read limit), then with
# about the costliest file within the reader's bounds ("worst": 497,012 values and 25.1 MB of text
# once expanded, from a 2.1 MB file whose objects are shared). Each run is in a fresh root folder on a
# private session bus when none is running; prints per run the time to the first story line and to
# the end of the scenario and the program's peak memory, then the medians of each setup.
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
# The binary form written out directly, offsets 4 bytes wide.
# large: a dictionary of `count` keys "key000000" ... each with a text of `length` bytes; references
# 4 bytes wide.
# worst: "text", an array referring 8 times to one UTF-16 text of 1,025,000 units of U+4E00 (3.1 MB
# as UTF-8, so 24.6 MB expanded), and "many", an array referring 35,500 times to one dictionary of
# 13 one-letter keys, each `true`: 497,012 values in all and 25,061,517 bytes of text and keys,
# against bounds of 500,000 and 25,165,824. Dictionary entries cost the most memory per value. It
# leaves room for the settings the run adds: a file at the bounds exactly reads, but the run's own
# settings would then take it beyond them, and its saves would be refused.
python3 - "$WORK" <<'EOF'
import struct, sys

def write(path, objects, ref_width):
    out = bytearray(b"bplist00")
    offsets = []
    for o in objects:
        offsets.append(len(out))
        out += o
    table = len(out)
    for off in offsets:
        out += struct.pack(">I", off)
    out += b"\0" * 6 + bytes([4, ref_width]) + struct.pack(">QQQ", len(objects), 0, table)
    open(path, "wb").write(out)

count, length = 88000, 160
refs = b"".join(struct.pack(">I", 1 + i) for i in range(count)) + \
       b"".join(struct.pack(">I", 1 + count + i) for i in range(count))
objects = [b"\xDF\x12" + struct.pack(">I", count) + refs]
objects += [b"\x59" + b"key%06d" % i for i in range(count)]
objects += [b"\x5F\x10" + bytes([length]) + (b"value %06d " % i).ljust(length, b"x") for i in range(count)]
write(sys.argv[1] + "/large.plist", objects, 4)

units, dicts, letters = 1025000, 35500, b"abcdefghijklm"
def text(t):
    return bytes([0x50 | len(t)]) + t
objects = [
    b"\xD3\x01\x02\x03\x04\x05\x06",                            # 0: the top dictionary
    text(b"ShowTimer"), text(b"text"), text(b"many"), b"\x09",    # 1-3: its keys, 4: true
    b"\xA8" + b"\x07" * 8,                                        # 5: the text 8 times
    b"\xAF\x12" + struct.pack(">I", dicts) + b"\x08" * dicts,     # 6: the dictionary many times
    b"\x6F\x12" + struct.pack(">I", units) + b"\x4E\x00" * units, # 7: the text
    bytes([0xD0 | len(letters)]) + bytes(range(9, 9 + len(letters))) + b"\x04" * len(letters),
]
objects += [text(bytes([c])) for c in letters]                   # 9-21: the letters
write(sys.argv[1] + "/worst.plist", objects, 1)
EOF
echo "preferences files: large $(stat -c %s "$WORK/large.plist") bytes, worst $(stat -c %s "$WORK/worst.plist") bytes"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
for setup in empty large worst; do
    firsts=()
    totals=()
    peaks=()
    for ((run = 1; run <= RUNS; run++)); do
        root="$WORK/$setup$run"
        mkdir -p "$root/Users/user/Library/Preferences"
        [ "$setup" = empty ] || cp "$WORK/$setup.plist" "$root/Users/user/Library/Preferences/com.velmora.presenter.plist"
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
        # The preferences must have been read and kept, not refused, put aside or left unsaved.
        if grep -q "preferences file" "$WORK/err.txt"; then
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
