# Sourced by the X-session tests: a private Xvfb display, optionally with openbox, and helpers.
# The caller sets `wm` (none|openbox) and calls start_x; everything started is stopped on exit.

need() {
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "SKIP: $1 is not installed"
        exit 77
    fi
}

tmp=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "FAIL ($wm): $*" >&2
    if [ -s "$tmp/err" ]; then
        echo "--- the program's standard error:" >&2
        cat "$tmp/err" >&2
    fi
    exit 1
}

# until_ok SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds or the time is up.
until_ok() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

start_x() {
    need Xvfb
    need xdotool
    need xwininfo
    need xprop
    [ "$wm" = none ] || need openbox
    # Xvfb picks a free display itself and names it on the descriptor, so tests run side by side.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.err" &
    pids+=($!)
    until_ok 10 test -s "$tmp/display" || fail "Xvfb did not start: $(cat "$tmp/xvfb.err")"
    export DISPLAY=:$(head -n 1 "$tmp/display")
    if [ "$wm" = openbox ]; then
        openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
        pids+=($!)
        wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; }
        until_ok 10 wm_running || fail "openbox did not take the display"
    fi
    mkdir -m 700 "$tmp/runtime"
    export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp/runtime"
}

visible() { # NAME-PATTERN: ids of the visible windows whose name matches
    xdotool search --onlyvisible --name "$1" 2>/dev/null
}
shown() { [ -n "$(visible "$1")" ]; }

geometry() { # WINDOW: "x y width height" of its contents on the screen
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}

# start_window OUTFILE ARGS...: the main window with its files chosen (orvistan-preview), once it
# says it is ready; sets `app` (its pid), `main` (its window) and mx my mw mh.
start_window() {
    local out=$1
    shift
    "$@" >"$out" 2>"$tmp/err" &
    app=$!
    pids+=($app)
    until_ok 20 grep -q '^ready$' "$out" || fail "the window did not get ready"
    until_ok 10 shown "^Orvistan! - " || fail "the main window did not appear"
    main=$(visible "^Orvistan! - " | head -n 1)
    read -r mx my mw mh <<<"$(geometry "$main")"
}

# button_at OUTFILE KEY: the screen position of a toolbar button, as the window printed it.
button_at() {
    local x y
    read -r x y <<<"$(sed -n "s/^button $2: //p" "$1")"
    [ -n "$x" ] || fail "the window printed no position for $2"
    echo "$((mx + x)) $((my + y))"
}
