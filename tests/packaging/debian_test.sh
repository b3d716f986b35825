#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from a copy of the source tree the way a
# packager does, has lintian check them (no error, no warning), then
# installs them into a minimal Debian booted with systemd as PID 1
# (container.sh), never onto this host, and checks there what an
# administrator gets (container_checks.sh): the database built on install,
# servdb.path active after a reboot, an edit of /etc/services answered by
# the module within 2 s, a refused edit that leaves the database as it was,
# the hardened servdb.service's score, the tests of the installed packages,
# and a purge that leaves nothing of servdb, nsswitch.conf as before the
# administrator's edit.  Booting a container needs root, and its first tree
# needs Debian's archive: without either, or where no container boots,
# skipped.
#
# Environment: SOURCE_DIR, CACHE_DIR (where the container's tree is kept
# between runs).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip=77

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: booting a container needs root"
    exit $skip
fi

tmp=$(mktemp -d)
# shellcheck source=container.sh
. "$here/container.sh"
cleanup() {
    container_halt
    rm -rf "$tmp"
}
trap cleanup EXIT
# A signal ends the run through the trap, the container with it.
trap 'exit 143' TERM INT HUP
status=0

# shellcheck source=common.sh
. "$here/common.sh"

# The files that git knows or would add, without the build trees beside them.
share=$tmp/share
src=$share/servdb
mkdir -p "$src"
git -C "$SOURCE_DIR" ls-files -z --cached --others --exclude-standard |
    (cd "$SOURCE_DIR" && xargs -0 cp --parents -t "$src")
# The source package and the binaries, as an upload has them.  nocheck: the
# suite that dh_auto_test would run again is the one running this test.
(cd "$src" && DEB_BUILD_OPTIONS=nocheck quiet dpkg-buildpackage -us -uc -j"$(nproc)")

# The .changes names the source package and every .deb.
lintian_out=$(lintian --fail-on error,warning "$share"/servdb_*.changes 2>/dev/null) ||
    fail "lintian:"$'\n'"$lintian_out"

tree_status=0
tree=$(container_tree) || tree_status=$?
[ $tree_status -eq 0 ] || exit $((status == 0 && tree_status == skip ? skip : 1))

run_checks() {
    in_container bash tests/packaging/container_checks.sh "$1" || fail "in the container: $1 failed"
}
# Nothing of servdb is in the first boot: where it fails, this host cannot
# boot a container (no cgroup to delegate, a seccomp filter of its own).
if ! container_boot "$tree" "$share"; then
    echo "skipped: a container cannot be booted here"
    exit $((status == 0 ? skip : 1))
fi
run_checks install
container_halt
# servdb.path must come up by itself.
container_boot "$tree" "$share"
run_checks booted
container_halt

exit $status
