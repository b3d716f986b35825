# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by debian_test.sh: a minimal Debian of the host's release, booted
# with systemd as PID 1 by systemd-nspawn, for the packages to be installed
# into and never onto the host.  Its tree is made once by debootstrap and
# kept in the build tree (container_tree); each run boots an overlay of it
# whose writes go to the test's own directory, so the kept tree stays as
# debootstrap made it.  Needs root; the caller sets `tmp`.

# What the checks run in the container, beyond what boots: python3 for the
# module's test, a compiler and pkg-config for the development package's,
# man for systemd-analyze verify to find the units' documentation, strace
# to see which file the command reads.
container_packages=systemd,systemd-sysv,dbus,netbase,python3,build-essential,pkgconf,man-db,strace
container_mirror=http://deb.debian.org/debian
container_release=$(. /etc/os-release && echo "$VERSION_CODENAME")

# Makes the tree in CACHE_DIR unless it is there, then prints its path.
# Returns 77 when the Debian archive cannot be reached (no network), 1 when
# debootstrap fails all the same.
container_tree() {
    local key tree log
    key=$(echo "$container_release $container_packages" | md5sum | cut -c1-12)
    tree=$CACHE_DIR/$container_release-$key
    mkdir -p "$CACHE_DIR"
    # Two runs on one build tree may overlap: the first makes the tree.
    exec 8>"$CACHE_DIR/lock"
    flock -w 600 8 || { echo "another run held $CACHE_DIR/lock for ten minutes" >&2; return 1; }
    if [ ! -f "$tree/.complete" ]; then
        if ! wget -q -T 20 -O /dev/null "$container_mirror/dists/$container_release/InRelease"; then
            echo "skipped: the Debian archive ($container_mirror) cannot be reached" >&2
            return 77
        fi
        # A tree made for other packages or another release is of no more use.
        rm -rf "$CACHE_DIR"/*-*
        mkdir -p "$tree.new/debs"
        log=$tmp/debootstrap.log
        # The downloaded packages stay beside the tree being made, never in
        # the host's /var/cache/apt.
        if ! debootstrap --variant=minbase --include="$container_packages" \
            --cache-dir="$tree.new/debs" "$container_release" "$tree.new/root" \
            "$container_mirror" >"$log" 2>&1; then
            tail -n 20 "$log" >&2
            rm -rf "$tree.new"
            return 1
        fi
        rm -rf "$tree.new/debs"
        mv "$tree.new" "$tree"
        touch "$tree/.complete"
    fi
    exec 8>&-
    echo "$tree/root"
}

# The process that $1 started, if any (ps fails when there is none).
child_of() { ps -o pid= --ppid "$1" | tr -d ' ' || true; }

container_wrapper= # the process whose end ends the container, empty when none runs
container_leader=  # the container's systemd, as the host numbers it

# Boots an overlay of the tree $1 (its writes in $tmp/upper, kept from one
# boot to the next) with $2 mounted read-only at /srv/servdb, and waits until
# systemd has started everything.  The container runs in a PID namespace of
# its own whose first process (systemd-nspawn) dies with this shell, even
# killed: the kernel then ends every process of the container.  No network.
container_boot() {
    local lower=$1 share=$2 nspawn tries
    mkdir -p "$tmp/upper" "$tmp/work" "$tmp/root"
    setpriv --pdeathsig KILL unshare --pid --fork --kill-child --mount-proc sh -c '
        mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$2/root" &&
        exec systemd-nspawn -q -D "$2/root" -b -M "servdb-test-$$" --register=no --keep-unit \
            --private-network --console=pipe --bind-ro="$3:/srv/servdb"' \
        sh "$lower" "$tmp" "$share" </dev/null >>"$tmp/boot.log" 2>&1 &
    container_wrapper=$!
    # Up to 30 s for the container's systemd to exist: it takes a second.
    for ((tries = 300; tries > 0; tries--)); do
        nspawn=$(child_of "$container_wrapper")
        [ -z "$nspawn" ] || container_leader=$(child_of "$nspawn")
        [ -n "$container_leader" ] && [ "$(cat "/proc/$container_leader/comm" 2>/dev/null)" = systemd ] &&
            break
        kill -0 "$container_wrapper" 2>/dev/null || break
        sleep 0.1
    done
    [ "$tries" -gt 0 ] && kill -0 "$container_wrapper" 2>/dev/null ||
        { cat "$tmp/boot.log" >&2; echo "the container did not start" >&2; return 1; }
    # systemctl can wait for the boot to end once systemd listens, which
    # takes it a moment after it starts.
    for ((tries = 300; tries > 0; tries--)); do
        in_container test -S /run/systemd/private && break
        sleep 0.1
    done
    local state
    state=$(in_container timeout 120 systemctl is-system-running --wait) || true
    if [ "$state" != running ]; then
        in_container systemctl --failed --no-pager >&2 || true
        echo "the container's systemd is '$state' after boot, not running" >&2
        return 1
    fi
}

# Runs a command in the container as its root, from /srv/servdb/servdb.
in_container() {
    nsenter -t "$container_leader" -m -u -i -n -p -C -r -w -- env -i -C /srv/servdb/servdb \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

# Stops the container, as a shutdown does, or kills it after 30 s.
container_halt() {
    [ -n "$container_wrapper" ] || return 0
    local nspawn tries
    nspawn=$(child_of "$container_wrapper")
    # systemd-nspawn halts the container on SIGTERM.
    [ -z "$nspawn" ] || kill -TERM "$nspawn" 2>/dev/null || true
    for ((tries = 300; tries > 0; tries--)); do
        kill -0 "$container_wrapper" 2>/dev/null || break
        sleep 0.1
    done
    # The end of the namespace's first process ends all of it.
    if [ -n "$nspawn" ] && kill -0 "$container_wrapper" 2>/dev/null; then
        kill -KILL "$nspawn" 2>/dev/null || true
    fi
    wait "$container_wrapper" 2>/dev/null || true
    container_wrapper='' container_leader=''
}
