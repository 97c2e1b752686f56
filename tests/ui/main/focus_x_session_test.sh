#!/usr/bin/env bash
# focus_x_session_test.sh ORVISTAN_PREVIEW PROGRAM ICON32 ICON16 WM
#
# After a message box closes, the keyboard is the main window's again, with or without a window
# manager: F1 opens the help box, Return closes it, and Ctrl+P must then open the preview.
set -uo pipefail
preview=$1
program=$2
icon32=$3
icon16=$4
wm=$5
. "$(dirname "$0")/../../support/xsession.sh"
start_x

start_window "$tmp/out" "$preview" "$program" "$icon32" "$icon16"
if [ "$wm" = openbox ]; then xdotool windowactivate --sync "$main"; else xdotool windowfocus --sync "$main"; fi

focused() { xdotool getwindowfocus getwindowname 2>/dev/null; }
xdotool key F1
until_ok 5 sh -c "xdotool getwindowfocus getwindowname 2>/dev/null | grep -q Help" ||
    fail "F1 opened no help box"
xdotool key Return
until_ok 5 sh -c "xdotool getwindowfocus getwindowname 2>/dev/null | grep -q '^Orvistan! - '" ||
    fail "after the help box closed the focus is on \"$(focused)\", not the main window"
xdotool key ctrl+p
until_ok 5 sh -c "xdotool search --onlyvisible --name '^Preview' | grep -q ." ||
    fail "Ctrl+P after the help box opened no preview"
echo "PASS ($wm): the keyboard came back to the main window after a message box"
