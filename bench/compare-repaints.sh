#!/usr/bin/env bash
# Repaints each program with each picture by two builds of the command line and says whether the
# results are the same bytes; where they differ, the mean error per channel (0-255) of each
# image of the repainted group, read by ImageMagick. REPAINT_ARGS adds options to every repaint
# of both builds, split at spaces (say REPAINT_ARGS="--grow --move-appended-data").
#   [REPAINT_ARGS=...] bench/compare-repaints.sh NEW_CLI OLD_CLI [PROGRAM...]
set -uo pipefail
cd "$(dirname "$0")/.."
new=$1 old=$2
shift 2
programs=("$@")
read -r -a options <<<"${REPAINT_ARGS:-}"
[ ${#programs[@]} -eq 0 ] && programs=(/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvistan-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
make=build/bench/orvistan_make_pictures
pictures=(assets/app-16.png assets/app-32.png assets/app-48.png assets/app-256.png assets/app.ico
    assets/start-icon32.ico assets/arrow-left.bmp assets/orvistan.svg)
if [ -x "$make" ]; then
    "$make" "$work/made" >/dev/null && pictures+=("$work"/made/ok-*)
    programs+=("$work/made/program.exe")
fi
for icon in /usr/share/icons/hicolor/scalable/apps/*.svg*; do pictures+=("$icon"); done
same=0 differ=0
for program in "${programs[@]}"; do
    for picture in "${pictures[@]}"; do
        "$new" repaint "$program" "$work/new.exe" "$picture" "${options[@]}" >/dev/null 2>"$work/new.err"
        a=$?
        "$old" repaint "$program" "$work/old.exe" "$picture" "${options[@]}" >/dev/null 2>"$work/old.err"
        b=$?
        name="$(basename "$program") + $(basename "$picture")"
        if [ $a != 0 ] || [ $b != 0 ]; then
            echo "$name: exit $a (new) / $b (old): $(head -c 120 "$work/new.err")"
            continue
        fi
        if cmp -s "$work/new.exe" "$work/old.exe"; then
            same=$((same + 1))
            continue
        fi
        differ=$((differ + 1))
        "$new" icons "$work/new.exe" --ico 0 "$work/new.ico" >/dev/null
        "$new" icons "$work/old.exe" --ico 0 "$work/old.ico" >/dev/null
        errors=$(for i in $(seq 0 $(($(identify "$work/new.ico" | wc -l) - 1))); do
            compare -metric MAE "$work/new.ico[$i]" "$work/old.ico[$i]" null: 2>&1 |
                sed -n 's/.*(\(.*\)).*/\1/p' | awk '{printf "%.2f ", $1 * 255}'
        done)
        echo "$name: differs; mean error per image: $errors"
    done
done
echo "$same identical, $differ different"
