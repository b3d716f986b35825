// SPDX-License-Identifier: MIT
// Encoding an entry into the value the keyed database stores, and decoding
// such a value, checked byte for byte, into a servent.

#include <arpa/inet.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/db/value.h"
#include "netdb/state.h"
#include "netdb/unroll.h"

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

uint32_t le16(const unsigned char *p) {
    return p[0] | uint32_t(p[1]) << 8;
}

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
    if (le16(offset) != uint32_t(r.at - value)) return nullptr;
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

// Points `entry` into a value that has been decoded once already (its
// mark in the page cache says so): nothing is checked again.  Every name is found from its offset,
// which lies at a place the protocol name's length alone gives, so no load
// waits on the name before it.  The first few aliases are placed without a
// branch on their number, which differs from entry to entry: past the last
// alias's offset the name's first two bytes are read instead, and the
// pointers made of them lie beyond the list's end.
servent *decode_verified(char **aliases_out, servent &entry, unsigned char *value) {
    const unsigned char *count = value + 4 + value[2]; // after the protocol name's NUL
    uint32_t aliases = *count;
    const unsigned char *offsets = count + 3; // the aliases', after the name's
    char *strings = reinterpret_cast<char *>(value);
    entry.s_proto = strings + 3;
    entry.s_name = strings + le16(count + 1);
    constexpr uint32_t unbranched = 4;
    SERVDB_UNROLL(4)
    for (uint32_t i = 0; i < unbranched; ++i)
        aliases_out[i] = strings + le16(offsets + 2 * std::min(i, aliases));
    for (uint32_t i = unbranched; i < aliases; ++i)
        aliases_out[i] = strings + le16(offsets + 2 * i);
    aliases_out[aliases] = nullptr;
    uint16_t wire;
    memcpy(&wire, value, sizeof wire);
    entry.s_aliases = aliases_out;
    entry.s_port = wire;
    return &entry;
}

// Whether a value of a possible length carries its checksum.
bool checksum_holds(const unsigned char *value, uint32_t length) {
    return servent_checksum(value, length - checksum_size) ==
           servent_le32(value + length - checksum_size);
}

// Whether a value of a possible length is a well-formed entry, decoded in
// place into `entry` (decoding only reads).
servent *decode_checked(char **aliases_out, servent &entry, const void *value, uint32_t length) {
    auto *p = const_cast<unsigned char *>(static_cast<const unsigned char *>(value));
    if (!checksum_holds(p, length)) return nullptr;
    return decode(aliases_out, entry, p, length);
}

// A value outside a kept-open cache, or one an enumeration returns: decoded
// in the state's buffer.  Kept out of line, so that the kept-open lookup's
// path through _servent_parsedb saves no registers.
[[gnu::noinline]] servent *decode_copy(servent_state *state, servent *entry, const void *value,
                                       uint32_t length) {
    return decode_checked(priv(state)->_aliases, *entry, memcpy(priv(state)->_buf, value, length),
                          length);
}

// The first lookup of a value in a kept-open database's cache.  Out of
// line, as decode_copy.
[[gnu::noinline]] servent *mark_when_checked(servent_state *state, servent *entry,
                                             const void *value, uint32_t length) {
    servent *decoded = decode_checked(priv(state)->_aliases, *entry, value, length);
    if (decoded != nullptr) cdbr_mark_checked(*state->db, value);
    return decoded;
}

// Whether the value lies in the page cache of the state's kept-open
// database, whose bytes stay as they are until the database is closed.
bool in_cache(const servent_state *state, const void *value, uint32_t length) {
    return state->db != nullptr && cdbr_in_cache(*state->db, value, length);
}

// A value in a kept-open database's cache, pointed into: checked whole the
// first time, and marked so that later lookups decode it unchecked.
servent *decode_cached(servent_state *state, servent *entry, const void *value, uint32_t length) {
    auto *p = const_cast<unsigned char *>(static_cast<const unsigned char *>(value));
    if (cdbr_checked(*state->db, value)) return decode_verified(priv(state)->_aliases, *entry, p);
    return mark_when_checked(state, entry, value, length);
}

} // namespace

namespace {

// The checksum of a reference under `key` to `pos`.  A key longer than any
// the format has holds no reference.
bool reference_checksum(const unsigned char *key, uint32_t keylen, uint32_t pos, uint32_t &sum) {
    unsigned char bytes[name_key_max + 4];
    if (keylen > name_key_max) return false;
    memcpy(bytes, key, keylen);
    for (int i = 0; i < 4; ++i) bytes[keylen + i] = static_cast<unsigned char>(pos >> (8 * i));
    sum = servent_checksum(bytes, keylen + 4);
    return true;
}

} // namespace

