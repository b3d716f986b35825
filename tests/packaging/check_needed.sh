#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails unless the shared library needs the C library alone: no C++ runtime,
# no libm, no libgcc_s, so that a C program loads nothing more with it.
set -euo pipefail
lib=$1
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
if [ "$needed" != "libc.so.6" ]; then
    echo "$lib needs:"
    echo "$needed"
    echo "expected libc.so.6 alone"
    exit 1
fi
