#!/bin/sh
# SPDX-License-Identifier: MIT
# Installed into another root (dpkg --root, as image builders that install
# without a chroot do), servdb's maintainer scripts act in that root alone:
# the postinst builds nothing (the command here would build this machine's
# database from this machine's file; servdb.service builds the root's at its
# first boot), and the postrm removes the root's database, not this
# machine's.  The scripts run in a mount namespace whose /var/lib is a fresh
# file system holding a database of its own, and the root too, so that no
# file of this machine is touched, even by scripts that get it wrong.
# Skipped without root powers to make one.
#
# Usage: maintainer_scripts.sh DEBIAN_DIR
set -eu
debian=$(cd "$1" && pwd)
if [ "${IN_NAMESPACE:-}" != yes ]; then
    if ! unshare -m true 2>/dev/null; then
        echo "skipped: no mount namespace here: needs root in a sandbox allowing it"
        exit 77
    fi
    exec env IN_NAMESPACE=yes unshare -m sh "$0" "$@"
fi

mount -t tmpfs -o size=1m,mode=0755 none /var/lib
mkdir /var/lib/servdb
echo "this machine's" >/var/lib/servdb/services.cdb
root=/var/lib/other-root
mkdir -p "$root/etc" "$root/var/lib/servdb" "$root/bin"
echo "echo 7/tcp" >"$root/etc/services"
echo "the root's" >"$root/var/lib/servdb/services.cdb"
# A servdb that says when it is run.
printf '#!/bin/sh\necho "$@" >>"%s/ran"\n' "$root" >"$root/bin/servdb"
chmod 0755 "$root/bin/servdb"

failed=0
for event in configure triggered; do
    DPKG_ROOT=$root PATH="$root/bin:$PATH" sh "$debian/servdb.postinst" "$event" /etc/services
done
if [ -e "$root/ran" ]; then
    echo "servdb.postinst ran 'servdb $(head -1 "$root/ran")' for another root"
    failed=1
fi
DPKG_ROOT=$root sh "$debian/servdb.postrm" purge
if [ -e "$root/var/lib/servdb/services.cdb" ]; then
    echo "servdb.postrm left the root's database"
    failed=1
fi
if [ "$(cat /var/lib/servdb/services.cdb 2>/dev/null)" != "this machine's" ]; then
    echo "servdb.postrm removed this machine's database for another root"
    failed=1
fi

# Without DPKG_ROOT, the scripts act on this machine's own files.
rm -f "$root/ran"
PATH="$root/bin:$PATH" sh "$debian/servdb.postinst" configure
if [ "$(cat "$root/ran" 2>/dev/null)" != "build --strict --quiet" ]; then
    echo "servdb.postinst did not build the database of this machine"
    failed=1
fi
sh "$debian/servdb.postrm" remove
if [ -e /var/lib/servdb/services.cdb ]; then
    echo "servdb.postrm left this machine's database"
    failed=1
fi
[ "$failed" = 0 ] && echo "the maintainer scripts act in DPKG_ROOT"
exit "$failed"
