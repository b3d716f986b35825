// SPDX-License-Identifier: MIT
// The library's version, for programs that ask at run time which servdb
// they were loaded with.
#include "servdb.h"

extern "C" const char *servdb_version() noexcept {
    return SERVDB_VERSION;
}
