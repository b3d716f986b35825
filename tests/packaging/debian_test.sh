#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from a copy of the source tree the way a
# packager does, has lintian check them (no error, no warning), installs them
# with dpkg -i, checks that the command and the name-service module answer
# from the database the package built, that the trigger rebuilds it (and,
# refused by --strict, says why in one line), and
# runs the tests of the installed packages (debian/tests), then purges them
# and checks that nothing is left behind, /etc/nsswitch.conf untouched.
# Installing packages needs root: without it, or with any of the packages
# already on the host (the user's own install), it reports itself skipped.
#
# Environment: SOURCE_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip=77
packages=(servdb libservdb1 libservdb-dev libnss-servdb)
db=/var/lib/servdb/services.cdb

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing packages needs root"
    exit $skip
fi
# One run at a time on a host: two would install and purge the same
# packages under each other.  The lock is taken on dpkg's directory, read
# only, which dpkg itself does not flock.
exec 9</var/lib/dpkg
flock -w 300 9 || { echo "another run of this test held the host's packages for five minutes"; exit 1; }
for p in "${packages[@]}"; do
    if [ -n "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -v '^unknown ok not-installed$')" ]; then
        echo "skipped: $p is already on this host, and the test would purge it"
        exit $skip
    fi
done

tmp=$(mktemp -d)
cleanup() {
    (dpkg_waiting --purge "${packages[@]}") >/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
status=0

# shellcheck source=common.sh
. "$here/common.sh"

# The files that git knows or would add, without the build trees beside them.
src=$tmp/servdb
mkdir "$src"
git -C "$SOURCE_DIR" ls-files -z --cached --others --exclude-standard |
    (cd "$SOURCE_DIR" && xargs -0 cp --parents -t "$src")
# The source package and the binaries, as an upload has them.  nocheck: the
# suite that dh_auto_test would run again is the one running this test.
(cd "$src" && DEB_BUILD_OPTIONS=nocheck quiet dpkg-buildpackage -us -uc -j"$(nproc)")

# The .changes names the source package and every .deb.
lintian_out=$(lintian --fail-on error,warning "$tmp"/servdb_*.changes 2>/dev/null) ||
    fail "lintian:"$'\n'"$lintian_out"

debs=()
for p in "${packages[@]}"; do debs+=("$tmp/${p}_"*.deb); done
nsswitch=$(cat /etc/nsswitch.conf 2>/dev/null || true)
dpkg_waiting -i "${debs[@]}"
# The maintainer scripts say nothing on success.
! grep '^servdb: ' "$tmp/log" || fail "installing the packages printed the lines above"

[ -f "$db" ] || fail "installing servdb built no $db"
output=$(strace -f -qq -e trace=openat -o "$tmp/trace" servdb port 22/tcp) || true
[[ "$output" =~ ^ssh\ +22/tcp ]] || fail "the installed servdb port 22/tcp printed '$output'"
grep -q "\"$db\".* = [0-9]" "$tmp/trace" || fail "servdb port 22/tcp did not open $db"
! grep -q '"/etc/services"' "$tmp/trace" || fail "servdb port 22/tcp read /etc/services, not $db"

# A package that updates /etc/services fires the trigger, as this does.
before=$(stat -c %i "$db")
quiet dpkg-trigger --no-await /etc/services
dpkg_waiting --triggers-only servdb
! grep '^servdb: ' "$tmp/log" || fail "the trigger printed the lines above"

# A file that --strict refuses: the trigger still succeeds, and says once on
# stderr which line and what to do.  The postinst runs as dpkg runs it, in a
# private mount namespace with a services file and a database directory of
# its own.
printf 'echo 7/tcp\noctal 010/tcp\n' >"$tmp/services"
unshare -m sh -c 'mount --bind "$1/services" /etc/services && mount -t tmpfs none /var/lib/servdb &&
    /var/lib/dpkg/info/servdb.postinst triggered /etc/services' sh "$tmp" >"$tmp/out" 2>"$tmp/err" ||
    fail "the postinst failed on a file that --strict refuses: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] &&
    grep -q '^servdb: /etc/services:2: port 010 .* (--strict)\.  Mend the file' "$tmp/err" ||
    fail "the postinst said on a refused file: $(cat "$tmp/out" "$tmp/err")"
[ "$(stat -c %i "$db")" != "$before" ] || fail "the /etc/services trigger did not rebuild $db"

# The tests of the installed packages, debian/tests, through autopkgtest's
# null runner: on this host, against the packages installed above.
command -v autopkgtest >/dev/null || { echo "autopkgtest is missing (tools/test installs it)"; exit 1; }
# It installs each test's dependencies with dpkg, which does not wait for
# the lock while another dpkg or apt on the host holds it: tried again then,
# as dpkg_waiting does, for up to five minutes.
for ((tries = 30; tries > 0; tries--)); do
    autopkgtest_status=0
    rm -rf "$tmp/autopkgtest"
    (cd "$src" && autopkgtest -B -o "$tmp/autopkgtest" . -- null) >"$tmp/log" 2>&1 ||
        autopkgtest_status=$?
    grep -q 'dpkg frontend lock' "$tmp/log" || break
    sleep 10
done
# 2: a test skipped itself, which its line of the summary says.
if [ $autopkgtest_status -ne 0 ] && [ $autopkgtest_status -ne 2 ]; then
    cat "$tmp/log"
    fail "autopkgtest exited $autopkgtest_status"
fi
sed 's/^/autopkgtest: /' "$tmp/autopkgtest/summary"

files=()
for deb in "${debs[@]}"; do
    while read -r path; do files+=("${path#.}"); done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }')
done
dpkg_waiting --purge "${packages[@]}"
for p in "${packages[@]}"; do
    left=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ -z "$left" ] || [ "$left" = "unknown ok not-installed" ] || fail "$p is still known to dpkg: $left"
done
[ "$(cat /etc/nsswitch.conf 2>/dev/null || true)" = "$nsswitch" ] ||
    fail "installing and purging the packages changed /etc/nsswitch.conf"
for path in "${files[@]}" "$db" /var/lib/servdb /etc/systemd/system/paths.target.wants/servdb.path; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "left behind after purge: $path"
done

exit $status
