# Sourced by the bench scripts: `start_xvfb WxH FOLDER` starts an Xvfb of that screen size, its
# process id in XVFB, and sets DISPLAY_ENV to the env arguments that show a program's windows there.
# Without it DISPLAY_ENV keeps them off-screen; `stop_xvfb` ends the server the script started.
XVFB=""
DISPLAY_ENV=(VELMORA_DISPLAY=offscreen)
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$2/display" >/dev/null 2>&1 &
    XVFB=$!
    for _ in $(seq 100); do [ -s "$2/display" ] && break; sleep 0.1; done
    [ -s "$2/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    DISPLAY_ENV=(-u VELMORA_DISPLAY DISPLAY=":$(head -1 "$2/display")")
}
stop_xvfb() {
    if [ -n "$XVFB" ]; then kill "$XVFB" 2>/dev/null && wait "$XVFB" 2>/dev/null; fi
    return 0
}
