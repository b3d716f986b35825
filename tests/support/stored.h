// SPDX-License-Identifier: MIT
// Where a database file holds the value of a key, for tests that damage
// that very value.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>

#include "netdb/db/reader.h"

namespace servdb::test {

// Where the value stored under `key` lies in the file at `db`: its offset
// and length.
inline std::pair<size_t, uint32_t> stored_at(const std::string &db, const unsigned char *key,
                                             uint32_t keylen) {
    cdbr reader{};
    if (_cdbr_open(&reader, db.c_str(), 1) != 0) return {0, 0};
    const void *value;
    uint32_t length = 0;
    size_t at = 0;
    if (_cdbr_find(&reader, key, keylen, &value, &length) == 0)
        at = size_t(static_cast<const unsigned char *>(value) - reader._map);
    _cdbr_close(&reader);
    return {at, length};
}

} // namespace servdb::test
