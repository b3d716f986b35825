// SPDX-License-Identifier: MIT
// SERVDB_SSE2 is defined where the text layer's loops use SSE2: on a host
// that has it, unless SERVDB_PORTABLE asks for the portable code alone (as
// tools/ci-portable builds it).  The one place it is decided.
#pragma once

#if defined(__SSE2__) && !defined(SERVDB_PORTABLE)
#include <emmintrin.h>
#define SERVDB_SSE2 1
#endif
