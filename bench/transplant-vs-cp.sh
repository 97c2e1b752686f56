#!/usr/bin/env bash
# A 32x32 write (open, find the first or last image header in slices, land one 744-byte block in
# one replace) timed against copying the same program and syncing the copy, with peak memory,
# for programs of several sizes: on the machine's own filesystem and, when run as root where
# loop mounts are allowed, on an XFS filesystem with reflinks made in a 4 GiB image file.
#   bench/transplant-vs-cp.sh [BUILD_DIR] [ROUNDS]
#   SIZES="1 64 256 1024" (MiB) and WORK=folder on the machine's filesystem may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
sizes=${SIZES:-1 64 256 1024}
writer=$build/bench/orvistan_bench_storage
cli=$build/cli/orvistan-cli
[ -x "$writer" ] || { echo "build orvistan_bench_storage first (script/build)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${WORK:-/var/tmp}/orvistan-bench.XXXXXX")
mnt=""
cleanup() {
    if [ -n "$mnt" ] && mountpoint -q "$mnt"; then umount "$mnt"; fi
    rm -rf "$work"
}
trap cleanup EXIT

. bench/newicon.sh
write_new_icon "$work/new.ico"

# Random bytes hold no 0x28 0x00 0x00 0x00 0x20 ... run by chance; the one header sits 64 KiB
# from the start, so "last" searches the whole file backward before it finds it.
make_program() { # FILE MIB
    head -c $(($2 * 1048576)) /dev/urandom >"$1"
    printf "$sig" | dd of="$1" bs=1 seek=65536 conv=notrunc status=none
    sync "$1"
}

now() { date +%s%N; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Runs a command ROUNDS times from a clean folder; prints "median_ms max_peak_kib".
measure() { # NAME DIR COMMAND...
    local name=$1 dir=$2
    shift 2
    : >"$work/t"
    : >"$work/m"
    for _ in $(seq "$rounds"); do
        rm -f "$dir/copy.exe" "$dir/result.exe"
        sync -f "$dir"
        t0=$(now)
        /usr/bin/time -o "$work/tm" -f '%e %M' "$@" >/dev/null
        t1=$(now)
        echo $((t1 - t0)) >>"$work/t"
        awk '{print $2}' "$work/tm" >>"$work/m"
    done
    echo "$(median <"$work/t" | awk '{printf "%.1f", $1 / 1e6}') $(sort -n "$work/m" | tail -n 1)"
}

cp_sync() { cp "$1" "$2" && sync "$2"; }
export -f cp_sync

run_on() { # LABEL DIR
    local label=$1 dir=$2
    printf '\n%s (%s)\n' "$label" "$(df -T "$dir" | awk 'NR==2 {print $2}')"
    printf '%6s %10s %10s %7s %10s %7s %10s %10s %12s\n' MiB cp+sync first ratio last ratio \
        peak-first peak-last cli-now
    for mib in $sizes; do
        make_program "$dir/program.exe" "$mib"
        read -r cp_ms _ < <(measure cp "$dir" bash -c 'cp_sync "$0" "$1"' "$dir/program.exe" \
            "$dir/copy.exe")
        read -r first_ms first_kib < <(measure first "$dir" "$writer" "$dir/program.exe" \
            "$dir/result.exe" first)
        cmp -s <(head -c 65536 "$dir/program.exe") <(head -c 65536 "$dir/result.exe") ||
            { echo "result differs before the block" >&2; exit 1; }
        read -r last_ms last_kib < <(measure last "$dir" "$writer" "$dir/program.exe" \
            "$dir/result.exe" last)
        cli_text=-
        if [ -x "$cli" ]; then
            read -r cli_ms cli_kib < <(measure cli "$dir" "$cli" write "$dir/program.exe" \
                "$dir/result.exe" --icon32 "$work/new.ico" --last-operation C++)
            cli_text=$(awk -v t="$cli_ms" -v m="$cli_kib" 'BEGIN {printf "%.1fms/%.0fMiB", t, m / 1024}')
        fi
        awk -v mib="$mib" -v c="$cp_ms" -v f="$first_ms" -v l="$last_ms" -v pf="$first_kib" \
            -v pl="$last_kib" -v cli="$cli_text" 'BEGIN {
            printf "%6d %8.1fms %8.1fms %7.2f %8.1fms %7.2f %7.1fMiB %7.1fMiB %12s\n",
                mib, c, f, f / c, l, l / c, pf / 1024, pl / 1024, cli
        }'
        rm -f "$dir/program.exe" "$dir/copy.exe" "$dir/result.exe"
    done
}

echo "32x32 write through the storage core against cp + sync; medians of $rounds rounds, peak = largest"
echo "targets: machine fs 256 MiB ratio <= 1.05, peak <= 32 MiB;"
echo "         XFS reflink 256 MiB first <= 20 ms, last <= 150 ms, 1024 MiB peak <= 32 MiB"
echo "cli-now: today's orvistan-cli write of the same program, for comparison"
run_on "machine's filesystem, $work" "$work"

if [ "$(id -u)" != 0 ]; then
    echo; echo "XFS with reflinks: skipped, mounting needs root"; exit 0
fi
if ! command -v mkfs.xfs >/dev/null; then
    echo; echo "XFS with reflinks: skipped, mkfs.xfs is missing (xfsprogs)"; exit 0
fi
truncate -s 4G "$work/xfs.img"
mkfs.xfs -q -m reflink=1 "$work/xfs.img"
mkdir "$work/xfs"
if ! mount -o loop "$work/xfs.img" "$work/xfs" 2>/dev/null; then
    echo; echo "XFS with reflinks: skipped, this system does not allow a loop mount"; exit 0
fi
mnt=$work/xfs
run_on "XFS with reflinks, loop-mounted 4 GiB image" "$work/xfs"
