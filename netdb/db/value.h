// SPDX-License-Identifier: MIT
// The value that the keyed services database stores for one entry; the keys
// it is stored under are in format.h.
//
// Value layout (numbers most significant byte first unless said otherwise):
//
//   size    content
//   2       the port number
//   1       m, the length of the protocol name (1 to SERVENT_NAME_MAX)
//   m       the protocol name
//   1       0x00
//   1       k, the number of aliases (0 to SERVENT_ALIASES_MAX)
//   2(k+1)  where the official name and then each alias start, counted from
//           the value's first byte, least significant byte first
//   ...     the official name, then each alias, each 1 to SERVENT_NAME_MAX
//           bytes followed by 0x00
//   4       servent_checksum() of every byte before it, least significant first
//
// The strings are stored NUL-terminated, and their places stored, so that
// a decoded entry points into the value and finds each string without
// walking the ones before it.  The first 4 + m bytes are the record prefix
// that the lookup checks before it decodes the rest.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "netdb/db/format.h"
#include "servdb.h"

namespace servdb {

// The fewest bytes a value takes: port, m, one byte of protocol, NUL, k, the
// name's offset, one byte of name, NUL, checksum.
constexpr uint32_t smallest_value = 2 + 1 + 1 + 1 + 1 + 2 + 1 + 1 + 4;

// The places of a value's names, least significant byte first.
inline uint32_t value_le16(const unsigned char *p) {
    return p[0] | uint32_t(p[1]) << 8;
}

// Encodes `entry` (s_port in network byte order) into `value` and returns
// the value's length, or 0 when the entry is beyond the limits of servdb.h.
uint32_t encode_servent(const servent &entry, unsigned char (&value)[SERVENT_VALUE_MAX]) noexcept;

// Decodes `value`, `length` bytes, in place into `entry`, its aliases in
// `aliases_out` (room for SERVENT_ALIASES_MAX + 1): the strings point into
// the value.  Null unless the value has a length a value may have, carries
// its checksum and is well-formed.  Decoding only reads the value.
servent *decode_checked(char **aliases_out, servent &entry, const void *value,
                        uint32_t length) noexcept;

// What copy_servent made of a value.
enum class servent_copy { ok, too_small, damaged };

// Decodes a value into `entry`, laying its alias list and strings out in the
// caller's `buf` of `buflen` bytes, as the platform's reentrant lookups do.
// `damaged` when the value is not a well-formed entry, whatever the size of
// `buf`; `too_small` only for a well-formed entry that does not fit.
servent_copy copy_servent(const void *value, uint32_t length, servent &entry, char *buf,
                          size_t buflen) noexcept;

} // namespace servdb
