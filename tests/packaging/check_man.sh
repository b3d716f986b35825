#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when groff has anything to say about any of the manual pages given,
# relative to the current directory (the root of a man tree, so that the
# pages that include another with .so find it).
set -uo pipefail
status=0
for page in "$@"; do
    if ! output=$(groff -ww -man -z "$page" 2>&1) || [ -n "$output" ]; then
        echo "$page:"
        echo "$output"
        status=1
    fi
done
exit $status
