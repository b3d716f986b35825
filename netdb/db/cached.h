// SPDX-License-Identifier: MIT
// A value in the page cache of a database kept open (reader.h), decoded in
// place: checked whole the first time and marked (marks.h), so that later
// lookups point into it with no check.  For the source module's
// _servent_parsedb, whose kept-open lookups take this path; inline, as the
// lookup's whole decoding is this.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "netdb/db/marks.h"
#include "netdb/db/reader.h"
#include "netdb/db/value.h"
#include "netdb/unroll.h"
#include "servdb.h"

namespace servdb {

// Points `entry` into a value that has been decoded once already (its mark
// in the page cache says so): nothing is checked again.  Every name is
// found from its offset, which lies at a place the protocol name's length
// alone gives, so no load waits on the name before it.  The first few
// aliases are placed without a branch on their number, which differs from
// entry to entry: past the last alias's offset the name's first two bytes
// are read instead, and the pointers made of them lie beyond the list's end.
inline servent *decode_verified(char **aliases_out, servent &entry, unsigned char *value) {
    const unsigned char *count = value + 4 + value[2]; // after the protocol name's NUL
    uint32_t aliases = *count;
    const unsigned char *offsets = count + 3; // the aliases', after the name's
    char *strings = reinterpret_cast<char *>(value);
    entry.s_proto = strings + 3;
    entry.s_name = strings + value_le16(count + 1);
    constexpr uint32_t unbranched = 4;
    SERVDB_UNROLL(4)
    for (uint32_t i = 0; i < unbranched; ++i)
        aliases_out[i] = strings + value_le16(offsets + 2 * std::min(i, aliases));
    for (uint32_t i = unbranched; i < aliases; ++i)
        aliases_out[i] = strings + value_le16(offsets + 2 * i);
    aliases_out[aliases] = nullptr;
    uint16_t wire;
    memcpy(&wire, value, sizeof wire);
    entry.s_aliases = aliases_out;
    entry.s_port = wire;
    return &entry;
}

// decode_checked, and the value marked as checked when it is sound; out of
// line (value.cpp), so that the path of a value checked before saves no
// registers for it.
servent *decode_and_mark(const cdbr &db, char **aliases_out, servent &entry, const void *value,
                         uint32_t length) noexcept;

// Decodes `value`, `length` bytes (a length a value may have) lying in the
// page cache of `db`, in place into `entry` and `aliases_out`.  Null unless
// it is a well-formed entry.
inline servent *decode_in_cache(const cdbr &db, char **aliases_out, servent &entry,
                                const void *value, uint32_t length) {
    auto *p = const_cast<unsigned char *>(static_cast<const unsigned char *>(value));
    if (cdbr_checked(db, value)) return decode_verified(aliases_out, entry, p);
    return decode_and_mark(db, aliases_out, entry, value, length);
}

} // namespace servdb
