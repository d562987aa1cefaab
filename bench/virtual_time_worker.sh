#!/usr/bin/env bash
# The demo scenario on virtual time, alone and beside a worker thread of the same process that works
# for stretches (99 ms of computing, then a 1 ms nap, again and again) and sleeps briefly between
# them. The worker comes from a small library preloaded into the program (made here with `cc`), so
# the program itself is unchanged. Prints the real time of each run, its status, whether its story
# (the lines without their times) is the one the run alone told, and the one-minute load average.
#   bench/virtual_time_worker.sh [--runs N] [--busy MS] [--sleep MS] [program]
#       (default: 3 runs of each, 4500 ms busy, 100 ms asleep, build/release/velmora-presentation)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=3
BUSY=4500
SLEEP=100
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) RUNS="$2"; shift 2 ;;
        --busy) BUSY="$2"; shift 2 ;;
        --sleep) SLEEP="$2"; shift 2 ;;
        *) break ;;
    esac
done
PROGRAM="$(realpath "${1:-build/release/velmora-presentation}")"
work="$(mktemp -d -t velmora-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cat >"$work/worker.c" <<'EOF'
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
static void pause_for(double s) {
    struct timespec t = {(time_t)s, (long)((s - (time_t)s) * 1e9)};
    nanosleep(&t, 0);
}
static void* work(void* unused) {
    (void)unused;
    const double busy = atof(getenv("WORKER_BUSY_MS")) / 1000, sleep = atof(getenv("WORKER_SLEEP_MS")) / 1000;
    volatile unsigned long n = 0;
    for (;;) {
        for (const double end = now() + busy; now() < end;) {
            for (const double nap = now() + 0.099; now() < nap;) ++n;
            pause_for(0.001);
        }
        pause_for(sleep);
    }
    return 0;
}
__attribute__((constructor)) static void start(void) {
    if (!getenv("WORKER_BUSY_MS")) return;
    pthread_t t;
    if (pthread_create(&t, 0, work, 0) == 0) pthread_detach(t);
}
EOF
cc -O2 -shared -fPIC -o "$work/libworker.so" "$work/worker.c" -lpthread

# One run on a root of its own and a private bus; the story without its times goes to $work/story.
run() {
    local root status start end
    root="$(mktemp -d "$work/root-XXXXXX")"
    start=$(date +%s.%N)
    status=0
    VELMORA_ROOT="$root" VELMORA_SCENARIO="$PWD/resources/scenarios/demo.json" VELMORA_VIRTUAL_TIME=1 \
        dbus-run-session -- env "$@" "$PROGRAM" >"$work/out" 2>&1 || status=$?
    end=$(date +%s.%N)
    grep -v '^dbus-daemon\|kept virtual time waiting' "$work/out" | sed 's/^[0-9-]* [0-9:.]* //' >"$work/story"
    printf '%.2f s, status %d' "$(echo "$end - $start" | bc)" "$status"
}
for i in $(seq "$RUNS"); do
    echo "alone: $(run) (load $(cut -d' ' -f1 /proc/loadavg))"
    cp "$work/story" "$work/story-alone"
    echo "beside the worker ($BUSY ms busy, $SLEEP ms asleep): $(run LD_PRELOAD="$work/libworker.so" \
        WORKER_BUSY_MS="$BUSY" WORKER_SLEEP_MS="$SLEEP"), story $(cmp -s "$work/story" "$work/story-alone" &&
        echo the same || echo DIFFERENT) (load $(cut -d' ' -f1 /proc/loadavg))"
done
