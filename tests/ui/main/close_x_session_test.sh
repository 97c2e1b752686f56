#!/usr/bin/env bash
# close_x_session_test.sh ORVISTAN_PREVIEW XPROBE PROGRAM ICON32 ICON16 none|openbox
#
# Closing the real window while Write File works on a large program, as its title bar's close
# button does: the window stays and asks. Answered No, the job finishes and writes, and the
# window is still there afterwards, so nothing lands unseen; closed again, the program ends.
# Answered Yes, the job stops and the program ends, leaving no result and no temporary file.
set -uo pipefail
preview=$1
xprobe=$2
program=$3
icon32=$4
icon16=$5
wm=$6
. "$(dirname "$0")/../../support/xsession.sh"
need import
start_x

question() { visible "^Orvistan!$" | head -n 1; }
asked() { [ -n "$(question)" ]; }
answer() { # KEY: presses it in the open question
    local box
    box=$(question)
    [ -n "$box" ] || fail "no question asked whether to stop the job"
    if [ "$wm" = openbox ]; then xdotool windowactivate --sync "$box"; else xdotool windowfocus --sync "$box"; fi
    xdotool key "$1"
}
running() { kill -0 "$app" 2>/dev/null; }
ended() { ! running; }

# A real program with a hole after it: Delphi searches it from its end for the last 32x32 image,
# then copies it whole, which takes a few seconds for 2 GiB and many more for 8.
for round in wait stop; do
    size=2G
    [ "$round" = stop ] && size=8G
    rm -f "$tmp/big.exe" "$tmp/result.exe"
    cp "$program" "$tmp/big.exe"
    truncate -s "$size" "$tmp/big.exe"
    start_window "$tmp/out" "$preview" --language Delphi --only32 "$tmp/big.exe" "$icon32" \
        "$icon16" "$tmp/result.exe"
    read -r wx wy <<<"$(button_at "$tmp/out" "Write File")"
    xdotool mousemove "$wx" "$wy" click 1
    sleep 0.1
    "$xprobe" close "$main" || fail "cannot ask the window to close"
    until_ok 5 asked || fail "$round: closing during the job asked nothing"
    import -window root "$tmp/question-$round.png"
    shown "^Orvistan! - " || fail "$round: the window went while its job still worked"
    if [ "$round" = wait ]; then
        answer n # No: let it finish
        until_ok 120 test -e "$tmp/result.exe" || fail "wait: the job wrote no result"
        sleep 1
        running || fail "wait: the program ended although it was told to finish the job"
        shown "^Orvistan! - " || fail "wait: the window went once the job had written"
        "$xprobe" close "$main"
        until_ok 10 ended || fail "wait: the window did not close once the job had ended"
    else
        answer y # Yes: stop it
        until_ok 20 ended || fail "stop: the program did not end after the job was stopped"
        [ ! -e "$tmp/result.exe" ] || fail "stop: a stopped job wrote its result"
        leftover=$(find "$tmp" -maxdepth 1 -name '.orvistan-*')
        [ -z "$leftover" ] || fail "stop: a temporary file was left: $leftover"
    fi
done
echo "PASS ($wm): closing during a job asks, and the job either finishes in sight or leaves no file"
