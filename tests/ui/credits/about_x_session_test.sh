#!/usr/bin/env bash
# about_x_session_test.sh ORVISTAN none|openbox [SCREENSHOT.png]
#
# The About entry of the About button's menu, chosen in the real program on a real X server, the
# way a user does it: click the button's arrow, then take "About" with Down + Return, and a second
# time with the mouse. Each time the About window must appear, stay up and scroll, and go once the
# main window is clicked. The focus comes back to the main window as the menu closes, which is
# exactly what an offscreen platform does not show, so this runs on Xvfb, once without a window
# manager and once under openbox. With a third argument it also saves a picture of the open About
# panel there.
set -uo pipefail
orvistan=$1
wm=$2
screenshot=${3:-}

. "$(dirname "$0")/../../support/xsession.sh"
need import  # ImageMagick: finds the button's arrow on the toolbar and compares pictures
need convert
need compare
start_x

"$orvistan" >"$tmp/out" 2>"$tmp/err" &
pids+=($!)

popup() { # the program's visible window that is neither the main window nor an About window
    local id
    for id in $(xdotool search --onlyvisible --classname '^orvistan$' 2>/dev/null); do
        [ "$id" != "$main" ] && ! xwininfo -id "$id" | grep -q '"About\.\.\."' && echo "$id"
    done | head -n 1
}
popup_shown() {
    [ -n "$(popup)" ]
}
viewable() {
    xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"
}

until_ok 15 shown "^Orvistan! - " ||
    fail "the main window did not appear"
main=$(visible "^Orvistan! - " | head -n 1)
sleep 0.5 # let it finish painting and take the focus it is given
read -r mx my mw mh <<<"$(geometry "$main")"

# The About button is the last one on the toolbar, and its arrow the darkest thing at the right
# end of the toolbar's strip: find it in a picture of the window rather than from the style's
# metrics, so the test follows the toolbar as buttons come and go.
find_arrow() {
    import -window "$main" "$tmp/main.png" 2>/dev/null || return 1
    read -r ax ay <<<"$(convert "$tmp/main.png" -crop "${mw}x22+0+0" +repage -depth 8 txt:- |
        awk -F'[,:() ]+' '/^[0-9]/ { if ($3 + $4 + $5 < 400) { n++; x[n] = $1; y[n] = $2; if ($1 > right) right = $1 } }
            END { for (i = 1; i <= n; i++) if (x[i] > right - 8) { sx += x[i]; sy += y[i]; k++ }
                  if (k) printf "%d %d\n", sx / k, sy / k }')"
    [ -n "${ax:-}" ]
}
until_ok 5 find_arrow || fail "cannot find the About button's arrow on the toolbar"

open_menu() {
    xdotool mousemove $((mx + ax)) $((my + ay)) click 1
    until_ok 5 popup_shown || fail "clicking the About button's arrow opened no menu"
    menu=$(popup)
    sleep 0.2
}

choose_about() { # keys|mouse
    open_menu
    if [ "$1" = keys ]; then
        xdotool key Down Return
    else
        read -r px py _ _ <<<"$(geometry "$menu")"
        # the first entry, "About", in the menu's top row
        xdotool mousemove $((px + 25)) $((py + 10)) click 1
    fi
}

check_about_shows_and_closes() { # how it was chosen
    local how=$1 about
    until_ok 3 shown '^About\.\.\.$' ||
        fail "About chosen with $how: no About window appeared"
    about=$(visible '^About\.\.\.$' | head -n 1)
    sleep 1
    viewable "$about" || fail "About chosen with $how: the About window was withdrawn again"
    read -r bx by bw bh <<<"$(geometry "$about")"
    [ "$bw" = 201 ] && [ "$bh" = 66 ] || fail "About window is ${bw}x${bh}, not 201x66"

    # Still scrolling: two pictures a little apart differ.
    import -window "$about" "$tmp/about1.png" || fail "cannot take a picture of the About window"
    sleep 0.3
    import -window "$about" "$tmp/about2.png"
    if compare -metric AE "$tmp/about1.png" "$tmp/about2.png" null: 2>/dev/null; then
        fail "About chosen with $how: the credits do not scroll"
    fi
    if [ -n "$screenshot" ] && [ ! -e "$screenshot" ]; then
        import -window root -crop "$((bw + 40))x$((bh + 60))+$((bx - 20))+$((by - 40))" +repage "$screenshot"
    fi
    viewable "$about" || fail "About chosen with $how: the About window closed by itself"

    # The user clicks the main window, well away from the About window.
    xdotool mousemove $((mx + 4)) $((my + mh - 4)) click 1
    gone() { ! viewable "$about"; }
    until_ok 3 gone ||
        fail "About chosen with $how: clicking the main window left the About window open"
    viewable "$main" || fail "the main window went away with the About window"
}

choose_about keys
check_about_shows_and_closes "Down + Return"
choose_about mouse
check_about_shows_and_closes "the mouse"

# Escape closes either credits window, with or without a window manager to give it a frame.
more_info_name='Click on the images to go to the sites'
escape_closes() { # NAME-PATTERN what
    local id
    until_ok 3 shown "$1" || fail "$2: no window appeared"
    id=$(visible "$1" | head -n 1)
    sleep 0.3
    xdotool key Escape
    gone() { ! viewable "$id"; }
    until_ok 3 gone || fail "$2: Escape left the window open"
    viewable "$main" || fail "$2: the main window went away with it"
}
choose_about keys
escape_closes '^About\.\.\.$' "About"
open_menu
xdotool key Down Down Return
escape_closes "$more_info_name" "More Info"
echo "About shown, scrolling and closed by a click on the main window and by Escape, More Info closed by Escape ($wm window manager)"
