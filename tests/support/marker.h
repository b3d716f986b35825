// SPDX-License-Identifier: MIT
// The marker record that every services database starts with, for tests
// that lay a database out by hand: without it the reader refuses the file.
#pragma once

#include <string>

#include "netdb/db/format.h"

namespace servdb::test {

inline std::string marker_key_bytes() {
    return std::string(reinterpret_cast<const char *>(marker_key), marker_key_size);
}

// The value of a marker for `entries` entries, built from `source` (by
// default no file, which is never current).
inline std::string marker_value_bytes(uint32_t entries = 0, const db_source &source = {}) {
    db_marker marker{};
    marker.version = db_version;
    marker.entries = entries;
    marker.source = source;
    unsigned char value[marker_value_max];
    uint32_t length = encode_marker(marker, value);
    return std::string(reinterpret_cast<const char *>(value), length);
}

} // namespace servdb::test
