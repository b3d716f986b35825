#!/bin/sh
# SPDX-License-Identifier: MIT
# `getent -s services:servdb`, with the test build of the module found by
# LD_LIBRARY_PATH, answers every query as `servdb` does from the services
# file the database was built from: ports, names, misses (exit 2); and lists
# nothing itself, leaving a listing to the next source on the line.
#
#   getent_test.sh SERVDB MODULE_DIR FIXTURE_DIR SERVICES
set -eu
servdb=$1 module_dir=$2 dir=$3 services=$4
fail() { echo "getent_test.sh: $*" >&2; exit 1; }

mkdir -p "$dir"
cp "$services" "$dir/services"
rm -rf "$dir/services.cdb"
"$servdb" build -q -o "$dir/services.cdb" "$dir/services"

via_module() {
    LD_LIBRARY_PATH=$module_dir getent -s services:servdb services "$@" && echo "exit 0" ||
        echo "exit $?"
}
via_servdb() {
    command=$1
    shift
    "$servdb" "$command" --file "$dir/services" "$@" && echo "exit 0" || echo "exit $?"
}
same() {
    [ "$1" = "$2" ] || fail "getent -s services:servdb $3 printed
$1
not
$2"
}

same "$(via_module)" "exit 0" "services"
for query in 22/tcp 22 443/tcp 80/udp 4444 65535/udp 0/tcp 9/tcp 22/udp; do
    same "$(via_module "$query")" "$(via_servdb port "$query")" "services $query"
done
for query in https https/udp www mail kerberos5/udp isakmp m3ua/sctp last ssh/udp nothing; do
    same "$(via_module "$query")" "$(via_servdb name "$query")" "services $query"
done
echo "getent_test.sh: ok"
