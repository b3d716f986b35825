#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Run by debian_test.sh as root inside the container it booted, from the
# source tree, with the packages just built beside it in /srv/servdb.
#   install  installs them as an administrator does, then puts servdb on the
#            services line of nsswitch.conf
#   booted   after a reboot: the chain edit -> servdb.path -> servdb.service
#            -> database -> module, a refused edit, a FIFO for a source, the
#            tests of the installed packages (debian/tests), a purge that
#            leaves nothing of servdb behind, nsswitch.conf as it was, and
#            the services lines that removing the module leaves
set -euo pipefail
fail() { echo "$*" >&2; exit 1; }
db=/var/lib/servdb/services.cdb
packages=(servdb libservdb1 libservdb-dev libnss-servdb)

# Waits up to 2 s, the bound an administrator is promised after an edit,
# for the command $@ to succeed; prints how long it took.
within_2s() {
    local start=${EPOCHREALTIME/./} tries
    for ((tries = 40; tries > 0; tries--)); do
        "$@" >/dev/null 2>&1 && break
        sleep 0.05
    done
    ((tries > 0)) || return 1
    echo "$(((${EPOCHREALTIME/./} - start) / 1000)) ms"
}

module_answers() { getent -s services:servdb services "$@"; }
is_fresh() { servdb status >/dev/null; }
# Whether servdb.service has ended a run begun after the invocation $1.
ran_after() {
    local now
    now=$(systemctl show -P InvocationID servdb.service)
    [ "$now" != "$1" ] && [ "$(systemctl show -P ActiveState servdb.service)" != activating ]
}
# Whether systemd has nothing left to do, the runs of earlier edits ended.
settled() { [ -z "$(systemctl list-jobs --no-legend)" ]; }
# What servdb said in the unit's last run.
said() {
    journalctl -q -o cat "_SYSTEMD_INVOCATION_ID=$(systemctl show -P InvocationID servdb.service)" |
        grep '^servdb: ' || true
}
# Whether the journal has it yet.
said_something() { [ -n "$(said)" ]; }

# A package that updates /etc/services fires the trigger, as this does: the
# database is rebuilt, silently.  On a file that --strict refuses the
# trigger succeeds all the same, and says once on stderr which line and what
# to do; the postinst runs as dpkg runs it, in a private mount namespace with
# a services file and a database directory of its own.
triggers() {
    local before
    before=$(stat -c %i "$db")
    dpkg-trigger --no-await /etc/services
    dpkg --triggers-only servdb >/root/trigger.log 2>&1 || fail "the trigger failed: $(cat /root/trigger.log)"
    ! grep '^servdb: ' /root/trigger.log || fail "the trigger printed the lines above"
    [ "$(stat -c %i "$db")" != "$before" ] || fail "the /etc/services trigger did not rebuild $db"

    printf 'echo 7/tcp\noctal 010/tcp\n' >/root/services
    unshare -m sh -c 'mount --bind /root/services /etc/services && mount -t tmpfs none /var/lib/servdb &&
        /var/lib/dpkg/info/servdb.postinst triggered /etc/services' >/root/out 2>/root/err ||
        fail "the postinst failed on a file that --strict refuses: $(cat /root/err)"
    [ ! -s /root/out ] && [ "$(wc -l </root/err)" -eq 1 ] &&
        grep -q '^servdb: /etc/services:2: port 010 .* (--strict)\.  Mend the file' /root/err ||
        fail "the postinst said on a refused file: $(cat /root/out /root/err)"
    rm /root/services
}

install() {
    local output
    cp /etc/nsswitch.conf /root/nsswitch.conf.before
    local debs=()
    for p in "${packages[@]}"; do debs+=(/srv/servdb/"${p}"_*.deb); done
    dpkg -i "${debs[@]}" >/root/install.log 2>&1 || fail "dpkg -i: $(cat /root/install.log)"
    # The maintainer scripts say nothing on success.
    ! grep '^servdb: ' /root/install.log || fail "installing the packages printed the lines above"
    [ -f "$db" ] || fail "installing servdb built no $db"
    is_fresh || fail "the database built on install is not fresh: $(servdb status 2>&1)"
    output=$(strace -f -qq -e trace=openat -o /root/trace servdb port 22/tcp) || true
    [[ "$output" =~ ^ssh\ +22/tcp ]] || fail "the installed servdb port 22/tcp printed '$output'"
    grep -q "\"$db\".* = [0-9]" /root/trace || fail "servdb port 22/tcp did not open $db"
    ! grep -q '"/etc/services"' /root/trace || fail "servdb port 22/tcp read /etc/services, not $db"
    triggers
    [ "$(systemctl is-enabled servdb.path)" = enabled ] || fail "servdb.path is not enabled"
    [ "$(systemctl is-enabled servdb.service)" = enabled ] || fail "servdb.service is not enabled for the boot"
    [ "$(systemctl is-active servdb.path)" = active ] || fail "servdb.path was not started"
    # Installing the module switched nothing on.
    cmp -s /etc/nsswitch.conf /root/nsswitch.conf.before || fail "installing changed nsswitch.conf"
    # The administrator's step, from README.Debian, in front of whatever the
    # line names.
    sed -i 's/^services:\([[:space:]]*\)/services:\1servdb [NOTFOUND=return] /' /etc/nsswitch.conf
    grep -q '^services:[[:space:]]*servdb \[NOTFOUND=return\] ' /etc/nsswitch.conf ||
        fail "no services line to put servdb on: $(cat /etc/nsswitch.conf)"
}

