#!/bin/sh
# SPDX-License-Identifier: MIT
# The rebuild that servdb.path starts is sandboxed: systemd-analyze rates
# servdb.service 2.0 or lower (of 10, lower is safer), read from the source
# tree as any user.  packaging.debian rates the installed unit in a booted
# container too.  Skipped where systemd-analyze cannot rate a unit file
# alone (no systemd, or one before --offline).
#
# Usage: unit_exposure.sh SERVICE_FILE
set -eu
unit=$1
if ! command -v systemd-analyze >/dev/null || ! systemd-analyze security --help | grep -q -- --offline; then
    echo "skipped: this systemd-analyze cannot rate a unit file alone"
    exit 77
fi
output=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1) || true
score=$(printf '%s\n' "$output" | sed -n 's/.*Overall exposure level for servdb.service: \([0-9.]*\) .*/\1/p')
[ -n "$score" ] || { printf '%s\n' "$output"; echo "no score for $unit"; exit 1; }
echo "systemd-analyze security --offline=yes servdb.service: $score"
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || {
    printf '%s\n' "$output" | grep '✗'
    echo "servdb.service is exposed $score, above 2.0: the options above are missing"
    exit 1
}
