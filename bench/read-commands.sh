#!/usr/bin/env bash
# Peak memory and wall time of the commands that read whole programs (scan, scan --json, verify,
# icons in all forms, write --last-operation auto) on large programs, against reading the same
# file(s) once from the page cache with cat. The programs are the mingw test program with its
# appended data grown to the size asked for (a sparse file, so a 4 GiB program costs no disk),
# and the same program with one 32x32 image replaced by write, for verify.
#   bench/read-commands.sh [BUILD_DIR] [ROUNDS]
#   SIZES="256 4096" (MiB) and WORK=folder may be set; CLI=path runs another build's orvistan-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
sizes=${SIZES:-256 4096}
cli=${CLI:-$build/cli/orvistan-cli}
small=$build/tests/pe/mingw/app64.exe
[ -x "$cli" ] || { echo "build orvistan-cli first (script/build)" >&2; exit 1; }
[ -f "$small" ] || { echo "build the PE tests' mingw program first ($small)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${WORK:-/var/tmp}/orvistan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

. bench/newicon.sh
write_new_icon "$work/new.ico"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Runs a command ROUNDS times (after one warm-up run); prints "median_ms max_peak_kib".
measure() {
    : >"$work/t"
    : >"$work/m"
    "$@" >/dev/null 2>&1 || true
    for _ in $(seq "$rounds"); do
        rm -f "$work/out.ico" "$work/out.png" "$work/auto.exe"
        t0=$(date +%s%N)
        /usr/bin/time -o "$work/tm" -f '%M' "$@" >/dev/null 2>&1 || true
        t1=$(date +%s%N)
        echo $(((t1 - t0) / 1000000)) >>"$work/t"
        tail -n 1 "$work/tm" >>"$work/m"
    done
    echo "$(median <"$work/t") $(sort -n "$work/m" | tail -n 1)"
}

printf '%-6s %-28s %10s %10s %8s\n' MiB command ms peak_KiB vs_cat
for mib in $sizes; do
    program=$work/program-$mib.exe
    result=$work/result-$mib.exe
    cp "$small" "$program"
    truncate -s "${mib}M" "$program"
    "$cli" write "$program" "$result" --icon32 "$work/new.ico" --last-operation ASPack >/dev/null 2>&1

    read -r cat1 _ < <(measure cat "$program")
    read -r cat2 _ < <(measure cat "$program" "$result")
    row() { # NAME BASELINE_MS COMMAND...
        local name=$1 base=$2
        shift 2
        read -r ms kib < <(measure "$@")
        printf '%-6s %-28s %10s %10s %8s\n' "$mib" "$name" "$ms" "$kib" \
            "$(awk -v a="$ms" -v b="$base" 'BEGIN {printf "%.2fx", (b > 0 ? a / b : 0)}')"
    }
    printf '%-6s %-28s %10s %10s %8s\n' "$mib" "cat PROGRAM" "$cat1" - -
    printf '%-6s %-28s %10s %10s %8s\n' "$mib" "cat PROGRAM RESULT" "$cat2" - -
    row "scan" "$cat1" "$cli" scan "$program"
    row "scan --json" "$cat1" "$cli" scan "$program" --json
    row "icons" "$cat1" "$cli" icons "$program"
    row "icons --ico" "$cat1" "$cli" icons "$program" --ico 0 "$work/out.ico"
    row "icons --png" "$cat1" "$cli" icons "$program" --png 0 "$work/out.png"
    row "write --last-operation auto" "$cat1" "$cli" write "$program" "$work/auto.exe" \
        --icon32 "$work/new.ico" --last-operation auto
    row "verify (both files)" "$cat2" "$cli" verify "$program" "$result"
    rm -f "$program" "$result"
done
