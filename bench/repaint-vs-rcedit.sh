#!/bin/sh
# Repaint against rcedit (a resource editor run under wine) on real programs, as ratios.
#
#   bench/repaint-vs-rcedit.sh RCEDIT.exe ICON.ico PICTURE|- PROGRAM...
#
# For each program: rcedit --set-icon ICON.ico on a copy, 9 runs after one that warms wine (the
# wineserver kept running), and orvistan_bench_repaint's repaint of the desktop group from
# PICTURE, or the benchmark's own detailed picture for "-" (median of 9 repetitions, picture
# read once, on two cores); the medians in ms and repaint / rcedit. The aim is a ratio of 0.5 or
# less. On a machine others load, run it twice: both sides' times swing. Needs wine; uses a wine
# prefix of its own in a temporary folder unless WINEPREFIX is set.
set -eu
[ $# -ge 4 ] || { echo "usage: $0 RCEDIT.exe ICON.ico PICTURE PROGRAM..." >&2; exit 2; }
rcedit=$1 icon=$2 picture=$3
shift 3
here=$(cd "$(dirname "$0")/.." && pwd)
bench=${ORVISTAN_BUILD_DIR:-$here/build}/bench/orvistan_bench_repaint
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$work/prefix}"
wineserver -p 120 || true # already running

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The benchmark's median wall time of a program's repaint, in microseconds.
repaint_median() {
    if [ "$picture" = - ]; then
        set -- "$1"
    else
        set -- "$1" "$picture"
    fi
    QT_QPA_PLATFORM=offscreen taskset -c 0,1 "$bench" "$@" \
        --benchmark_filter='desktopGroupOfARealProgramPictureRead$' --benchmark_repetitions=9 \
        --benchmark_report_aggregates_only=true 2>/dev/null |
        awk '/_median/ { f = $3 == "ms" ? 1000 : $3 == "s" ? 1000000 : $3 == "ns" ? 0.001 : 1
                         print int($2 * f) }'
}

printf '%-22s %10s %10s %7s\n' program rcedit_ms repaint_ms ratio
for program in "$@"; do
    cp "$program" "$work/target.exe"
    wine "$rcedit" "$work/target.exe" --set-icon "$icon" >/dev/null 2>&1
    rc=$(for i in 1 2 3 4 5 6 7 8 9; do
        cp "$program" "$work/target.exe"
        start=$(now)
        wine "$rcedit" "$work/target.exe" --set-icon "$icon" >/dev/null 2>&1
        echo $(( ($(now) - start) / 1000 ))
    done | median)
    ours=$(repaint_median "$program")
    awk -v p="$(basename "$program")" -v r="$rc" -v o="$ours" \
        'BEGIN { printf "%-22s %10.1f %10.1f %7.2f\n", p, r / 1000, o / 1000, o / r }'
done
