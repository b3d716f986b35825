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

#include "netdb/db/reader.h"
#include "servdb.h"

namespace servdb {

// The fewest bytes a value takes: port, m, one byte of protocol, NUL, k, the
// name's offset, one byte of name, NUL, checksum.
constexpr uint32_t smallest_value = 2 + 1 + 1 + 1 + 1 + 2 + 1 + 1 + 4;

// Encodes `entry` (s_port in network byte order) into `value` and returns
// the value's length, or 0 when the entry is beyond the limits of servdb.h.
uint32_t encode_servent(const servent &entry, unsigned char (&value)[SERVENT_VALUE_MAX]) noexcept;

inline uint32_t servent_le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A checksum that changes whenever any single byte of its input changes.
// Each step is a bijection of the running sum for a fixed word and of the
// word for a fixed sum, so a change within any one word, and so any change
// of a single byte, always changes the result.
inline uint32_t servent_checksum(const unsigned char *bytes, uint32_t length) noexcept {
    auto mix = [](uint32_t sum, uint32_t word) {
        uint32_t x = sum ^ word;
        return (x << 13 | x >> 19) * 0x9e3779b1u;
    };
    uint32_t sum = 0x811c9dc5u ^ length;
    for (; length >= 4; bytes += 4, length -= 4) sum = mix(sum, servent_le32(bytes));
    unsigned char tail[4] = {};
    for (uint32_t i = 0; i < length; ++i) tail[i] = bytes[i];
    sum = mix(sum, servent_le32(tail));
    sum ^= sum >> 16;
    return sum * 0x85ebca6bu;
}

// A reference: the value of a key whose entry is stored under another key,
// naming that key's record.  Each entry's value is stored once, under its
// port key with its protocol (or under its order key, for an entry that
// repeats the port and protocol of an earlier one); every other key of it
// holds a reference, 8 bytes where a value takes 14 or more:
//
//   4   the position of the record that holds the value
//   4   servent_checksum() of the key's bytes followed by those 4 bytes
//
// The checksum covers the key as well, so a reference changed in any byte,
// or moved under another key, fails it: a damaged reference leads nowhere,
// never to another entry, a sound one or not.
constexpr uint32_t reference_size = 8;

// The reference stored under `key` (at most name_key_max bytes) to the
// record at `pos`.
void encode_reference(const unsigned char *key, uint32_t keylen, uint32_t pos,
                      unsigned char (&reference)[reference_size]) noexcept;

// The value of an entry that `found`, the value stored under `key` in `db`,
// stands for: `found` itself, or the value of the record that it refers to,
// read through `scratch` (as cdbr_lookup's: _CDBR_RECSIZE bytes, which
// `found` may lie in).  cdbr_found with *value and *length set, or
// cdbr_damaged for a reference that fails its checksum or leads to a record
// that is not inside the file, or that holds a reference again.  The value
// is not decoded here.
int resolve_reference(const cdbr &db, const unsigned char *key, uint32_t keylen, const void *found,
                      unsigned char *scratch, const void **value, uint32_t *length) noexcept;
inline int entry_value(const cdbr &db, const unsigned char *key, uint32_t keylen, const void *found,
                       uint32_t found_length, unsigned char *scratch, const void **value,
                       uint32_t *length) {
    if (found_length != reference_size) {
        *value = found;
        *length = found_length;
        return cdbr_found;
    }
    if (cdbr_in_cache(db, found, reference_size) && cdbr_resolved(db, found)) {
        // Resolved before: the record it names lies in the cache, whose bytes
        // never change, and holds an entry's value.
        const unsigned char *record =
            db._map + servent_le32(static_cast<const unsigned char *>(found));
        *value = record + 8 + db_number(record);
        *length = db_number(record + 4);
        return cdbr_found;
    }
    return resolve_reference(db, key, keylen, found, scratch, value, length);
}

// What copy_servent made of a value.
enum class servent_copy { ok, too_small, damaged };

// Decodes a value into `entry`, laying its alias list and strings out in the
// caller's `buf` of `buflen` bytes, as the platform's reentrant lookups do.
// `damaged` when the value is not a well-formed entry, whatever the size of
// `buf`; `too_small` only for a well-formed entry that does not fit.
servent_copy copy_servent(const void *value, uint32_t length, servent &entry, char *buf,
                          size_t buflen) noexcept;

// Whether `entry` has the name `name` (`length` bytes, no NUL among them)
// as its official name or an alias.  The one name matcher of every source.
bool servent_has_name(const servent &entry, const char *name, uint32_t length) noexcept;

// Whether `entry`, decoded from the value stored under `key`, is the entry
// that key promises: for a port key its port and, when the key has one,
// protocol; for a name key one of its names and, when the key has one,
// protocol; any entry for an order key.  A damaged or crafted file could
// hold another entry under a key: no lookup takes one that is not.
bool servent_answers_key(const servent &entry, const unsigned char *key, uint32_t keylen) noexcept;

} // namespace servdb

extern "C" {

// Fills `entry` from a value of the keyed database; null when the value is
// not a well-formed entry.  The value is copied into the state first, but
// for a lookup (no enumeration under way) in a database whose copy stays
// open after the call: the entry then points into the copy.
struct servent *_servent_parsedb(struct servent_state *state, struct servent *entry,
                                 const void *value, uint32_t length) noexcept;
}
