#!/bin/sh
# SPDX-License-Identifier: MIT
# servdb build without FILE reads the default services file only when it is
# a regular file, as every reader of it does: a FIFO put in its place (which
# an open would wait on for ever) and a device are refused at once, with the
# way out.  A FIFO named as FILE is still read.  The default file is replaced
# in a private mount namespace, which needs root: skipped without.
#
# Usage: default_source_test.sh SERVDB
set -eu
servdb=$1
if ! unshare -m true 2>/dev/null; then
    echo "skipped: cannot make a mount namespace here"
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "$*"; exit 1; }
mkfifo "$tmp/fifo"

for source in "$tmp/fifo" /dev/zero; do
    status=0
    # The timeout is only the bound of a failure: the refusal takes no wait.
    timeout 10 unshare -m sh -c 'mount --bind "$1" /etc/services && exec "$2" build -o "$3/db"' \
        sh "$source" "$servdb" "$tmp" 2>"$tmp/err" || status=$?
    [ $status -eq 1 ] || fail "build with $source as /etc/services exited $status: $(cat "$tmp/err")"
    [ "$(cat "$tmp/err")" = "servdb: /etc/services: is not a regular file, as the default services file must be; name it as FILE to read it all the same" ] ||
        fail "build with $source as /etc/services said: $(cat "$tmp/err")"
    [ ! -e "$tmp/db" ] || fail "build with $source as /etc/services wrote a database"
done

printf 'echo 7/tcp\n' >"$tmp/fifo" &
timeout 10 "$servdb" build -q -o "$tmp/db" "$tmp/fifo" || fail "a FIFO named as FILE was not read"
wait
"$servdb" port --db "$tmp/db" 7/tcp | grep -q '^echo' || fail "the FIFO's entry is not in the database"
