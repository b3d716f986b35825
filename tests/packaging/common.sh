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

