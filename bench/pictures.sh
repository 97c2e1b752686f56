#!/usr/bin/env bash
# Time and peak memory of `orvistan-cli repaint --dry-run` on each crafted picture (and a few
# ordinary ones, and the desktop's own drawings of wine and gvim when installed), for one or more
# builds of the command line, so a change can be quoted against the one before it.
#   bench/pictures.sh [BUILD_DIR] [OTHER_CLI...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
make=$build/bench/orvistan_make_pictures
[ -x "$make" ] || { echo "build orvistan_make_pictures first (script/build)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
clis=("$build/cli/orvistan-cli" "$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/orvistan-pictures.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$make" "$work"
pictures=("$work"/svgz-1gib.svgz "$work"/svg-40-pngs-5000.svg "$work"/svg-20000-texts.svg "$work"/svg-nested-uses.svg "$work"/svg-marker-5000-points.svg
    "$work"/jpeg-20000-scans.jpg "$work"/png-2000-ztxt.png "$work"/png-5000x5000.png
    "$work"/ok-png-256.png "$work"/ok-png-2048x1536.png "$work"/ok-jpeg-2048x1536.jpg "$work"/ok-jpeg-10-scans.jpg)
for icon in /usr/share/icons/hicolor/scalable/apps/wine.svg /usr/share/icons/hicolor/scalable/apps/gvim.svg; do
    [ -r "$icon" ] && pictures+=("$icon")
done

for cli in "${clis[@]}"; do
    echo "== $cli"
    printf '%-24s %6s %8s %9s  %s\n' picture exit wall-s peak-MiB "standard error (first line, lines)"
    for picture in "${pictures[@]}"; do
        # Two minutes at most: the crafted pictures once took longer.
        set +e
        timeout 120 /usr/bin/time -v -o "$work/time" "$cli" repaint --dry-run \
            "$work/program.exe" "$work/result.exe" "$picture" >/dev/null 2>"$work/err"
        status=$?
        set -e
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0;
            for (i = 1; i <= n; i++) s = s * 60 + t[i]; printf "%.2f", s}' "$work/time")
        peak=$(awk -F': ' '/Maximum resident/ {printf "%.0f", $2 / 1024}' "$work/time")
        [ "$status" = 124 ] && wall=">120"
        printf '%-24s %6s %8s %9s  %s (%s)\n' "$(basename "$picture")" "$status" "${wall:-?}" \
            "${peak:-?}" "$(head -c 110 "$work/err" | head -n 1)" "$(wc -l <"$work/err")"
    done
done
