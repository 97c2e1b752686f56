#!/usr/bin/env bash
# no_display_test.sh ORVISTAN: started where there is no display at all, the window program must say
# so on standard error and exit non-zero by itself, not abort inside Qt with a core dump.
set -uo pipefail
case $1 in
*/*) orvistan=$(realpath -- "$1") ;;
*) orvistan=$1 ;;
esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# An empty runtime folder, so a Wayland client finds no compositor socket there either.
mkdir -m 700 "$tmp/runtime"
ulimit -c 0
cd "$tmp" || exit 1
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE XDG_RUNTIME_DIR="$tmp/runtime" \
    timeout 30 "$orvistan" >"$tmp/out" 2>"$tmp/err"
rc=$?
echo "exit status $rc; standard error:"
cat "$tmp/err"
if [ "$rc" -eq 124 ]; then
    echo "FAIL: orvistan was still running after 30 s without a display" >&2
    exit 1
fi
if [ "$rc" -eq 126 ] || [ "$rc" -eq 127 ]; then
    echo "FAIL: could not run $orvistan" >&2
    exit 1
fi
if [ "$rc" -ge 128 ]; then
    echo "FAIL: orvistan was killed by signal $((rc - 128)) instead of exiting" >&2
    exit 1
fi
[ "$rc" -ne 0 ] || { echo "FAIL: orvistan exits 0 without a display" >&2; exit 1; }
grep -qi "display" "$tmp/err" || { echo "FAIL: standard error does not mention the missing display" >&2; exit 1; }
if grep -q "no Qt platform plugin could be initialized" "$tmp/err"; then
    echo "FAIL: the message is Qt's own abort text" >&2
    exit 1
fi
