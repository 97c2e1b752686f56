#!/usr/bin/env bash
# busy_x_session_test.sh ORVISTAN_PREVIEW XPROBE PROGRAM ICON32 ICON16 none|openbox
#
# Write File on a large program in the real window on a real X server: while the job works, the
# window answers within 200 ms every time a round trip that its event loop must answer (a blocked
# window thread answers late or not at all), the cursor over it is the busy one, and a click on
# Help made meanwhile opens nothing, then or afterwards. Once the job has ended the cursor is the
# arrow again and a click on Help opens the help box, so the clicks do reach the window. A window
# put over the main one and taken away during the job leaves no hole: the uncovered part is drawn
# again as it was.
#
# The round trips, every 50 ms (see xprobe.cpp): without a window manager the probe is the window
# manager and sends _NET_WM_PING; the answer to it goes only to the client holding
# SubstructureRedirect, so under openbox the probe instead hovers an Xdnd drag over the window,
# whose XdndStatus answers come back to the probe from the same event loop. Without a window
# manager both run.
set -uo pipefail
preview=$1
xprobe=$2
program=$3
icon32=$4
icon16=$5
wm=$6
. "$(dirname "$0")/../../support/xsession.sh"
need xlogo
need import
need compare
start_x
declare -A started ended

# A large program made here: a real one with a 2 GiB hole after it, searched from its end for
# the last 32x32 image (Delphi) and copied whole, which takes a few seconds.
cp "$program" "$tmp/big.exe"
truncate -s 2G "$tmp/big.exe"
start_window "$tmp/out" "$preview" --language Delphi "$tmp/big.exe" "$icon32" "$icon16" "$tmp/result.exe"
read -r wx wy <<<"$(button_at "$tmp/out" "Write File")"
read -r hx hy <<<"$(button_at "$tmp/out" "Help")"
rest_x=$((mx + mw / 2)) rest_y=$((my + mh - 8)) # the bottom frame's edge: the arrow cursor
xdotool mousemove "$rest_x" "$rest_y"
sleep 0.3
idle=$("$xprobe" cursor) || fail "cannot read the cursor"
# Below the toolbar, which greys while the job works, and below the first field, which takes the
# focus when the window is activated again with its buttons off; above the status line, which
# tells how far the job has come.
body="$((mw - 20))x$((mh - 130))+10+95"
import -window "$main" -crop "$body" +repage "$tmp/before.png" || fail "cannot take a picture of the window"

probes=(drag)
[ "$wm" = none ] && probes+=(ping)
probers=()
for probe in "${probes[@]}"; do
    if [ "$probe" = ping ]; then
        "$xprobe" ping "$main" 60 >"$tmp/$probe" &
    else
        "$xprobe" drag "$main" "$rest_x" "$rest_y" 60 >"$tmp/$probe" &
    fi
    probers+=($!)
    pids+=($!)
done
sleep 0.5
xdotool mousemove "$wx" "$wy" click 1 mousemove "$rest_x" "$rest_y"

busy_cursor() { [ "$("$xprobe" cursor)" != "$idle" ]; }
until_ok 5 busy_cursor || fail "no busy cursor appeared after Write File"
for probe in "${probes[@]}"; do started[$probe]=$(wc -l <"$tmp/$probe"); done
xdotool mousemove "$hx" "$hy" click 1 mousemove "$rest_x" "$rest_y"
busy_cursor || fail "the job ended before Help could be clicked during it"
xlogo -geometry "$((mw / 2))x$((mh / 2))+$((mx + mw / 4))+$((my + mh / 3))" &
cover=$!
pids+=($cover)
sleep 0.4
kill "$cover"
wait "$cover" 2>/dev/null
sleep 0.3
import -window "$main" -crop "$body" +repage "$tmp/during.png"
busy_cursor || fail "the job ended before the window could be uncovered during it"
holes=$(compare -metric AE "$tmp/before.png" "$tmp/during.png" null: 2>&1)
[ "${holes%% *}" -lt 200 ] 2>/dev/null ||
    fail "after being uncovered during the job the window differs in $holes pixels"
idle_cursor() { ! busy_cursor; }
until_ok 120 idle_cursor || fail "the busy cursor did not go"
for probe in "${probes[@]}"; do ended[$probe]=$(wc -l <"$tmp/$probe"); done
sleep 1
for prober in "${probers[@]}"; do
    kill "$prober" 2>/dev/null
    wait "$prober" 2>/dev/null
done

[ -f "$tmp/result.exe" ] || fail "Write File wrote no result"
summary=""
for probe in "${probes[@]}"; do
    during=$((ended[$probe] - started[$probe]))
    grep -q lost "$tmp/$probe" &&
        fail "$probe: $(grep -c lost "$tmp/$probe") of $(wc -l <"$tmp/$probe") round trips unanswered"
    [ "$during" -ge 5 ] || fail "only $during $probe round trips fell into the job"
    worst=$(sort -n "$tmp/$probe" | tail -n 1)
    awk -v w="$worst" 'BEGIN { exit !(w < 200) }' || fail "a $probe round trip took $worst ms"
    summary+="$probe: $(wc -l <"$tmp/$probe") round trips, $during during the job, slowest $worst ms; "
done
shown "^Orvistan! Help$" && fail "the click on Help during the job opened the help box"

xdotool mousemove "$hx" "$hy" click 1
until_ok 5 shown "^Orvistan! Help$" || fail "Help opens nothing even after the job"
echo "${summary}busy cursor shown; uncovered during the job it differed in $holes pixels; Help clicked during the job opened nothing ($wm)"
