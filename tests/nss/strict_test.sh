#!/bin/sh
# SPDX-License-Identifier: MIT
# `servdb build --strict` against the C library's own reading of the file.
# For each line of a table, in private mount namespaces (answers.sh): a line
# that --strict lets through gives the same answers with `services: servdb`
# as with `services: files`, and a line that it refuses gives other answers
# once built without --strict.  Skipped where a mount namespace cannot be
# made (it needs root).
#
#   strict_test.sh SERVDB MODULE_DIR FIXTURE_DIR ASK_PY
set -eu
servdb=$1 module_dir=$2 dir=$3 ask=$4
status=0

# shellcheck source=answers.sh
. "$(dirname "$0")/answers.sh"
need_namespace strict_test.sh
mkdir -p "$dir"

# check alike|otherwise LINE [END]: LINE (printf escapes) after a first
# entry, then END (by default a newline).
check() {
    expected=$1 line=$2 end=${3-\\n}
    printf "echo 7/tcp\\n$line$end" >"$dir/services"
    rm -f "$dir/services.cdb"
    strict=otherwise
    if "$servdb" build --strict -q -o "$dir/services.cdb" "$dir/services" 2>"$dir/err"; then
        strict=alike
    elif [ "$(wc -l <"$dir/err")" -ne 1 ]; then
        echo "'$line': --strict said more than one line:" && cat "$dir/err"
        status=1
    fi
    [ -f "$dir/services.cdb" ] || "$servdb" build -q -o "$dir/services.cdb" "$dir/services"
    # The keys of every entry the database holds are asked too, as the
    # module lists none itself.
    "$servdb" list --db "$dir/services.cdb" >"$dir/more-keys"
    answers files >"$dir/files.out"
    answers servdb >"$dir/servdb.out"
    read=otherwise
    ! cmp -s "$dir/files.out" "$dir/servdb.out" || read=alike
    if [ "$strict" != "$expected" ] || [ "$read" != "$expected" ]; then
        echo "'$line': expected read $expected; --strict took it as read $strict, the lookups read it $read"
        diff "$dir/files.out" "$dir/servdb.out" || true
        status=1
    fi
}

# Read alike: the port finds the first line, the name its own; a line of
# one field or of blanks holds no entry for either; 07 is 7 in octal too; a
# carriage return that ends the line and the comment change nothing.
check alike 'second 7/tcp alias'
check alike 'lonely'
check alike ' \v\f\r '
check alike 'seven 07/tcp'
check alike 'zero 000/tcp'
check alike 'crlf 8/tcp\r'
check alike 'comment 8/tcp # a\vb\fc\rd'
# Lines that both pass over: a port range, a negative port, a port that is
# no number, a carriage return or vertical tab before the slash.
check alike 'x11 6000-6063/tcp/udp'
check alike 'minus -1/tcp'
check alike 'letter 22a/tcp'
check alike 'cr 22\r/tcp'
check alike 'vt 22\v/tcp'
# The last line without a newline, not indented, or indented with nothing
# after its last field that a lookup reads.
check alike 'last 7/ddp' ''
check alike ' last 7/ddp ' ''
check alike ' last 7/ddp # c' ''
# Read otherwise: octal; blanks that only the C library takes for blanks;
# lines that servdb passes over and the C library reads (a port in
# hexadecimal, with a sign, over 65535, without a protocol or a slash).
check otherwise 'eight 010/tcp'
check otherwise 'nine 09/tcp'
check otherwise 'vt 8/tcp\valias'
check otherwise 'ff\f8/tcp'
check otherwise 'cr 8/tcp\ralias'
check otherwise 'noproto 8/'
check otherwise 'noslash 22'
check otherwise 'big 70000/tcp'
check otherwise 'hex 0x10/tcp'
check otherwise 'hex 0x16/tcp'
check otherwise 'plus +22/tcp'
# An indented last line without a newline: the C library reads its last
# bytes twice (ddpp, all).
check otherwise ' x 7/ddp' ''
check otherwise ' x 7/ddp al' ''
# Real services files, where installed: --strict builds each, and the
# database holds every entry that files lists, in its order.
for real in /etc/services /usr/share/nmap/nmap-services /usr/share/wireshark/services; do
    [ -f "$real" ] || continue
    cp "$real" "$dir/services"
    if ! "$servdb" build --strict -q -o "$dir/services.cdb" "$dir/services"; then
        echo "$real: refused by --strict"
        status=1
        continue
    fi
    printf 'services: files\n' >"$dir/nsswitch.conf"
    unshare -m sh -c '
        mount --bind "$1/services" /etc/services &&
        mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf && getent services' \
        sh "$dir" >"$dir/files.list"
    "$servdb" list --db "$dir/services.cdb" >"$dir/servdb.list"
    if ! cmp -s "$dir/files.list" "$dir/servdb.list" || [ ! -s "$dir/files.list" ]; then
        echo "$real: the database holds other entries than files lists"
        diff "$dir/files.list" "$dir/servdb.list" | head -n 5
        status=1
    fi
done
[ $status -ne 0 ] || echo "strict_test.sh: ok"
exit $status
