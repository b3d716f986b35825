#!/bin/sh
# SPDX-License-Identifier: MIT
# The system calls of a process's first lookup through the module, as
# strace sees them, and of the next: hits by port and by name whose slots
# and records lie past the first page, early hits whose records lie in
# it, and misses.  The first lookup opens the database and looks at it,
# reads its table of tables (with the first page), makes the page cache,
# looks at the services file it was built from, reads the pages of its
# probe (the slots' and the record's, and by name the record it refers
# to), a page at a time, each fetch on two pages at most, and confirms
# them all by one more look at the database: six calls and the pages' reads,
# never a stat of the database before the open, a second read of the first
# page, a third look at the database or a wake-up of a once-flag.  The next lookup,
# within the recheck interval, makes none.  Skipped without strace.
#
#   first_calls_test.sh SERVDB PROGRAM FIXTURE_DIR
set -eu
servdb=$1 program=$2 dir=$3
fail() { echo "first_calls_test.sh: $*" >&2; exit 1; }
command -v strace >/dev/null || { echo "first_calls_test.sh: no strace: skipped"; exit 77; }

mkdir -p "$dir"
# 4,000 entries: a database of many pages.
awk 'BEGIN { for (p = 1; p <= 4000; ++p) printf "s%d %d/tcp a%d\n", p, p, p }' >"$dir/services"
rm -f "$dir/services.cdb"
"$servdb" build -q -o "$dir/services.cdb" "$dir/services"
trace=$dir/first-calls.txt

# The calls between the marks N and N+1 of the last run, one a line.
calls_after_mark() {
    awk -v n="$1" '/^getppid\(/ { seen++; next } seen == n' "$trace"
}

check() { # STATUS MOST_PAGES KIND KEY PROTO
    want=$1 most=$2
    shift 2
    status=0
    strace -qq -s 0 -o "$trace" "$program" "$@" || status=$?
    [ "$status" -eq "$want" ] || fail "$*: exit $status, not $want"
    first=$(calls_after_mark 1)
    count=$(printf '%s\n' "$first" | grep -c . || true)
    pages=$(printf '%s\n' "$first" | grep -c '^pread64(.*, [1-9][0-9]*) *= ' || true)
    [ "$pages" -le "$most" ] || fail "$*: the first lookup reads $pages pages:
$first"
    [ "$((count - pages))" -eq 6 ] || fail "$*: the first lookup makes $count system calls:
$first"
    looks=$(printf '%s\n' "$first" | grep -c '^newfstatat([0-9]*, ""' || true)
    [ "$looks" -le 2 ] || fail "$*: the first lookup looks at the database $looks times:
$first"
    ! printf '%s\n' "$first" | grep -q '^futex' || fail "$*: the first lookup wakes a futex"
    # The calls the C library makes for open, stat and fstat, which a
    # process's system-call filter lets through.
    ! printf '%s\n' "$first" | grep -qE '^(open|stat|fstat)\(' ||
        fail "$*: the first lookup makes calls the C library does not:
$first"
    ! printf '%s\n' "$first" | grep -q "stat.*\"$dir/services.cdb\"" ||
        fail "$*: the first lookup stats the database before opening it"
    zero=$(printf '%s\n' "$first" | grep -c '^pread64(.*, 0) *= ' || true)
    [ "$zero" -eq 1 ] || fail "$*: the first page is read $zero times:
$first"
    next=$(calls_after_mark 2)
    [ -z "$next" ] || fail "$*: the next lookup makes system calls:
$next"
}

# The slots and a record by port; by name also the record referred to.
check 0 4 port 3999 tcp
check 0 6 name a3999 tcp
check 0 4 port 1 tcp
check 0 6 name s1 tcp
check 2 2 port 4001 tcp
check 2 2 name nothing tcp
echo "first_calls_test.sh: ok"
