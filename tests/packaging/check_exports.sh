#!/usr/bin/env bash
# Fails unless the shared library exports exactly the routines servdb.h
# declares, each under the library's version node, with each plain name a
# weak alias at the address of its underscore name.
set -euo pipefail
lib=$1
node=SERVDB_0

symbols=$(nm -D --defined-only "$lib")
expected="$node A
_endservent_r@@$node T
_getservbyname_r@@$node T
_getservbyport_r@@$node T
_getservent_r@@$node T
_setservent_r@@$node T
endservent_r@@$node W
getservbyname_r@@$node W
getservbyport_r@@$node W
getservent_r@@$node W
setservent_r@@$node W"
actual=$(awk '{ print $3, $2 }' <<<"$symbols" | sort)
if [ "$actual" != "$expected" ]; then
    echo "$lib exports:"
    echo "$symbols"
    echo "expected exactly (name, type):"
    echo "$expected"
    exit 1
fi

address() { awk -v name="$1@@$node" '$3 == name { print $1 }' <<<"$symbols"; }
for name in getservbyport_r getservbyname_r setservent_r getservent_r endservent_r; do
    if [ "$(address "$name")" != "$(address "_$name")" ]; then
        echo "$name is not at the address of _$name:"
        echo "$symbols"
        exit 1
    fi
done
