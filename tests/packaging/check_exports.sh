#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails unless the shared library exports exactly the routines servdb.h
# declares (servdb_version among them), each under the library's version
# node, and the archive defines the same names globally.  EXPORTED is "plain" where the libraries export
# the plain names too, each a weak alias at the address of its underscore
# name, or "underscore" where the C library has routines of those names and
# the plain names must stay inside the libraries.
#
# Usage: check_exports.sh SHARED-LIBRARY ARCHIVE EXPORTED
set -euo pipefail
lib=$1 archive=$2 exported=$3
node=SERVDB_1
routines="getservbyport_r getservbyname_r setservent_r getservent_r endservent_r"

expected="$node A"$'\n'"servdb_version@@$node T"
for name in $routines; do expected+=$'\n'"_$name@@$node T"; done
if [ "$exported" = plain ]; then
    for name in $routines; do expected+=$'\n'"$name@@$node W"; done
fi
expected=$(sort <<<"$expected")

symbols=$(nm -D --defined-only "$lib")
actual=$(awk '{ print $3, $2 }' <<<"$symbols" | sort)
if [ "$actual" != "$expected" ]; then
    echo "$lib exports:"
    echo "$symbols"
    echo "expected exactly (name, type):"
    echo "$expected"
    exit 1
fi

if [ "$exported" = plain ]; then
    address() { awk -v name="$1@@$node" '$3 == name { print $1 }' <<<"$symbols"; }
    for name in $routines; do
        if [ "$(address "$name")" != "$(address "_$name")" ]; then
            echo "$name is not at the address of _$name:"
            echo "$symbols"
            exit 1
        fi
    done
fi

# The archive: servdb_version and every underscore name global; a plain
# name global only where the shared library exports it, else local
# (lower-case type).
type=$(nm "$archive" 2>/dev/null | awk '$3 == "servdb_version" { print $2 }' | sort -u)
[ "$type" = T ] || {
    echo "$archive: servdb_version has type '${type:-none}'"
    exit 1
}
for name in $routines; do
    for symbol in "_$name" "$name"; do
        type=$(nm "$archive" 2>/dev/null | awk -v name="$symbol" '$3 == name { print $2 }' | sort -u)
        case "$symbol:$exported:$type" in
            _*:*:T | *:plain:W | *:underscore:t | *:underscore:w) ;;
            *)
                echo "$archive: $symbol has type '${type:-none}'"
                exit 1
                ;;
        esac
    done
done