void encode_reference(const unsigned char *key, uint32_t keylen, uint32_t pos,
                      unsigned char (&reference)[reference_size]) noexcept {
    uint32_t sum = 0;
    reference_checksum(key, keylen, pos, sum);
    for (int i = 0; i < 4; ++i) {
        reference[i] = static_cast<unsigned char>(pos >> (8 * i));
        reference[4 + i] = static_cast<unsigned char>(sum >> (8 * i));
    }
}

int resolve_reference(const cdbr &db, const unsigned char *key, uint32_t keylen, const void *found,
                      unsigned char *scratch, const void **value, uint32_t *length) noexcept {
    const auto *reference = static_cast<const unsigned char *>(found);
    bool cached = cdbr_in_cache(db, found, reference_size);
    // Taken out before the record is read, as it may be read over them.
    uint32_t pos = servent_le32(reference), stored = servent_le32(reference + 4), sum;
    if (!reference_checksum(key, keylen, pos, sum) || sum != stored) return cdbr_damaged;
    const unsigned char *target_key;
    uint32_t target_keylen;
    if (cdbr_record(db, pos, scratch, &target_key, &target_keylen, value, length) != cdbr_found)
        return cdbr_damaged;
    // An entry's value, under its port or its order key; never a chain.
    bool holder = target_keylen > 0 && (target_key[0] == 0x00 || target_key[0] == 0x02);
    if (!holder || *length == reference_size) return cdbr_damaged;
    if (cached && cdbr_in_cache(db, *value, *length)) cdbr_mark_resolved(db, found);
    return cdbr_found;
}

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

namespace {

// Whether the NUL-terminated `s` is the `length` bytes at `bytes`, which
// hold no NUL: strncmp stops at the end of a shorter `s`.
bool same_string(const char *s, const unsigned char *bytes, uint32_t length) {
    return strncmp(s, reinterpret_cast<const char *>(bytes), length) == 0 && s[length] == '\0';
}

} // namespace

bool servent_has_name(const servent &entry, const char *name, uint32_t length) noexcept {
    auto *bytes = reinterpret_cast<const unsigned char *>(name);
    if (same_string(entry.s_name, bytes, length)) return true;
    for (char **alias = entry.s_aliases; *alias != nullptr; ++alias)
        if (same_string(*alias, bytes, length)) return true;
    return false;
}

bool servent_answers_key(const servent &entry, const unsigned char *key, uint32_t keylen) noexcept {
    db_key k;
    if (!parse_key(key, keylen, k)) return false;
    bool proto = k.proto_len == 0 || same_string(entry.s_proto, k.proto, k.proto_len);
    switch (k.kind) {
    case db_key_kind::port:
        return proto && uint16_t(entry.s_port) == htons(uint16_t(k.port));
    case db_key_kind::name:
        return proto && servent_has_name(entry, reinterpret_cast<const char *>(k.name), k.name_len);
    case db_key_kind::order:
        return true;
    case db_key_kind::marker:
        break;
    }
    return false;
}

servent_copy copy_servent(const void *value, uint32_t length, servent &entry, char *buf,
                          size_t buflen) noexcept {
    unsigned char copy[SERVENT_VALUE_MAX];
    char *aliases[SERVENT_ALIASES_MAX + 1];
    servent decoded;
    if (length < smallest_value || length > SERVENT_VALUE_MAX) return servent_copy::damaged;
    memcpy(copy, value, length);
    if (!checksum_holds(copy, length) || !decode(aliases, decoded, copy, length))
        return servent_copy::damaged;

    size_t count = 0, strings = strlen(decoded.s_name) + strlen(decoded.s_proto) + 2;
    for (; aliases[count] != nullptr; ++count) strings += strlen(aliases[count]) + 1;
    size_t pad = -reinterpret_cast<uintptr_t>(buf) % alignof(char *);
    if (buflen < pad + (count + 1) * sizeof(char *) + strings) return servent_copy::too_small;

    char **list = reinterpret_cast<char **>(buf + pad);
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

extern "C" servent *_servent_parsedb(servent_state *state, servent *entry, const void *value,
                                     uint32_t length) noexcept {
    using namespace servdb;
    if (length < smallest_value || length > SERVENT_VALUE_MAX) return nullptr;
    // A lookup's strings need only last until the next call with the state,
    // and a kept-open database is closed only by a call (endservent_r, or a
    // lookup whose keep-open bit is clear): they can point into its cache.
    // The strings of an enumeration's last entry outlive endservent_r, so
    // they are copied.
    if ((state->flags & SERVENT_KEEPOPEN) && priv(state)->_next == 0 &&
        in_cache(state, value, length))
        return decode_cached(state, entry, value, length);
    return decode_copy(state, entry, value, length);
}
