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

# Pictures for repaint: a PNG drawn from the first program's own icon by the Linux CLI, a drawing
# of shapes, and a drawing that costs more than any drawing may (a filter blurring a shape
# many screens wide, nested).
(cd "$work" && "$linux" icons "$1" --png 0 picture.png >/dev/null) || {
    echo "FAIL the Linux CLI cannot save a picture of $1's icon"
    exit 1
}
cat >"$work/drawing.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
  <rect x="4" y="4" width="56" height="56" rx="10" fill="#2a6fdb"/>
  <circle cx="32" cy="32" r="18" fill="#ffd23f" stroke="#1b1b1b" stroke-width="3"/>
  <path d="M20 44 L44 20" stroke="#e83f6f" stroke-width="6" stroke-linecap="round"/>
</svg>
SVG
{
    echo '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256"><defs>'
    echo '<filter id="f0" x="-100" y="-100" width="200" height="200" filterUnits="userSpaceOnUse"><feGaussianBlur stdDeviation="40"/></filter>'
    for i in $(seq 1 40); do
        echo "<filter id=\"f$i\" filterUnits=\"userSpaceOnUse\" x=\"-20000\" y=\"-20000\" width=\"40000\" height=\"40000\"><feGaussianBlur stdDeviation=\"300\"/><feMorphology radius=\"200\"/></filter>"
    done
    echo '</defs>'
    for i in $(seq 1 40); do echo "<g filter=\"url(#f$i)\">"; done
    echo '<rect width="40000" height="40000" fill="red"/>'
    for i in $(seq 1 40); do echo '</g>'; done
    echo '</svg>'
} >"$work/hostile.svg"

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
    # wine itself may say that a thread of a drawing process, killed once it was no longer
    # needed, lost its server on the way: the process's Unix error output is the command's.
    # Windows has no such line, and the command never writes it.
    sed -i '/^wine client error:/d' "$work/windows.err"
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
    cp "$work/picture.png" "$work/inputs/picture.png"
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
    same "$base repaint with a PNG" out/painted.exe -- repaint "$base" out/painted.exe picture.png
    same "$base repaint --grow" out/grown.exe -- repaint "$base" out/grown.exe picture.png --grow
done

# A drawing goes through librsvg on Linux and libvips (with its own librsvg) on Windows: the
# images may differ a little, never by more than a mean of 1 per channel, and verify accepts
# what Windows wrote.
rm -rf "$work/inputs" "$work/svg"
mkdir -p "$work/svg"
cp "$1" "$work/svg/program.exe"
cp "$work/drawing.svg" "$work/hostile.svg" "$work/svg/"
(cd "$work/svg" && "$linux" repaint program.exe linux.exe drawing.svg >/dev/null 2>&1 &&
    "$windows" repaint program.exe windows.exe drawing.svg >/dev/null 2>&1 &&
    "$linux" icons linux.exe --png 0 linux.png >/dev/null &&
    "$linux" icons windows.exe --png 0 windows.png >/dev/null)
if [ -f "$work/svg/windows.png" ] && [ -f "$work/svg/linux.png" ]; then
    error=$(python3 - "$work/svg/linux.png" "$work/svg/windows.png" <<'PY'
import struct, sys, zlib
def rgba(path):
    data = open(path, 'rb').read()
    at, chunks, width, height, colour, palette, alpha = 8, b'', 0, 0, 0, b'', b''
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
        elif kind == b'PLTE':
            palette = body
        elif kind == b'tRNS':
            alpha = body
        elif kind == b'IDAT':
            chunks += body
        at += 12 + length
    if depth != 8:
        sys.exit('a depth of %d' % depth)
    channels = {6: 4, 2: 3, 3: 1, 0: 1, 4: 2}[colour]
    raw, rows, stride = zlib.decompress(chunks), [], width * channels
    previous = bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = previous[i], previous[i - channels] if i >= channels else 0
            p = a + b - c
            near = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
            line[i] = (line[i] + [0, a, b, (a + b) // 2, near][kind]) & 255
        previous = line
        if colour == 3:
            line = b''.join(palette[3 * i:3 * i + 3] + (alpha[i:i + 1] or b'\xff') for i in line)
        elif colour in (0, 4):
            line = b''.join(bytes([line[i]] * 3) + (line[i + 1:i + 2] if colour == 4 else b'\xff')
                            for i in range(0, len(line), channels))
        elif colour == 2:
            line = b''.join(line[i:i + 3] + b'\xff' for i in range(0, len(line), 3))
        rows.append(bytes(line))
    return width, height, b''.join(rows)
one, two = rgba(sys.argv[1]), rgba(sys.argv[2])
if one[:2] != two[:2]:
    print('sizes differ')
else:
    print('%.3f' % (sum(abs(p - q) for p, q in zip(one[2], two[2])) / len(one[2])))
PY
    )
    if awk -v e="$error" 'BEGIN { exit !(e + 0 == e && e < 1) }'; then
        echo "ok   repaint with an SVG (mean error $error per channel)"
        passed=$((passed + 1))
    else
        echo "FAIL repaint with an SVG: the images differ by $error per channel"
        failures=$((failures + 1))
    fi
    if (cd "$work/svg" && "$linux" verify program.exe windows.exe >/dev/null); then
        echo "ok   verify accepts the SVG result"
        passed=$((passed + 1))
    else
        echo "FAIL verify refuses the SVG result orvistan-cli.exe wrote"
        failures=$((failures + 1))
    fi
else
    echo "FAIL repaint with an SVG wrote no result on one side"
    failures=$((failures + 1))
fi
started=$(date +%s%N)
(cd "$work/svg" && "$windows" repaint program.exe hostile.exe hostile.svg >hostile.out 2>&1)
status=$? took=$((($(date +%s%N) - started) / 1000000))
if [ "$status" -ne 0 ] && [ "$took" -lt 5000 ] && grep -q "hostile.svg" "$work/svg/hostile.out"; then
    echo "ok   a hostile SVG ends in $took ms: $(head -1 "$work/svg/hostile.out")"
    passed=$((passed + 1))
else
    echo "FAIL a hostile SVG: status $status after $took ms: $(head -3 "$work/svg/hostile.out")"
    failures=$((failures + 1))
fi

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
