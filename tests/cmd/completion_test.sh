#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of servdb, sourced into bash and asked, as bash asks it
# on a Tab, for the completions of command lines.
# Usage: completion_test.sh SERVDB COMPLETION_SCRIPT
set -uo pipefail
export LC_ALL=C
servdb=$1
. "$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
printf 'http 80/tcp www www-http\nhttp 80/udp www\nhttps 443/tcp\nssh 22/tcp\n' >services
"$servdb" build -q -o services.cdb services || exit 1
failed=0

# expect "COMPLETIONS" WORD...: the completions of the command line whose last
# word is the one being completed.
expect() {
    local expected=$1
    shift
    COMP_WORDS=("$servdb" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _servdb
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [ "$got" != "$expected" ]; then
        echo "servdb $*<Tab>: got '$got', expected '$expected'"
        failed=1
    fi
}

[ "$(complete -p servdb)" = "complete -F _servdb servdb" ] || {
    echo "no completion registered for servdb"
    failed=1
}
expect "--help --version -V -h build check dump help list name port status" ""
expect "status" st
expect "--help --version" --
expect "--allow-empty --force --help --output --quiet --source --strict" build --
expect "--db --help" status --
expect "--allow-empty --help --quiet" check --
expect "services services.cdb" check serv
expect "check" help ch
expect "services services.cdb" build -o serv
expect "services services.cdb" build --source serv
expect "services services.cdb" port --db serv
expect "services services.cdb" list --d serv
expect "services services.cdb" status --d = serv
expect "http https" name --fi services ht
expect "services.cdb" dump services.
expect "" port --db services.cdb 8
expect "http https" name --file services ht
expect "http https" name --db services.cdb ht
expect "www www-http" name --file = services w
expect "http/tcp http/udp" name --file services http/
expect "ssh/tcp" name --db=services.cdb ssh/
expect "status" help st
exit $failed
