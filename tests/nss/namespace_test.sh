#!/bin/sh
# SPDX-License-Identifier: MIT
# In private mount namespaces whose /etc/services is SERVICES and whose
# /etc/nsswitch.conf names one services line, getent, Python's socket module
# and getaddrinfo answer with `services: servdb` exactly as with
# `services: files`: every port, name and alias.  So do the recommended
# `servdb [NOTFOUND=return] files`, with the database current, with it
# stale and with it built from a pipe (when `files` answers), and it lists
# what `files` lists, in file order: the module leaves listings to the next
# source, and with servdb alone a listing is empty.  Skipped where a mount
# namespace cannot be made (it needs root).
#
#   namespace_test.sh SERVDB MODULE_DIR FIXTURE_DIR SERVICES ASK_PY
#
# SERVICES is the tests' fixture, and the machine's own /etc/services.
set -eu
servdb=$1 module_dir=$2 dir=$3 services=$4 ask=$5
fail() { echo "namespace_test.sh: $*" >&2; exit 1; }
# shellcheck source=answers.sh
. "$(dirname "$0")/answers.sh"
need_namespace namespace_test.sh

command -v python3 >/dev/null || fail "python3 is missing (tools/test installs it)"

mkdir -p "$dir"
cp "$services" "$dir/services"
rm -rf "$dir/services.cdb"
"$servdb" build -q -o "$dir/services.cdb" "$dir/services"

answers files >"$dir/files.out"
cp "$dir/listing" "$dir/files.listing"
grep -q '^ssh  *22/tcp$' "$dir/files.listing" || fail "files did not list the fixture"
answers servdb >"$dir/servdb.out"
diff -u "$dir/files.out" "$dir/servdb.out" || fail "'services: servdb' answered otherwise"
[ ! -s "$dir/listing" ] || fail "'services: servdb' listed entries itself"
answers 'servdb [NOTFOUND=return] files' >"$dir/servdb.out"
diff -u "$dir/files.out" "$dir/servdb.out" || fail "the recommended line answered otherwise"
diff -u "$dir/files.listing" "$dir/listing" || fail "the recommended line listed otherwise"
touch -d '2001-01-01' "$dir/services"
answers servdb >"$dir/stale.out"
! grep -q "^ssh  *22/tcp\|'ssh'" "$dir/stale.out" || fail "a stale database answered"
answers 'servdb [NOTFOUND=return] files' >"$dir/stale.out"
diff -u "$dir/files.out" "$dir/stale.out" || fail "a stale database did not fall through to files"
# Built from a pipe, the database names no services file to be checked
# against: the module never takes it for fresh, so no edit of the file is
# hidden by it.
grep -v '^#' "$dir/services" | "$servdb" build -q -o "$dir/services.cdb" -
printf 'myapp\t\t12345/tcp\n' >>"$dir/services"
answers files >"$dir/files.out"
grep -q '^myapp  *12345/tcp$' "$dir/files.out" || fail "files did not answer from the edited fixture"
answers 'servdb [NOTFOUND=return] files' >"$dir/piped.out"
diff -u "$dir/files.out" "$dir/piped.out" || fail "a database built from a pipe hid an edit"
echo "namespace_test.sh: ok"
