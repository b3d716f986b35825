#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build tree into a temporary prefix, checks what lands there,
# and builds and runs programs against it from outside the project: in C
# through pkg-config, and in C and C++ through the CMake package.  servdb.pc
# is checked as installed there, moved elsewhere, and installed to /usr (in
# a staging directory), where pkg-config prints nothing but -lservdb.
#
# Environment: BUILD_DIR, FIXTURE, LIBDIR, INCLUDEDIR, MANDIR, BINDIR (the
# install layout, relative to the prefix), SHARED_FILES (the shared library's
# file names), CC, CXX, GENERATOR and SANITIZE (compiler flags the libraries
# were built with, empty for none).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
status=0

# shellcheck source=common.sh
. "$here/common.sh"

expect_http() {
    local name=$1 output
    shift
    output=$("$@" "$FIXTURE") || true
    [ "$output" = "http 80/tcp www web" ] || fail "$name printed '$output', not 'http 80/tcp www web'"
}

# Whether the program loads the shared library.
links_shared() {
    readelf -d "$1" | grep -q '(NEEDED).*\[libservdb\.so\.'
}

quiet cmake --install "$BUILD_DIR" --prefix "$prefix"

installed=("$INCLUDEDIR/servdb.h" "$LIBDIR/libservdb.a" "$LIBDIR/pkgconfig/servdb.pc"
    "$LIBDIR/cmake/servdb/servdbConfig.cmake" "$LIBDIR/cmake/servdb/servdbConfigVersion.cmake"
    "$MANDIR/man1/servdb.1" "$BINDIR/servdb")
for page in getservbyport_r _getservbyport_r getservbyname_r _getservbyname_r getservent_r \
    _getservent_r setservent_r _setservent_r endservent_r _endservent_r servdb_version; do
    installed+=("$MANDIR/man3/$page.3servdb")
done
for name in $SHARED_FILES; do installed+=("$LIBDIR/$name"); done
for path in "${installed[@]}"; do
    [ -e "$prefix/$path" ] || fail "not installed: $path"
done

export PKG_CONFIG_PATH=$prefix/$LIBDIR/pkgconfig
libdir=$(pkg-config --variable=libdir servdb)
flags=$(pkg-config --cflags --libs servdb)
[ "$flags" = "-I$prefix/$INCLUDEDIR -L$prefix/$LIBDIR -lservdb " ] ||
    fail "servdb.pc installed under $prefix gives '$flags'"

cflags=(-std=c11 -Wall -Wextra -Wpedantic -Werror $SANITIZE)
quiet "$CC" "${cflags[@]}" "$here/consumer_c/lookup.c" -o "$tmp/lookup_c" \
    $(pkg-config --cflags --libs servdb)
expect_http "the C program linked with -lservdb" env LD_LIBRARY_PATH="$libdir" "$tmp/lookup_c"

# The version: the library that a program linked with -lservdb loads, by the
# SONAME of the installed libservdb.so, says servdb.pc's, as its header and
# the installed command do.
cat >"$tmp/version.c" <<'EOF'
#include <servdb.h>
#include <stdio.h>
int main(void) {
    printf("%s %s %d.%d.%d\n", servdb_version(), SERVDB_VERSION, SERVDB_VERSION_MAJOR,
           SERVDB_VERSION_MINOR, SERVDB_VERSION_PATCH);
    return 0;
}
EOF
quiet "$CC" "${cflags[@]}" "$tmp/version.c" -o "$tmp/version" $(pkg-config --cflags --libs servdb)
version=$(pkg-config --modversion servdb)
told=$(LD_LIBRARY_PATH="$libdir" "$tmp/version")
[ "$told" = "$version $version $version" ] ||
    fail "servdb.pc says $version; the library, its header and their numbers say '$told'"
soname=$(readelf -d "$libdir/libservdb.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
needed=$(readelf -d "$tmp/version" | sed -n 's/.*(NEEDED).*\[\(libservdb[^]]*\)\]/\1/p')
[ -n "$soname" ] && [ "$needed" = "$soname" ] && [ -e "$libdir/$soname" ] ||
    fail "the program needs '$needed'; the installed library's SONAME is '$soname'"
[ "$("$prefix/$BINDIR/servdb" --version)" = "servdb $version" ] ||
    fail "the installed servdb --version says '$("$prefix/$BINDIR/servdb" --version)'"

# The archive needs nothing but the C library: the C compiler links it alone.
[ -z "$(pkg-config --static --libs-only-l servdb | sed 's/-lservdb//; s/ //g')" ] ||
    fail "servdb.pc names libraries beyond -lservdb: $(pkg-config --static --libs servdb)"
quiet "$CC" "${cflags[@]}" "$here/consumer_c/lookup.c" -o "$tmp/lookup_c_static" \
    $(pkg-config --cflags servdb) "$libdir/libservdb.a"
expect_http "the C program linked with libservdb.a" "$tmp/lookup_c_static"

for lang in c cxx; do
    quiet cmake -S "$here/consumer_$lang" -B "$tmp/$lang" -G "$GENERATOR" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
        -DCMAKE_C_FLAGS="$SANITIZE" -DCMAKE_CXX_FLAGS="$SANITIZE" \
        -DCMAKE_EXE_LINKER_FLAGS="$SANITIZE"
    found=$(sed -n 's/^servdb_DIR:PATH=//p' "$tmp/$lang/CMakeCache.txt")
    [ "$(realpath "$found")" = "$(realpath "$prefix/$LIBDIR/cmake/servdb")" ] ||
        fail "find_package found servdb in $found, not under $prefix"
    quiet cmake --build "$tmp/$lang"
    expect_http "the $lang program linked with servdb::servdb_static" "$tmp/$lang/lookup_static"
    expect_http "the $lang program linked with servdb::servdb" "$tmp/$lang/lookup_shared"
    # servdb::servdb is the shared library, servdb::servdb_static the archive.
    links_shared "$tmp/$lang/lookup_shared" ||
        fail "the $lang program linked with servdb::servdb does not load libservdb.so"
    ! links_shared "$tmp/$lang/lookup_static" ||
        fail "the $lang program linked with servdb::servdb_static loads libservdb.so"
done

# A tree moved after installing: pkg-config is told its new prefix.
moved=$tmp/moved
mv "$prefix" "$moved"
flags=$(PKG_CONFIG_PATH=$moved/$LIBDIR/pkgconfig pkg-config --define-variable=prefix="$moved" \
    --cflags --libs servdb)
[ "$flags" = "-I$moved/$INCLUDEDIR -L$moved/$LIBDIR -lservdb " ] ||
    fail "servdb.pc of a tree moved to $moved gives '$flags'"

# Installed to /usr, servdb's directories are the system's, which
# pkg-config leaves out.
staged=$tmp/staged
quiet env DESTDIR="$staged" cmake --install "$BUILD_DIR" --prefix /usr
flags=$(PKG_CONFIG_PATH=$staged/usr/$LIBDIR/pkgconfig pkg-config --cflags --libs servdb)
[ "$flags" = "-lservdb " ] || fail "servdb.pc installed to /usr gives '$flags', not just -lservdb"

exit $status
