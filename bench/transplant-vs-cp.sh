#!/usr/bin/env bash
# One 32x32 transplant on a 256 MiB program through orvistan-cli, measured side by side with
# copying the same file and syncing the copy (what any safe rewrite of the file costs), plus the
# transplant's peak memory against the program's size.
#   bench/transplant-vs-cp.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
cli=$build/cli/orvistan-cli
[ -x "$cli" ] || { echo "build orvistan-cli first (script/build)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/orvistan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
size=$((256 * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/program.exe"
sig='\x28\x00\x00\x00\x20\x00\x00\x00\x40\x00\x00\x00\x01\x00\x04\x00\x00\x00\x00\x00'
printf "$sig" | dd of="$work/program.exe" bs=1 seek=$((size - 65536)) conv=notrunc status=none
{
    printf '\x00\x00\x01\x00\x01\x00'
    printf '\x20\x20\x10\x00\x01\x00\x04\x00\xe8\x02\x00\x00\x16\x00\x00\x00'
    printf "$sig"
    head -c 724 /dev/zero | tr '\0' '\167'
} >"$work/new.ico"

now() { date +%s%N; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

: >"$work/t-cli"
: >"$work/t-cp"
for _ in $(seq "$rounds"); do
    rm -f "$work/copy.exe" "$work/result.exe"
    t0=$(now); cp "$work/program.exe" "$work/copy.exe"; sync "$work/copy.exe"; t1=$(now)
    echo $((t1 - t0)) >>"$work/t-cp"
    t0=$(now)
    "$cli" write "$work/program.exe" "$work/result.exe" --icon32 "$work/new.ico" --last-operation C++
    t1=$(now)
    echo $((t1 - t0)) >>"$work/t-cli"
done

peak_kib=$(/usr/bin/time -f %M "$cli" write "$work/program.exe" "$work/result.exe" \
    --icon32 "$work/new.ico" --last-operation C++ 2>&1 >/dev/null | tail -n 1)
cmp -s <(head -c $((size - 65536)) "$work/program.exe") <(head -c $((size - 65536)) "$work/result.exe") ||
    { echo "result differs before the block" >&2; exit 1; }

cli_ms=$(median <"$work/t-cli" | awk '{printf "%.1f", $1 / 1e6}')
cp_ms=$(median <"$work/t-cp" | awk '{printf "%.1f", $1 / 1e6}')
awk -v a="$cli_ms" -v b="$cp_ms" -v peak="$peak_kib" -v size="$size" -v n="$rounds" 'BEGIN {
    mib = size / 1048576; peak_mib = peak / 1024; limit = 1.1 * mib + 16
    printf "program: %d MiB, %d rounds, medians\n", mib, n
    printf "orvistan-cli write: %8.1f ms\n", a
    printf "cp + sync:          %8.1f ms\n", b
    printf "time ratio (write / cp+sync): %.2f  (target <= 1.30)\n", a / b
    printf "peak memory: %.1f MiB = %.3f x program size  (target <= %.1f MiB)\n", peak_mib, peak_mib / mib, limit
}'
