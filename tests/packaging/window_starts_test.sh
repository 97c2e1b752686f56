#!/usr/bin/env bash
# window_starts_test.sh ORVISTAN: the window program, as shipped, comes up and stays up without a
# word on standard error. Qt only warns when a built-in picture is missing from the binary, so a
# resource library that did not make it into the executable shows up here.
set -uo pipefail
orvistan=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/runtime"
env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp/runtime" timeout 3 "$orvistan" >"$tmp/out" 2>"$tmp/err"
rc=$?
if [ "$rc" -ne 124 ]; then
    cat "$tmp/err" >&2
    echo "FAIL: orvistan ended by itself within 3 s (exit status $rc)" >&2
    exit 1
fi
if [ -s "$tmp/err" ]; then
    cat "$tmp/err" >&2
    echo "FAIL: orvistan wrote to standard error while starting" >&2
    exit 1
fi
echo "orvistan ran for 3 s offscreen and said nothing on standard error"
