#!/usr/bin/env bash
# Start-up of the command line and what its drawing process costs: the median wall time of
# `orvistan-cli --version`, `scan`, and `repaint` of a program with a detailed drawing, for one or
# more builds of the command line (the first is the one measured, the others are compared to it).
#   bench/startup.sh [BUILD_DIR] [ROUNDS] [OTHER_CLI...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-21}
shift 2 || shift $#
clis=("$build/cli/orvistan-cli" "$@")
program=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe
drawing=/usr/share/icons/hicolor/scalable/apps/gvim.svg
[ -r "$program" ] || { echo "needs wine's notepad.exe ($program)" >&2; exit 1; }
[ -r "$drawing" ] || drawing=assets/orvistan.svg
work=$(mktemp -d "${TMPDIR:-/tmp}/orvistan-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
convert -size 64x64 xc:'#3070c0' "$work/picture.png" 2>/dev/null ||
    cp assets/app-256.png "$work/picture.png"

# The median of ROUNDS runs of a command, in milliseconds.
median_ms() {
    local times=()
    for ((i = 0; i < rounds; i++)); do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s%N)
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR] = $1} END {printf "%.2f", t[int((NR + 1) / 2)] / 1000}'
}

printf '%-40s' "command"
for cli in "${clis[@]}"; do printf ' %14s' "$(basename "$(dirname "$(dirname "$cli")")")"; done
[ ${#clis[@]} -gt 1 ] && printf ' %8s' ratio
echo
row() {
    local name=$1
    shift
    printf '%-40s' "$name"
    local first=
    for cli in "${clis[@]}"; do
        local ms
        ms=$(median_ms "$cli" "$@")
        printf ' %11s ms' "$ms"
        if [ -z "$first" ]; then first=$ms; else last=$ms; fi
    done
    [ ${#clis[@]} -gt 1 ] && awk -v a="$first" -v b="$last" 'BEGIN {printf " %8.2f", a / b}'
    echo
}
row "--version" --version
row "scan notepad.exe" scan "$program"
row "repaint notepad.exe, a 64x64 PNG" repaint "$program" "$work/out.exe" "$work/picture.png"
row "repaint notepad.exe, $(basename "$drawing")" repaint "$program" "$work/out.exe" "$drawing"
