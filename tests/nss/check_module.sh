#!/bin/sh
# SPDX-License-Identifier: MIT
# The module as the dynamic linker sees it: named libnss_servdb.so.2, needing
# libc.so.6 and nothing else (no C++ runtime in every process that looks a
# service up), exporting the five services entry points and nothing else,
# reading no environment variable (it is loaded into set-uid programs), and
# without the services file's parser or any other code it never calls.
#
#   check_module.sh MODULE
set -eu
module=$1
fail() { echo "check_module.sh: $module: $*" >&2; exit 1; }

needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ "$needed" = "libc.so.6" ] || fail "needs $(echo $needed), not libc.so.6 alone"
soname=$(readelf -d "$module" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libnss_servdb.so.2" ] || fail "soname '$soname'"

exported=$(nm -D --defined-only "$module" | awk '{ print $3 }' | sed 's/@.*//' | sort | tr '\n' ' ')
expected="_nss_servdb_endservent _nss_servdb_getservbyname_r _nss_servdb_getservbyport_r _nss_servdb_getservent_r _nss_servdb_setservent "
[ "$exported" = "$expected" ] || fail "exports '$exported'"

# What it imports, each a lookup of the dynamic loader in every object of
# each process that loads it: the C library's routines it cannot do
# without.  It defines its string routines itself (the checked copy of a
# build with _FORTIFY_SOURCE too), and on x86-64 its system calls
# (nss/CMakeLists.txt).  The stack protector's __stack_chk_fail is there
# when the build hardens with it, as Debian's does.
imported=$(nm -D --undefined-only "$module" | awk '$1 == "U" { print $2 }' | sed 's/@.*//' |
  grep -vx __stack_chk_fail | sort | tr '\n' ' ')
expected="__errno_location __register_atfork clock_gettime free malloc pread pthread_mutex_lock \
pthread_mutex_unlock pthread_setcancelstate "
[ "$(uname -m)" = x86_64 ] ||
  expected="$expected close fstat mmap munmap open sched_yield stat "
expected=$(echo $expected | tr ' ' '\n' | sort | tr '\n' ' ')
[ "$imported" = "$expected" ] || fail "imports '$imported', not '$expected'"

if nm -D --undefined-only "$module" | grep -Ew 'getenv|secure_getenv|__libc_secure_getenv|environ'; then
    fail "reads the environment"
fi
# It answers from the database alone: the library's text scan is not in it.
if nm "$module" | grep -E '_servent_(getline|parseline)'; then
    fail "holds the services file's parser"
fi
# It copies each entry into the caller's buffer: the source module's
# decoding into a state, and the builder's encoding, are not in it either.
if nm -C "$module" | grep -E '_servent_parsedb|decode_copy|encode_servent|encode_reference|decode_and_mark'; then
    fail "holds code it never calls"
fi
echo "check_module.sh: $module: ok"