# The score, out of 10 (lower is safer), that systemd gives the unit.
exposure() {
    systemd-analyze security --no-pager servdb.service | sed -n 's/.*Overall exposure level for servdb.service: \([0-9.]*\) .*/\1/p'
}

chain() {
    [ "$(systemctl is-active servdb.path)" = active ] || fail "servdb.path is not active after boot"
    # The boot's rebuild: the overlay that the container's root is has a
    # device number of its own at each boot, so the database built before
    # records another.
    [ "$(systemctl show -P Result servdb.service)" = success ] &&
        [ -n "$(systemctl show -P ExecMainExitTimestamp servdb.service)" ] || fail "servdb.service did not run at boot"
    is_fresh || fail "not fresh after boot: $(servdb status 2>&1)"
    local score
    score=$(exposure)
    echo "systemd-analyze security servdb.service: $score"
    awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.0) }' || fail "servdb.service is exposed $score, above 2.0"
    [ "$(systemctl show -P TimeoutStartUSec servdb.service)" != infinity ] || fail "servdb.service has no start timeout"
    module_answers 22/tcp | grep -q '^ssh ' || fail "the module does not answer 22/tcp"

    # An edit by appending, as an administrator does.
    echo "servdb-test 65000/tcp" >>/etc/services
    printf 'edit to answer: '
    within_2s module_answers 65000/tcp || fail "the edit was not answered by the module within 2 s"
    is_fresh || fail "not fresh after the edit: $(servdb status 2>&1)"

    # A refused edit: the database stays as it was, byte for byte; the
    # module is unavailable and the file answers.
    within_2s settled >/dev/null || fail "systemd still has jobs: $(systemctl list-jobs)"
    cp "$db" /root/db.before
    local before status=0 tries
    before=$(systemctl show -P InvocationID servdb.service)
    echo "octal 010/tcp" >>/etc/services
    within_2s ran_after "$before" >/dev/null || fail "servdb.service did not run on the refused edit"
    [ "$(systemctl show -P Result servdb.service)" = exit-code ] || fail "servdb.service did not fail on 010"
    # The journal takes the unit's line in its own time, later under load:
    # up to 10 s, which bounds the journal's lag, not servdb's.
    for ((tries = 200; tries > 0; tries--)); do
        said_something && break
        sleep 0.05
    done
    [ "$(said | wc -l)" -eq 1 ] && said | grep -q '^servdb: /etc/services:[0-9]*: port 010 .*(--strict)' ||
        fail "servdb.service said on the refused edit: $(said)"
    cmp -s "$db" /root/db.before || fail "the refused build changed the database"
    servdb status >/dev/null 2>&1 || status=$?
    [ $status -eq 2 ] || fail "servdb status exited $status on a refused edit, not 2"
    ! module_answers 22/tcp >/dev/null || fail "the module answered from a stale database"
    getent services octal/tcp | grep -q '^octal  *8/tcp$' ||
        fail "the file did not answer octal/tcp: '$(getent services octal/tcp)'"

    # Mending, by an editor that writes a new file and renames it over.
    sed -i '/^octal /d' /etc/services
    printf 'mended to fresh: '
    within_2s is_fresh || fail "mending the file did not rebuild the database"
    module_answers 65000/tcp >/dev/null || fail "the module does not answer after the mend"

    # A FIFO for a source: the unit fails at once, saying why, and hangs
    # nothing; the file back, the database is rebuilt.  The FIFO starts the
    # unit through servdb.path too: its run may be the one the start joins.
    within_2s settled >/dev/null || fail "systemd still has jobs: $(systemctl list-jobs)"
    before=$(systemctl show -P InvocationID servdb.service)
    mv /etc/services /root/services
    mkfifo /etc/services
    timeout 20 systemctl start servdb.service 2>/dev/null && fail "servdb.service built from a FIFO"
    ran_after "$before" && [ "$(systemctl show -P Result servdb.service)" = exit-code ] ||
        fail "servdb.service did not fail at once on a FIFO"
    # The journal takes the unit's line in its own time, later under load:
    # up to 10 s, which bounds the journal's lag, not servdb's.
    for ((tries = 200; tries > 0; tries--)); do
        said_something && break
        sleep 0.05
    done
    said | grep -q '^servdb: /etc/services: is not a regular file' ||
        fail "servdb.service said on a FIFO: $(said)"
    rm /etc/services
    mv /root/services /etc/services
    within_2s is_fresh >/dev/null || fail "the file back, the database was not rebuilt"

    # The database's directory removed by hand, to start afresh: the next
    # edit makes it again and rebuilds, as 'servdb build' would.
    within_2s settled >/dev/null || fail "systemd still has jobs: $(systemctl list-jobs)"
    rm -r /var/lib/servdb
    echo "servdb-again 65001/tcp" >>/etc/services
    within_2s is_fresh >/dev/null ||
        fail "with its directory removed, the database was not rebuilt: $(systemctl status servdb.service 2>&1 | tail -3)"
    [ "$(stat -c %a /var/lib/servdb)" = 755 ] || fail "/var/lib/servdb made again with mode $(stat -c %a /var/lib/servdb)"
}

