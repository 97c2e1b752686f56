#!/usr/bin/env bash
# install_test.sh BUILD_DIR VERSION WITH_GUI: installs the build into a temporary DESTDIR under /usr
# and checks what a desktop and a package manager will look at there.
set -uo pipefail
build=$1 version=$2 with_gui=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log" >&2
    echo "FAIL: cmake --install failed" >&2
    exit 1
fi
usr=$tmp/root/usr
app_id=org.example.Orvistan
desktop=$usr/share/applications/$app_id.desktop
metainfo=$usr/share/metainfo/$app_id.metainfo.xml

# Anything outside these places (a static library, a header, a test binary) has no business in
# the package.
while IFS= read -r file; do
    case ${file#"$tmp/root"} in
    /usr/bin/orvistan | /usr/bin/orvistan-cli | /usr/libexec/orvistan/orvistan-draw) ;;
    "/usr/share/applications/$app_id.desktop" | "/usr/share/metainfo/$app_id.metainfo.xml") ;;
    /usr/share/icons/hicolor/*/apps/orvistan.png | /usr/share/icons/hicolor/scalable/apps/orvistan.svg) ;;
    /usr/share/man/man1/orvistan.1.gz | /usr/share/man/man1/orvistan-cli.1.gz) ;;
    /usr/share/doc/orvistan/*) ;;
    *) fail "unexpected file installed: ${file#"$tmp/root"}" ;;
    esac
done < <(find "$tmp/root" -type f -o -type l)

binaries=(orvistan-cli)
[ "$with_gui" = 1 ] && binaries+=(orvistan)
for bin in "${binaries[@]}"; do
    [ -x "$usr/bin/$bin" ] || fail "$bin is not installed as an executable in /usr/bin"
done
got=$("$usr/bin/orvistan-cli" --version 2>&1) || fail "installed orvistan-cli --version exits non-zero"
[ "$got" = "orvistan-cli $version" ] || fail "installed orvistan-cli --version says '$got', not 'orvistan-cli $version'"

# The installed command finds its drawing process beside it: a picture it reads is decoded, and
# only the missing program is named.
[ -x "$usr/libexec/orvistan/orvistan-draw" ] || fail "orvistan-draw is not installed in /usr/libexec/orvistan"
echo iVBORw0KGgoAAAANSUhEUgAAAAIAAAACAQMAAABIeJ9nAAAAA1BMVEUeyB5I7tOFAAAADElEQVQI12NgYGAAAAAEAAEnNCcKAAAAAElFTkSuQmCC |
    base64 -d >"$tmp/picture.png"
drawn=$("$usr/bin/orvistan-cli" repaint "$tmp/missing.exe" "$tmp/out.exe" "$tmp/picture.png" 2>&1)
case $drawn in
*missing.exe*) ;;
*) fail "installed orvistan-cli does not draw a picture: $drawn" ;;
esac

# The PNG IHDR chunk holds width and height as big-endian 32-bit numbers at bytes 16 and 20.
png_size() {
    local b
    read -r -a b < <(od -An -v -w24 -tu1 -N24 "$1")
    [ "${#b[@]}" -eq 24 ] && [ "${b[1]} ${b[2]} ${b[3]}" = "80 78 71" ] || return 1
    echo "$(((b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19]))x$(((b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23]))"
}
if [ "$with_gui" = 1 ]; then
    if [ -f "$desktop" ]; then
        desktop-file-validate "$desktop" >"$tmp/dfv.log" 2>&1 || { cat "$tmp/dfv.log" >&2; fail "desktop-file-validate rejects the desktop entry"; }
        grep -E '^(error|warning):|: (error|warning):' "$tmp/dfv.log" >&2 && fail "desktop-file-validate warns about the desktop entry"
        exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
        [ "$exec_cmd" = orvistan ] || fail "desktop entry runs '$exec_cmd', not orvistan"
        # A file manager opens a Windows program with it, handing over the file.
        grep -qx 'Exec=orvistan %f' "$desktop" || fail "desktop entry does not pass the file it opens (%f)"
        types=$(sed -n 's/^MimeType=//p' "$desktop")
        for t in application/x-ms-dos-executable application/vnd.microsoft.portable-executable application/x-msdownload; do
            [[ ";$types" == *";$t;"* ]] || fail "desktop entry does not open $t (MimeType=$types)"
        done
        if [ ! -x "$usr/bin/$exec_cmd" ]; then
            fail "desktop entry runs '$exec_cmd', which is not installed in /usr/bin"
        fi
        categories=$(sed -n 's/^Categories=//p' "$desktop")
        for c in Development Utility; do
            [[ ";$categories" == *";$c;"* ]] || fail "desktop entry is not in category $c (Categories=$categories)"
        done
        icon=$(sed -n 's/^Icon=//p' "$desktop")
    else
        fail "no desktop entry at /usr/share/applications/$app_id.desktop"
        icon=orvistan
    fi

    for size in 16 32 48 256; do
        png=$usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
        if [ ! -f "$png" ]; then
            fail "no ${size}x${size} icon named '$icon' in the hicolor theme"
            continue
        fi
        got=$(png_size "$png") || { fail "$png is not a PNG file"; continue; }
        [ "$got" = "${size}x${size}" ] || fail "hicolor ${size}x${size} icon is $got pixels"
    done

    if [ -f "$metainfo" ]; then
        # validate-tree also checks that the launchable names a desktop entry that is installed.
        appstreamcli validate-tree --no-net --strict "$tmp/root" >"$tmp/as.log" 2>&1 || { cat "$tmp/as.log" >&2; fail "appstreamcli rejects the installed metainfo"; }
        newest=$(sed -n 's/.*<release [^>]*version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
        [ "$newest" = "$version" ] || fail "newest release in the metainfo is '$newest', but the project is at $version: add a <release> for it"
    else
        fail "no AppStream metainfo at /usr/share/metainfo/$app_id.metainfo.xml"
    fi
else
    # Without the window program a menu entry would start nothing.
    for file in "$desktop" "$metainfo" "$usr"/share/icons/hicolor/*/apps/orvistan.*; do
        [ ! -e "$file" ] || fail "${file#"$tmp/root"} is installed, but the window program it describes is not"
    done
