# SPDX-License-Identifier: MIT
# Sourced by the namespace tests, which set `dir` (a directory of their own,
# holding the services file to mount over /etc/services, if any), `ask`
# (ask.py) and `module_dir` (where the module is, or empty for the C
# library's own directories).  Needs root, for the mount namespace.

# Exits 77 (skipped) unless this process can make a mount namespace and
# there is an /etc/nsswitch.conf to mount a test one over; $1 names the test.
need_namespace() {
    if ! unshare -m true 2>/dev/null; then
        echo "$1: skipped: cannot make a mount namespace here"
        exit 77
    fi
    if [ ! -f /etc/nsswitch.conf ]; then
        echo "$1: skipped: no /etc/nsswitch.conf to mount a test one over"
        exit 77
    fi
}

# Everything the namespace answers with one services line: on standard
# output its answers, through getent and Python, to every key of its own
# listing, of the `files` listing and of $dir/more-keys (a listing, when
# there is one); its own listing in $dir/listing.
answers() {
    printf 'services: %s\n' "$1" >"$dir/nsswitch.conf"
    LD_LIBRARY_PATH=$module_dir unshare -m sh -c '
        set -e
        dir=$1 ask=$2
        [ ! -e "$dir/services" ] || mount --bind "$dir/services" /etc/services
        mount --bind "$dir/nsswitch.conf" /etc/nsswitch.conf
        # A name-service cache would answer from the host instead.
        for d in /run/nscd /var/run/nscd; do [ ! -d $d ] || mount -t tmpfs none $d; done
        getent services >"$dir/listing"
        {
            cat "$dir/listing"
            getent -s files services
            [ ! -e "$dir/more-keys" ] || cat "$dir/more-keys"
        } | awk '"'"'!seen[$0]++'"'"' >"$dir/list"
        # Every key in one getent, which prints nothing for a miss.
        while read -r name port aliases; do
            echo $port ${port%/*} $name $name/${port#*/} $aliases
        done <"$dir/list" >"$dir/keys"
        xargs getent services <"$dir/keys" || echo "exit $?"
        python3 "$ask" <"$dir/list"
    ' sh "$dir" "$ask"
}
