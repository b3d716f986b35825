# SPDX-License-Identifier: MIT
# Helpers of the packaging test scripts, which source this file after
# setting `tmp`, a directory of their own, and `status=0`.

fail() {
    echo "$*"
    status=1
}

# Runs a command quietly, showing its output only when it fails.
quiet() {
    if ! "$@" >"$tmp/log" 2>&1; then
        cat "$tmp/log"
        echo "failed: $*"
        exit 1
    fi
}

# Runs dpkg quietly as `quiet` does, waiting (up to five minutes) while
# another dpkg or apt on the host holds its lock.
dpkg_waiting() {
    local tries=150
    until dpkg "$@" >"$tmp/log" 2>&1; do
        if ! grep -q 'dpkg frontend lock' "$tmp/log" || ((--tries == 0)); then
            cat "$tmp/log"
            echo "failed: dpkg $*"
            exit 1
        fi
        sleep 2
    done
}
