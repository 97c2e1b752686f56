#!/usr/bin/env bash
# Runs the Linux orvistan-cli and orvistan-cli.exe (under wine) on copies of the same programs,
# each in a folder of its own under the same relative names, and requires the same exit status,
# the same standard output and error byte for byte, and the same files written.
#   same_outputs.sh LINUX_CLI WINDOWS_CLI PROGRAM...
set -uo pipefail
linux=$(realpath "$1") windows=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 16-colour .ico files of one image each, the kind write takes: the directory entry, the
# image's 40-byte header, then palette, pixels and mask in bytes that vary.
icon() { # SIZE BYTES-AFTER-HEADER OUT
    local size=$1 rest=$2 length=$(($2 + 40))
    {
        printf '\x00\x00\x01\x00\x01\x00'
        printf "\\x$(printf %02x "$size")\\x$(printf %02x "$size")\\x10\\x00\\x01\\x00\\x04\\x00"
        printf "\\x$(printf %02x $((length & 255)))\\x$(printf %02x $((length >> 8)))\\x00\\x00\\x16\\x00\\x00\\x00"
        printf "\\x28\\x00\\x00\\x00\\x$(printf %02x "$size")\\x00\\x00\\x00\\x$(printf %02x $((size * 2)))\\x00\\x00\\x00"
        printf '\x01\x00\x04\x00\x00\x00\x00\x00'
        head -c 20 /dev/zero
        seq 1 "$rest" | LC_ALL=C awk '{ printf "%c", ($1 * 37) % 251 + 1 }'
    } >"$3"
}
icon32=$work/new32.ico icon16=$work/new16.ico
icon 32 704 "$icon32"
icon 16 224 "$icon16"
failures=0 passed=0 written=0

# same NAME FILES -- ARGS...: runs ARGS with each CLI in its own copy of the inputs, then
# compares status, output and the FILES the command was to write.
same() {
    local name=$1
    shift
    local outputs=()
    while [ "$1" != -- ]; do
        outputs+=("$1")
        shift
    done
    shift
    local side
    for side in linux windows; do
        rm -rf "$work/$side"
        cp -r "$work/inputs" "$work/$side"
        local cli=$linux
        [ "$side" = windows ] && cli=$windows
        (cd "$work/$side" && "$cli" "$@" >../$side.out 2>../$side.err </dev/null
            echo $? >../$side.status)
    done
    local problem=
    cmp -s "$work/linux.status" "$work/windows.status" ||
        problem+=" status $(cat "$work/linux.status") against $(cat "$work/windows.status");"
    cmp -s "$work/linux.out" "$work/windows.out" || problem+=" standard output differs;"
    cmp -s "$work/linux.err" "$work/windows.err" || problem+=" standard error differs;"
    local file
    for file in "${outputs[@]}"; do
        if [ -e "$work/linux/$file" ] || [ -e "$work/windows/$file" ]; then
            cmp -s "$work/linux/$file" "$work/windows/$file" || problem+=" $file differs;"
            cmp -s "$work/inputs/$file" "$work/linux/$file" || written=$((written + 1))
        fi
    done
    if [ -n "$problem" ]; then
        echo "FAIL $name:$problem"
        diff <(cat "$work/linux.out" "$work/linux.err") \
             <(cat "$work/windows.out" "$work/windows.err") | head -20
        failures=$((failures + 1))
    else
        echo "ok   $name (status $(cat "$work/linux.status"))"
        passed=$((passed + 1))
    fi
}

for program in "$@"; do
    base=$(basename "$program")
    rm -rf "$work/inputs"
    mkdir -p "$work/inputs/out"
    cp "$program" "$work/inputs/$base"
    cp "$icon32" "$work/inputs/new32.ico"
    cp "$icon16" "$work/inputs/new16.ico"
    same "$base scan" -- scan "$base"
    same "$base scan --json" -- scan "$base" --json
    same "$base icons" -- icons "$base"
    same "$base icons --ico" out/group.ico -- icons "$base" --ico 0 out/group.ico
    for label in auto c++ delphi; do
        same "$base write --last-operation $label" out/new.exe -- \
            write "$base" out/new.exe --icon32 new32.ico --icon16 new16.ico \
            --last-operation "$label"
    done
    same "$base write --fix-checksum" out/new.exe -- \
        write "$base" out/new.exe --icon32 new32.ico --last-operation auto --fix-checksum
    same "$base write over itself" "$base" -- \
        write "$base" "$base" --icon32 new32.ico --icon16 new16.ico --last-operation c++
    # verify on the result the Linux CLI wrote, present in both copies from here on.
    (cd "$work/inputs" && "$linux" write "$base" out/new.exe --icon32 new32.ico \
        --icon16 new16.ico --last-operation c++ >/dev/null 2>&1)
    same "$base verify" -- verify "$base" out/new.exe
done

# Refusals: the same words and status for a missing program, a folder, a usage slip.
rm -rf "$work/inputs"
mkdir -p "$work/inputs/folder.exe"
cp "$icon32" "$work/inputs/new32.ico"
same "scan of a missing file" -- scan none.exe
same "scan of a folder" -- scan folder.exe
same "write into a missing folder" -- \
    write new32.ico none/out.exe --icon32 new32.ico --last-operation auto
same "unknown option" -- scan --frobnicate
same "no command" --

# Refusals alone agreeing would prove little: files must have been written and compared.
if [ "$written" -lt 3 ]; then
    echo "FAIL only $written files were written by both; the programs need 16-colour icons"
    failures=$((failures + 1))
fi
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