# The tests of the installed packages, each from the source tree, as
# autopkgtest runs them: 77 is a skip for a test whose restrictions say
# skippable, a failure for any other.
package_tests() {
    local name restrictions status
    while read -r name restrictions; do
        status=0
        debian/tests/"$name" >/root/test.log 2>&1 || status=$?
        if [ $status -eq 0 ]; then
            echo "debian/tests/$name: passed"
        elif [ $status -eq 77 ] && [[ " $restrictions " == *" skippable "* ]]; then
            echo "debian/tests/$name: skipped: $(tail -n 1 /root/test.log)"
        else
            cat /root/test.log >&2
            fail "debian/tests/$name exited $status"
        fi
    done < <(awk '/^Tests:/ { if (name) print name, r; name = $2; r = "" }
                  /^Restrictions:/ { $1 = ""; gsub(",", " "); r = $0 }
                  END { if (name) print name, r }' debian/tests/control)
}

purge() {
    local files=() path left
    for p in "${packages[@]}"; do
        while read -r path; do
            [ -d "$path" ] || files+=("$path")
        done < <(dpkg -L "$p")
    done
    dpkg --purge "${packages[@]}" >/root/purge.log 2>&1 || fail "dpkg --purge: $(cat /root/purge.log)"
    for path in "${files[@]}"; do
        [ ! -e "$path" ] && [ ! -L "$path" ] || fail "left behind after purge: $path"
    done
    # Nothing named after servdb anywhere, links of the units included; the
    # pages that man formatted for systemd-analyze verify are man's cache.
    left=$(find / -xdev \( -path /srv -o -path /proc -o -path /sys -o -path /dev -o -path /var/cache/man \) \
        -prune -o -name '*servdb*' -print)
    [ -z "$left" ] || fail "left behind after purge: $left"
    [ -z "$(systemctl list-unit-files --no-legend 'servdb*')" ] || fail "systemd still knows servdb's units"
    # The administrator's servdb is gone from the services line, and the
    # rest of the file is as it was, byte for byte.
    cmp /etc/nsswitch.conf /root/nsswitch.conf.before ||
        fail "after purge nsswitch.conf is not as before: $(diff /root/nsswitch.conf.before /etc/nsswitch.conf)"
}

# The services line as an administrator may have written it, and as
# removing the module must leave it: servdb and its action off, the rest
# byte for byte, another module whose name begins alike left alone.
services_lines() {
    local dpkg_action written expected
    while IFS='|' read -r dpkg_action written expected; do
        dpkg -i /srv/servdb/libnss-servdb_*.deb >/root/install.log 2>&1 || fail "dpkg -i: $(cat /root/install.log)"
        sed "s/^services:.*/$written/" /root/nsswitch.conf.before >/etc/nsswitch.conf
        sed "s/^services:.*/$expected/" /root/nsswitch.conf.before >/root/nsswitch.conf.expected
        dpkg "$dpkg_action" libnss-servdb >/root/purge.log 2>&1 || fail "dpkg $dpkg_action: $(cat /root/purge.log)"
        cmp -s /etc/nsswitch.conf /root/nsswitch.conf.expected ||
            fail "dpkg $dpkg_action left '$(grep '^services:' /etc/nsswitch.conf)' of '$written'"
    done <<'LINES'
--purge|services: files servdb|services: files
--purge|services:\tdb servdb files # servdb before files|services:\tdb files # servdb before files
--purge|services: servdbx files|services: servdbx files
--remove|services: servdb [NOTFOUND=return] files|services: files
LINES
    dpkg --purge libnss-servdb >/root/purge.log 2>&1 || fail "dpkg --purge: $(cat /root/purge.log)"
    cp /root/nsswitch.conf.before /etc/nsswitch.conf
}

case $1 in
install) install ;;
booted)
    chain
    package_tests
    purge
    services_lines
    ;;
*) fail "usage: $0 install|booted" ;;
esac
