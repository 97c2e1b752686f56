#!/usr/bin/env bash
# kill_x_session_test.sh ORVISTAN_PREVIEW ORVISTAN_CLI PROGRAM ICON32 ICON16
#
# Write File with both sizes on a large program in the real window, the program killed at a
# random moment of the job, again and again: the result path then holds the old file or the
# complete result, never a result with one new image of the two, and nothing else is left in the
# folder. The complete result is the command line's (one replace by design); the moments spread
# over the whole job, measured first by a write left to finish.
set -uo pipefail
preview=$1
cli=$2
program=$3
icon32=$4
icon16=$5
wm=none
rounds=${ORVISTAN_KILL_ROUNDS:-8}
. "$(dirname "$0")/../../support/xsession.sh"
need python3
start_x

work=$tmp/work
mkdir "$work"
cp "$program" "$work/big.exe"
truncate -s 1G "$work/big.exe"
cp "$icon32" "$work/new32.ico"
cp "$icon16" "$work/new16.ico"
# The old result: another program at the same path, a copy of the original.
cp --sparse=always "$work/big.exe" "$tmp/old.exe"
"$cli" write "$work/big.exe" "$tmp/complete.exe" --icon32 "$work/new32.ico" \
    --icon16 "$work/new16.ico" --last-operation C++ >/dev/null || fail "the command line could not write"
# Where the folder takes no unnamed temporary file, the new file has a hidden name from the start,
# and a kill during the copy leaves a part of it under that name until the next replace.
if python3 -c 'import os, sys; os.close(os.open(sys.argv[1], os.O_TMPFILE | os.O_WRONLY, 0o600))' \
    "$work" 2>/dev/null; then
    unnamed=yes
else
    unnamed=no
fi
head_bytes=$((1 << 20)) # the images and every header lie in the first MiB

now_ms() { echo $(($(date +%s%N) / 1000000)); }
same_head() { cmp -s -n "$head_bytes" "$1" "$2"; }

# run_write [KILL_AFTER_MS]: a fresh old result, then Write File; without a time it waits for the
# result to land and prints how long that took.
run_write() {
    cp --sparse=always "$tmp/old.exe" "$work/result.exe"
    : >"$tmp/out"
    start_window "$tmp/out" "$preview" --language C++ "$work/big.exe" "$work/new32.ico" \
        "$work/new16.ico" "$work/result.exe"
    read -r wx wy <<<"$(button_at "$tmp/out" "Write File")"
    local start
    start=$(now_ms)
    xdotool mousemove "$wx" "$wy" click 1
    if [ $# -eq 0 ]; then
        landed() { same_head "$work/result.exe" "$tmp/complete.exe"; }
        until_ok 120 landed || fail "the first write never landed"
        echo $(($(now_ms) - start))
        sleep 0.5
    else
        sleep "$(awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 1000 }')"
    fi
    kill -9 "$app" 2>/dev/null
    wait "$app" 2>/dev/null
}

# The second of two measured writes, with the program in the page cache as in the rounds.
run_write >/dev/null
took=$(run_write)
same_head "$tmp/complete.exe" "$tmp/old.exe" && fail "the write changed nothing"
# One new image and one old would be a third state: count what is found.
old=0 complete=0
for ((round = 1; round <= rounds; round++)); do
    at=$((RANDOM % (took + 200)))
    run_write "$at"
    [ "$(stat -c %s "$work/result.exe")" = "$(stat -c %s "$tmp/old.exe")" ] ||
        fail "round $round, killed after $at ms: the result has another length"
    if same_head "$work/result.exe" "$tmp/old.exe"; then
        old=$((old + 1))
    elif same_head "$work/result.exe" "$tmp/complete.exe"; then
        complete=$((complete + 1))
    else
        fail "round $round, killed after $at ms: the result is neither the old file nor the complete one"
    fi
    left=$(ls -A "$work" | grep -vxE 'big\.exe|new32\.ico|new16\.ico|result\.exe|\.orvistan-.{10}')
    [ -z "$left" ] || fail "round $round, killed after $at ms: left in the folder: $left"
    # A kill between giving the finished file its hidden name and renaming it over the result
    # leaves that name, holding the whole result; the next replace in the folder removes it, so
    # there is never more than one, and, where temporary files have no name, never a part of one.
    hidden=("$work"/.orvistan-??????????)
    if [ -e "${hidden[0]}" ]; then
        [ "${#hidden[@]}" -eq 1 ] ||
            fail "round $round, killed after $at ms: ${#hidden[@]} hidden files are left"
        [ "$unnamed" = no ] || cmp -s "${hidden[0]}" "$tmp/complete.exe" ||
            fail "round $round, killed after $at ms: a hidden file that is not the whole result is left"
    fi
done
echo "killed $rounds times during a write that lands after $took ms: $old old results, $complete complete ones, none half-written"
