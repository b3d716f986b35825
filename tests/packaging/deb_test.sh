#!/usr/bin/env bash
# Builds the Debian package from the build tree into a directory of its own,
# unpacks it into a temporary root and runs what it holds from there: the
# servdb command, and a C program built against the packaged library.
#
# Environment: BUILD_DIR, FIXTURE, VERSION, BINDIR, LIBDIR (the absolute
# install directories, as inside the package), CC, SANITIZE (compiler flags
# the libraries were built with, empty for none) and SANITIZE_LINK (what
# linking them with the C compiler then takes).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

# shellcheck source=common.sh
. "$here/common.sh"

# The package's files come from the build tree's install script, as they do
# when cpack installs the project, but without the build that cpack runs
# first: that would relink whatever is out of date while other tests run it.
quiet cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$tmp/out" \
    -D CPACK_INSTALL_CMAKE_PROJECTS= -D CPACK_INSTALL_SCRIPTS="$BUILD_DIR/cmake_install.cmake"
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
    echo "cpack made no single .deb:" "${debs[@]}"
    exit 1
}
deb=${debs[0]}
for field in "Package servdb" "Version $VERSION"; do
    value=$(dpkg-deb -f "$deb" "${field%% *}")
    [ "$value" = "${field#* }" ] || fail "the package's ${field%% *} is '$value', not '${field#* }'"
done
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package names no maintainer"

root=$tmp/root
quiet dpkg-deb -x "$deb" "$root"
servdb=$root$BINDIR/servdb
output=$("$servdb" --version) || true
[ "$output" = "servdb $VERSION" ] || fail "the packaged servdb --version printed '$output'"
output=$("$servdb" port --file "$FIXTURE" 80/tcp) || true
expected=$(printf '%-21s %s' http '80/tcp www web')
[ "$output" = "$expected" ] || fail "the packaged servdb port printed '$output', not '$expected'"

export PKG_CONFIG_PATH=$root$LIBDIR/pkgconfig
quiet "$CC" -std=c11 -Wall -Wextra -Wpedantic -Werror $SANITIZE "$here/consumer_c/lookup.c" \
    -o "$tmp/lookup" $(pkg-config --cflags --libs servdb) $SANITIZE_LINK
output=$(LD_LIBRARY_PATH=$root$LIBDIR "$tmp/lookup" "$FIXTURE") || true
[ "$output" = "http 80/tcp www web" ] ||
    fail "a program built against the packaged library printed '$output'"

exit $status
