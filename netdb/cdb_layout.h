// The two primitives of the cdb layout that every reader of it needs: its
// little-endian numbers and its hash.
#pragma once

#include <stdint.h>

namespace servdb {

inline uint32_t cdb_number(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t cdb_hash(const unsigned char *key, uint32_t keylen) {
    uint32_t h = 5381;
    for (uint32_t i = 0; i < keylen; ++i) h = ((h << 5) + h) ^ key[i];
    return h;
}

} // namespace servdb
