// SPDX-License-Identifier: MIT
// Encoding an entry into the value the keyed database stores, and decoding
// such a value, checked byte for byte, into a servent.  References are
// reference.cpp, a value in the page cache decoded unchecked cached.h, the
// module's copy-out copy.cpp and the matching of an entry match.cpp.

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "netdb/db/cached.h"
#include "netdb/db/format.h"
#include "netdb/db/marks.h"
#include "netdb/db/value.h"

namespace servdb {
namespace {

// servdb.h takes the platform's struct servent where it has one; the entry
// this library fills must be laid out as servdb.h describes it.
struct servent_layout {
    char *s_name;
    char **s_aliases;
    int s_port;
    char *s_proto;
};
static_assert(sizeof(servent) == sizeof(servent_layout));
static_assert(offsetof(servent, s_name) == offsetof(servent_layout, s_name));
static_assert(offsetof(servent, s_aliases) == offsetof(servent_layout, s_aliases));
static_assert(offsetof(servent, s_port) == offsetof(servent_layout, s_port));
static_assert(offsetof(servent, s_proto) == offsetof(servent_layout, s_proto));
static_assert(std::is_same_v<decltype(servent::s_name), char *> &&
              std::is_same_v<decltype(servent::s_aliases), char **> &&
              std::is_same_v<decltype(servent::s_port), int> &&
              std::is_same_v<decltype(servent::s_proto), char *>);
#ifdef SERVDB_LIBC_NAMES
static_assert(SERVDB_LIBC_NAMES == _SERVDB_PLATFORM_NAMES,
              "servdb.h and the build disagree on whether the C library has the plain names");
#endif

constexpr uint32_t checksum_size = 4;
// Every entry that fits on a line of the text file fits in a value: each
// name costs at most two bytes more than its separator on the line did.
static_assert(SERVENT_LINE_MAX + 2 * (SERVENT_ALIASES_MAX + 1) + 16 <= SERVENT_VALUE_MAX);

// Whether `s` has 1 to SERVENT_NAME_MAX bytes, and with its NUL fits the
// value from `at` on; sets n to its length.
bool fits(const char *s, uint32_t at, size_t &n) {
    n = strlen(s);
    return n > 0 && n <= SERVENT_NAME_MAX && at + n + 1 <= SERVENT_VALUE_MAX - checksum_size;
}

// Appends `s`, n bytes long, and its NUL.
void append(unsigned char *value, uint32_t &at, const char *s, size_t n) {
    memcpy(value + at, s, n + 1);
    at += static_cast<uint32_t>(n + 1);
}

// Appends the protocol name: its length byte, its bytes and its NUL.
bool put_protocol(unsigned char *value, uint32_t &at, const char *s) {
    size_t n;
    if (!fits(s, at + 1, n)) return false;
    value[at++] = static_cast<unsigned char>(n);
    append(value, at, s, n);
    return true;
}

// Appends a name and its NUL, and writes where it starts at `offset`.
bool put_name(unsigned char *value, uint32_t &at, uint32_t offset, const char *s) {
    size_t n;
    if (!fits(s, at, n)) return false;
    value[offset] = static_cast<unsigned char>(at);
    value[offset + 1] = static_cast<unsigned char>(at >> 8);
    append(value, at, s, n);
    return true;
}

// Decoding reads a copy of the value and never past `end`, the checksum.
struct reader {
    unsigned char *at;
    unsigned char *end;
};

// Takes the protocol name: a length byte and the string behind it; null
// unless the string is non-empty, free of NUL bytes, NUL-terminated and
// inside the value.
char *take_protocol(reader &r) {
    if (r.end - r.at < 1) return nullptr;
    uint32_t n = *r.at;
    if (n == 0 || r.end - r.at < static_cast<ptrdiff_t>(n) + 2) return nullptr;
    char *s = reinterpret_cast<char *>(r.at + 1);
    if (s[n] != '\0' || memchr(s, '\0', n) != nullptr) return nullptr;
    r.at += n + 2;
    return s;
}

// Takes the name that starts where the value's offset at `offset` says;
// null unless it starts at r.at, is 1 to SERVENT_NAME_MAX bytes and its NUL
// lies inside the value.
char *take_name(reader &r, const unsigned char *value, const unsigned char *offset) {
    if (value_le16(offset) != uint32_t(r.at - value)) return nullptr;
    size_t room = std::min<size_t>(r.end - r.at, SERVENT_NAME_MAX + 1);
    auto *nul = static_cast<unsigned char *>(memchr(r.at, '\0', room));
    if (nul == nullptr || nul == r.at) return nullptr;
    char *s = reinterpret_cast<char *>(r.at);
    r.at = nul + 1;
    return s;
}

// Points `entry` and `aliases_out` (room for SERVENT_ALIASES_MAX + 1) into
// `value`, a checked copy; null unless the value is well-formed.
servent *decode(char **aliases_out, servent &entry, unsigned char *value, uint32_t length) {
    reader r{value + 2, value + length - checksum_size};
    char *proto = take_protocol(r);
    if (proto == nullptr || r.at == r.end) return nullptr;
    uint32_t aliases = *r.at++;
    const unsigned char *offsets = r.at;
    if (aliases > SERVENT_ALIASES_MAX || r.end - r.at < 2 * (aliases + 1)) return nullptr;
    r.at += 2 * (aliases + 1);
    char *name = take_name(r, value, offsets);
    if (name == nullptr) return nullptr;
    for (uint32_t i = 0; i < aliases; ++i) {
        aliases_out[i] = take_name(r, value, offsets + 2 + 2 * i);
        if (aliases_out[i] == nullptr) return nullptr;
    }
    if (r.at != r.end) return nullptr;
    aliases_out[aliases] = nullptr;

    uint16_t wire;
    memcpy(&wire, value, sizeof wire); // stored high byte first, as s_port holds it
    entry.s_name = name;
    entry.s_aliases = aliases_out;
    entry.s_port = wire;
    entry.s_proto = proto;
    return &entry;
}

// Whether a value of a possible length carries its checksum.
bool checksum_holds(const unsigned char *value, uint32_t length) {
    return servent_checksum(value, length - checksum_size) ==
           db_number(value + length - checksum_size);
}

} // namespace

uint32_t encode_servent(const servent &entry, unsigned char (&value)[SERVENT_VALUE_MAX]) noexcept {
    uint16_t wire = static_cast<uint16_t>(entry.s_port);
    memcpy(value, &wire, sizeof wire); // high byte first, as s_port holds it
    uint32_t at = 2;
    if (!put_protocol(value, at, entry.s_proto)) return 0;
    uint32_t aliases = 0;
    while (entry.s_aliases[aliases] != nullptr) ++aliases;
    if (aliases > SERVENT_ALIASES_MAX) return 0;
    value[at++] = static_cast<unsigned char>(aliases);
    // The offsets of the names, then the names.  Well inside the value:
    // the protocol name and the offsets take at most 2 + 257 + 1 + 66 bytes.
    uint32_t offsets = at;
    at += 2 * (aliases + 1);
    if (!put_name(value, at, offsets, entry.s_name)) return 0;
    for (uint32_t i = 0; i < aliases; ++i)
        if (!put_name(value, at, offsets + 2 + 2 * i, entry.s_aliases[i])) return 0;
    uint32_t sum = servent_checksum(value, at);
    for (int i = 0; i < 4; ++i) value[at++] = static_cast<unsigned char>(sum >> (8 * i));
    return at;
}

servent *decode_checked(char **aliases_out, servent &entry, const void *value,
                        uint32_t length) noexcept {
    if (length < smallest_value || length > SERVENT_VALUE_MAX) return nullptr;
    auto *p = const_cast<unsigned char *>(static_cast<const unsigned char *>(value));
    if (!checksum_holds(p, length)) return nullptr;
    return decode(aliases_out, entry, p, length);
}

servent *decode_and_mark(const cdbr &db, char **aliases_out, servent &entry, const void *value,
                         uint32_t length) noexcept {
    servent *decoded = decode_checked(aliases_out, entry, value, length);
    if (decoded != nullptr) cdbr_mark_checked(db, value);
    return decoded;
}

} // namespace servdb
