#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds a small project that embeds servdb in a folder named
# servdb: only the library builds, with no warning under the parent's
# -Werror and without optimisation (no build type); the parent's build type,
# cache, flags and install rules stay its own, and its C and C++ programs
# find 80/tcp.
#
# Environment: SOURCE_DIR (servdb's), FIXTURE, CC, CXX, GENERATOR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

# shellcheck source=common.sh
. "$here/common.sh"

parent=$tmp/parent build=$tmp/build
mkdir "$parent"
cp "$here/embed/CMakeLists.txt" "$here/consumer_c/lookup.c" "$here/consumer_cxx/lookup.cpp" "$parent/"
ln -s "$SOURCE_DIR" "$parent/servdb"
quiet cmake -S "$parent" -B "$build" -G "$GENERATOR" -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX"
quiet cmake --build "$build"

cache=$build/CMakeCache.txt
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
[ -z "$build_type" ] || fail "embedding servdb set the parent's build type to '$build_type'"
if grep -m 5 -iE '^(gtest|gmock|pkg_config|libcdb|benchmark|cdb_command)' "$cache"; then
    fail "embedding servdb looked for the test or command dependencies above"
fi
for built in servdb/servdb servdb/tests; do
    [ ! -e "$build/$built" ] || fail "embedding servdb built $built"
done
if grep -rlE -- '-Wpedantic|-Wextra' "$build/CMakeFiles/lookup_c.dir" "$build/CMakeFiles/lookup_cxx.dir"; then
    fail "servdb's warning flags reached the parent's programs in the files above"
fi
quiet cmake --install "$build" --prefix "$tmp/prefix"
[ ! -e "$tmp/prefix" ] || fail "installing the parent installed servdb's files: $(find "$tmp/prefix" -type f)"

for program in lookup_c lookup_cxx; do
    output=$("$build/$program" "$FIXTURE") || true
    [ "$output" = "http 80/tcp www web" ] || fail "the parent's $program printed '$output'"
done
# lookup_cxx links servdb::servdb, the shared library; lookup_c the archive.
readelf -d "$build/lookup_cxx" | grep -q '(NEEDED).*\[libservdb\.so\.' ||
    fail "the parent's program linked with servdb::servdb does not load libservdb.so"
! readelf -d "$build/lookup_c" | grep -q '(NEEDED).*\[libservdb\.so\.' ||
    fail "the parent's program linked with servdb::servdb_static loads libservdb.so"

exit $status
