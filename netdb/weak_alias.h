// SPDX-License-Identifier: MIT
// The plain name of a public routine: a weak alias of its underscore name.
// It is bound by symbol name, under a C++ name of its own, so that the
// platform's <netdb.h>, which servdb.h includes and which may declare another
// routine of the plain name, does not clash with it.  Where the platform has
// such a routine the libraries keep the alias to themselves (the version
// script and the archive's localised symbols); elsewhere they export it.
#pragma once

#include "servdb.h"

#define SERVDB_WEAK_ALIAS(plain, underscore)                                                       \
    __asm__(#plain) SERVDB_API __attribute__((weak, alias(#underscore)))
