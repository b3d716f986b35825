// SPDX-License-Identifier: MIT
// The module's copy-out: a value decoded into the caller's buffer, as the
// platform's reentrant lookups lay an entry out.
#include <stdint.h>
#include <string.h>

#include "netdb/db/value.h"

namespace servdb {

// Decodes and measures first, and writes to `buf` and `entry` only once everything fits, so a
// damaged or too_small result leaves both untouched.
servent_copy copy_servent(const void *value, uint32_t length, servent &entry, char *buf,
                          size_t buflen) noexcept {
    unsigned char copy[SERVENT_VALUE_MAX];
    char *aliases[SERVENT_ALIASES_MAX + 1];
    servent decoded;
    if (length < smallest_value || length > SERVENT_VALUE_MAX) return servent_copy::damaged;
    // The check and the copying out both read this private copy, so a change to `value` in between
    // cannot alter the lengths measured.
    memcpy(copy, value, length);
    if (!decode_checked(aliases, decoded, copy, length)) return servent_copy::damaged;

    size_t count = 0, strings = strlen(decoded.s_name) + strlen(decoded.s_proto) + 2;
    for (; aliases[count] != nullptr; ++count) strings += strlen(aliases[count]) + 1;
    // Bytes up to the next pointer boundary: with 8-byte pointers, an address of 3 modulo 8 gives
    // 5, an aligned one 0.
    size_t pad = -reinterpret_cast<uintptr_t>(buf) % alignof(char *);
    if (buflen < pad + (count + 1) * sizeof(char *) + strings) return servent_copy::too_small;

    char **list = reinterpret_cast<char **>(buf + pad);
    // The strings follow the list's closing null pointer, as chars need no alignment.
    char *at = reinterpret_cast<char *>(list + count + 1);
    auto put = [&at](const char *s) {
        size_t n = strlen(s) + 1;
        char *placed = static_cast<char *>(memcpy(at, s, n));
        at += n;
        return placed;
    };
    entry.s_name = put(decoded.s_name);
    entry.s_proto = put(decoded.s_proto);
    for (size_t i = 0; i < count; ++i) list[i] = put(aliases[i]);
    list[count] = nullptr;
    entry.s_aliases = list;
    entry.s_port = decoded.s_port;
    return servent_copy::ok;
}

} // namespace servdb
