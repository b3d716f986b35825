// SPDX-License-Identifier: MIT
// The C library's string routines that the module's code calls, defined in
// the module itself and hidden, so that its calls bind inside it when it is
// linked.  Every symbol a module imports costs each process that loads it a
// lookup in every object loaded, at load (it is linked -z now): about 1,000
// instructions apiece, more than these routines take on the short strings
// of an entry.  Built with -fno-builtin (nss/CMakeLists.txt), so that the
// compiler does not turn their loops back into calls of the same routines.
#include <stddef.h>

#define HIDDEN [[gnu::visibility("hidden")]]

extern "C" {

HIDDEN void *memcpy(void *to, const void *from, size_t n) noexcept {
    auto *d = static_cast<unsigned char *>(to);
    const auto *s = static_cast<const unsigned char *>(from);
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
    return to;
}

// The checked copy that _FORTIFY_SOURCE makes of a memcpy into an object of
// known size (`room` bytes), as hardened builds (Debian's) compile: one that
// would overrun it ends the process, as the C library's does.
HIDDEN void *__memcpy_chk(void *to, const void *from, size_t n, size_t room) noexcept {
    if (n > room) __builtin_trap();
    return memcpy(to, from, n);
}

HIDDEN void *memchr(const void *p, int c, size_t n) noexcept {
    const auto *s = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (s[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char *>(s + i);
    return nullptr;
}

HIDDEN size_t strlen(const char *s) noexcept {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

HIDDEN int strncmp(const char *a, const char *b, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == '\0') return 0;
    }
    return 0;
}
}