fi

pages=(orvistan-cli)
[ "$with_gui" = 1 ] && pages+=(orvistan)
for page in "${pages[@]}"; do
    gz=$usr/share/man/man1/$page.1.gz
    [ -s "$gz" ] || { fail "no manual page for $page"; continue; }
    zcat "$gz" | groff -man -Tutf8 -P-cbou -ww >"$tmp/$page.txt" 2>"$tmp/$page.err" || fail "groff cannot render the $page manual page"
    [ -s "$tmp/$page.err" ] && { cat "$tmp/$page.err" >&2; fail "groff warns about the $page manual page"; }
    if ! grep -q "^NAME" "$tmp/$page.txt" || ! grep -q "^SYNOPSIS" "$tmp/$page.txt"; then
        fail "the $page manual page lacks NAME or SYNOPSIS"
    fi
done
# The page of orvistan-cli is made from --help, so every command the help lists must be in it.
if [ -s "$tmp/orvistan-cli.txt" ]; then
    commands=$("$usr/bin/orvistan-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
    [ -n "$commands" ] || fail "orvistan-cli --help lists no commands under 'Commands:'"
    for command in $commands; do
        grep -q "^ *$command " "$tmp/orvistan-cli.txt" || fail "the orvistan-cli manual page does not describe '$command'"
    done
fi

[ "$failures" -eq 0 ] || exit 1
if [ "$with_gui" = 1 ]; then
    echo "installed tree checked: ${#binaries[@]} binaries, desktop entry, 4 icon sizes, metainfo, ${#pages[@]} manual pages"
else
    echo "installed tree checked: orvistan-cli and its manual page, no desktop files without the window program"
fi
