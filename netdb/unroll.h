// SPDX-License-Identifier: MIT
// SERVDB_UNROLL(n) before a loop asks the compiler to unroll it n times.
// Only where it optimises: without optimisation GCC ignores the request and
// warns that it did ("ignoring loop annotation"), which would fail a Debug
// build with warnings as errors, ours or a parent project's.
#pragma once

#define SERVDB_PRAGMA(text) _Pragma(#text)
#if defined(__OPTIMIZE__)
#define SERVDB_UNROLL(n) SERVDB_PRAGMA(GCC unroll n)
#else
#define SERVDB_UNROLL(n)
#endif
