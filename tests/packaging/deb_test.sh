#!/usr/bin/env bash
# deb_test.sh BUILD_DIR VERSION WITH_GUI: builds the .deb with CPack, installs it with apt as a user
# would, runs what it installed, and removes it again, leaving the package set as it found it.
# Exits 77 (skipped) where that cannot be done without harm: not root, no apt, or a package named
# orvistan is already installed.
set -uo pipefail
build=$1 version=$2 with_gui=$3
skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a .deb needs root (CI runs this as root)"
for tool in apt-get dpkg dpkg-deb dpkg-query cpack desktop-file-validate; do
    command -v "$tool" >/dev/null || skip "$tool is not available"
done
# Two suites on one machine would install and remove the one package at the same time.
exec 9>/var/lock/orvistan-deb-test.lock
flock -w 900 9 || skip "another run of this test holds the package for too long"
if dpkg-query -W -f='${Status}' orvistan 2>/dev/null | grep -q "ok installed"; then
    skip "a package named orvistan is installed already; this test will not replace it"
fi

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=120)
tmp=$(mktemp -d)
# apt reads local .deb files as its unprivileged _apt user.
chmod 755 "$tmp"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Present in any state: while another apt run is busy, packages that own triggers (man-db,
# desktop-file-utils, ...) stand as "triggers pending" rather than "installed", and must not look
# like packages this test brought in.
packages() {
    dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture}\n' |
        awk '$1 != "not-installed" && $1 != "config-files" { print $2 }' | sort
}
packages >"$tmp/before"
installed=0
cleanup() {
    if [ "$installed" = 1 ]; then
        apt-get purge "${apt_opts[@]}" orvistan >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log" >&2; echo "FAIL: apt-get purge orvistan failed" >&2; }
        # What apt pulled in for the package goes too; only what its own install log names as
        # new, never whatever else came and went on the machine meanwhile.
        extra=$(pulled_in)
        if [ -n "$extra" ]; then
            # shellcheck disable=SC2086
            apt-get purge "${apt_opts[@]}" $extra >>"$tmp/purge.log" 2>&1 || echo "FAIL: could not remove $extra again" >&2
        fi
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
pulled_in() {
    [ -f "$tmp/install.log" ] || return 0
    awk '/^The following NEW packages will be installed:/ { take = 1; next }
         /^[^ ]/ { take = 0 }
         take { for (i = 1; i <= NF; i++) if ($i != "orvistan") print $i }' "$tmp/install.log"
}

if ! (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out") >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log" >&2
    echo "FAIL: cpack -G DEB failed" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
deb=$tmp/out/orvistan_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
    ls "$tmp/out" >&2
    echo "FAIL: cpack did not make orvistan_${version}_${arch}.deb" >&2
    exit 1
fi
chmod 644 "$deb"

depends=$(dpkg-deb -f "$deb" Depends)
expected=(libc6 libstdc++6)
[ "$with_gui" = 1 ] && expected+=(libqt6widgets6 libqt6gui6 libqt6core6)
for lib in "${expected[@]}"; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib (dpkg-shlibdeps not run?): $depends"
done
for field in Maintainer Section Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done

if ! apt-get install "${apt_opts[@]}" "$deb" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log" >&2
    echo "FAIL: apt-get install of the .deb failed" >&2
    exit 1
fi
installed=1

got=$(/usr/bin/orvistan-cli --version 2>&1) || fail "/usr/bin/orvistan-cli --version exits non-zero: $got"
[ "$got" = "orvistan-cli $version" ] || fail "installed orvistan-cli --version says '$got'"
desktop=/usr/share/applications/org.example.Orvistan.desktop
if [ "$with_gui" = 1 ]; then
    [ -x /usr/bin/orvistan ] || fail "/usr/bin/orvistan is not installed"
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the installed $desktop"
fi
man_page=$(dpkg -L orvistan | grep -c '^/usr/share/man/man1/orvistan-cli\.1\.gz$')
[ "$man_page" = 1 ] || fail "the package holds no orvistan-cli manual page"

apt-get purge "${apt_opts[@]}" orvistan >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log" >&2; fail "apt-get purge orvistan failed"; }
installed=0
[ ! -e /usr/bin/orvistan-cli ] || fail "/usr/bin/orvistan-cli is still there after removing the package"
[ ! -e "$desktop" ] || fail "$desktop is still there after removing the package"
packages >"$tmp/after"
if ! cmp -s "$tmp/before" "$tmp/after"; then
    fail "the installed packages differ from before: $(comm -3 "$tmp/before" "$tmp/after" | tr -s ' \t\n' ' ')"
    installed=1
fi

[ "$failures" -eq 0 ] || exit 1
echo "built $(basename "$deb") (Depends: $depends), installed, ran and removed it"
