// SPDX-License-Identifier: MIT
// The keys and the marker record of the keyed services database.
#include "netdb/db/format.h"

#include <string.h>

#include <bit>

#include "netdb/unroll.h"

namespace servdb {
namespace {

// The length of a name of a key: 1 to SERVENT_NAME_MAX, else 0.  Names are
// a few bytes long: a loop beats a call to strnlen.
size_t key_string_length(const char *s) {
    size_t n = 0;
    while (n <= SERVENT_NAME_MAX && s[n] != '\0') ++n;
    // The loop reads no further than s[255]. A name of 255 bytes stops at its NUL with n = 255,
    // while a longer one reaches 256 and gives 0, the same answer as an empty name, so callers
    // need only one test.
    return n > SERVENT_NAME_MAX ? 0 : n;
}

// Copies a name of a key to `to`, which has room for SERVENT_NAME_MAX
// bytes, in the same pass that measures it: its length, 1 to
// SERVENT_NAME_MAX, else 0.
size_t copy_key_string(const char *s, unsigned char *to) {
    size_t n = 0;
    for (; n < SERVENT_NAME_MAX && s[n] != '\0'; ++n) to[n] = static_cast<unsigned char>(s[n]);
    return s[n] != '\0' ? 0 : n;
}

// Moves the caller's `at` past what it wrote, so successive calls lay fields end to end.
void put_le(unsigned char *&at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<unsigned char>(v >> (8 * i));
}

// The counterpart of put_le: it also advances `at`, so fields must be read in the order and widths
// they were written.
uint64_t get_le(const unsigned char *&at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(*at++) << (8 * i);
    return v;
}

// The length of a protocol name of at most 4 bytes, which then lie in the
// high half of `word` (least significant first); else SERVENT_NAME_MAX + 1.
size_t short_name(const char *s, uint64_t &word) {
    word = 0;
    SERVDB_UNROLL(4)
    for (size_t n = 0; n < 4; ++n) {
        // Stopping at the NUL keeps the loop inside a short string. For "tcp" the letters land at
        // bits 32, 40 and 48 and 3 is returned.
        if (s[n] == '\0') return n;
        word |= uint64_t(static_cast<unsigned char>(s[n])) << (32 + 8 * n);
    }
    // s[4] may be read because the four bytes before it were not NUL.
    return s[4] == '\0' ? 4 : SERVENT_NAME_MAX + 1;
}

} // namespace

uint32_t make_port_key(int port, const char *proto, unsigned char (&key)[port_key_max]) noexcept {
    // The cast turns a negative port into a huge number, so one comparison rejects both ends of
    // the range.
    if (static_cast<uint32_t>(port) > 65535) return 0;
    uint64_t word = 0;
    size_t n = 0;
    if (proto != nullptr) {
        n = short_name(proto, word);
        // Here n > 4 only says that the name is not short; key_string_length then finds its real
        // length, or 0 when it is too long. The protocol goes in now, and the four bytes before it
        // follow below.
        if (n > 4 && (n = key_string_length(proto)) > 0) memcpy(key + 4, proto, n);
        // Reached with 0 for an empty name as well as one too long. A null `proto` skips this,
        // since for it n = 0 is valid and means any protocol.
        if (n == 0) return 0;
    }
    // The port's two bytes, high first, as network byte order holds them.
    uint16_t wire = static_cast<uint16_t>(port);
    unsigned char bytes[2];
    memcpy(bytes, &wire, sizeof bytes);
    // The lowest byte stays 0, which is the port key's first byte. Port 80 with "tcp" gives the
    // bytes 00 03 00 50, whatever the host's byte order.
    uint64_t head = uint64_t(n) << 8 | uint64_t(bytes[0]) << 16 | uint64_t(bytes[1]) << 24;
    // A short key is stored as one word, so that the hash's loads of it are
    // forwarded from that one store rather than waiting on several.
    if (n <= 4) {
        word |= head;
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        // Eight bytes are stored even when the key is shorter; those past 4 + n are zero and lie
        // outside the returned length.
        memcpy(key, &word, sizeof word);
    } else {
        for (int i = 0; i < 4; ++i) key[i] = static_cast<unsigned char>(head >> (8 * i));
    }
    return static_cast<uint32_t>(4 + n);
}

uint32_t make_name_key(const char *name, const char *proto,
                       unsigned char (&key)[name_key_max]) noexcept {
    size_t l = copy_key_string(name, key + 2);
    if (l == 0) return 0;
    unsigned char *after = key + 3 + l;
    size_t n = 0;
    if (proto != nullptr) {
        // Most protocol names are of 4 bytes at most: measured and put in
        // place by four stores, with room for them whatever the name.
        uint64_t word;
        n = short_name(proto, word);
        for (int i = 0; i < 4; ++i) after[i] = static_cast<unsigned char>(word >> (32 + 8 * i));
        if (n > 4) n = copy_key_string(proto, after);
        if (n == 0) return 0;
    }
    key[0] = 0x01;
    key[1] = static_cast<unsigned char>(l);
    key[2 + l] = static_cast<unsigned char>(n);
    return static_cast<uint32_t>(3 + l + n);
}

void make_order_key(uint32_t index, unsigned char (&key)[order_key_size]) noexcept {
    key[0] = 0x02;
    for (int i = 0; i < 4; ++i) key[1 + i] = static_cast<unsigned char>(index >> (24 - 8 * i));
}

bool parse_key(const unsigned char *key, uint32_t keylen, db_key &parsed) noexcept {
    // The kind starts as marker, so the default case need only compare, and index starts at 0 for
    // the shifts of the order case.
    parsed = db_key{db_key_kind::marker, 0, nullptr, 0, nullptr, 0, 0};
    if (keylen == 0) return false;
    switch (key[0]) {
    case 0x00:
        // The length test comes first because keylen - 4 is unsigned and would wrap for a shorter
        // key.
        if (keylen < 4 || key[1] != keylen - 4) return false;
        parsed.kind = db_key_kind::port;
        parsed.port = unsigned(key[2]) << 8 | key[3];
        parsed.proto = key + 4;
        parsed.proto_len = keylen - 4;
        return true;
    case 0x01: {
        uint32_t l = key[1];
        // The lengths must fill the key exactly: with keylen 10 and l = 4, key[6] has to be 3.
        if (l == 0 || keylen < 3 + l || key[2 + l] != keylen - 3 - l) return false;
        parsed.kind = db_key_kind::name;
        parsed.name = key + 2;
        parsed.name_len = l;
        parsed.proto = key + 3 + l;
        parsed.proto_len = keylen - 3 - l;
        return true;
    }
    case 0x02:
        if (keylen != order_key_size) return false;
        parsed.kind = db_key_kind::order;
        for (int i = 0; i < 4; ++i) parsed.index = parsed.index << 8 | key[1 + i];
        return true;
    default:
        return keylen == marker_key_size && memcmp(key, marker_key, marker_key_size) == 0;
    }
}

uint32_t encode_marker(const db_marker &marker, unsigned char (&value)[marker_value_max]) noexcept {
    const db_source &s = marker.source;
    // Checked before the path is scanned, so that memchr never runs past the array.
    if (s.path_len > source_path_max) return 0;
    if (s.path_len > 0 && (s.path[0] != '/' || memchr(s.path, '\0', s.path_len) != nullptr))
        return 0;
    unsigned char *at = value;
    // decode_marker reads these fields back in this same order and with these widths; a change to
    // one must be made in both.
    put_le(at, marker.version, 4);
    put_le(at, marker.entries, 4);
    put_le(at, static_cast<uint64_t>(marker.built_sec), 8);
    put_le(at, marker.seed, 8);
    put_le(at, s.dev, 8);
    put_le(at, s.ino, 8);
    put_le(at, s.size, 8);
    put_le(at, static_cast<uint64_t>(s.mtime_sec), 8);
    put_le(at, s.mtime_nsec, 4);
    put_le(at, static_cast<uint64_t>(s.ctime_sec), 8);
    put_le(at, s.ctime_nsec, 4);
    put_le(at, s.path_len, 2);
    if (s.path_len > 0) memcpy(at, s.path, s.path_len);
    at += s.path_len;
    uint32_t length = static_cast<uint32_t>(at - value);
    // `length` is taken before this call moves `at`, so the checksum covers every byte before
    // itself and the 4 is added on return.
    put_le(at, servent_checksum(value, length), 4);
    return length + 4;
}

bool decode_marker(const unsigned char *value, uint32_t length, db_marker &marker) noexcept {
    // The lower bound keeps length - 4 from wrapping and every fixed field inside the value; the
    // upper one bounds the path copied below.
    if (length < marker_fixed_size || length > marker_value_max) return false;
    if (servent_checksum(value, length - 4) != db_number(value + length - 4)) return false;
    const unsigned char *at = value;
    marker.version = static_cast<uint32_t>(get_le(at, 4));
    marker.entries = static_cast<uint32_t>(get_le(at, 4));
    marker.built_sec = static_cast<int64_t>(get_le(at, 8));
    marker.seed = get_le(at, 8);
    db_source &s = marker.source;
    s.dev = get_le(at, 8);
    s.ino = get_le(at, 8);
    s.size = get_le(at, 8);
    s.mtime_sec = static_cast<int64_t>(get_le(at, 8));
    s.mtime_nsec = static_cast<uint32_t>(get_le(at, 4));
    s.ctime_sec = static_cast<int64_t>(get_le(at, 8));
    s.ctime_nsec = static_cast<uint32_t>(get_le(at, 4));
    s.path_len = static_cast<uint32_t>(get_le(at, 2));
    // `marker` is already partly filled here, so its contents mean nothing to a caller that gets
    // false.
    if (marker.version != db_version) return false;
    if (s.mtime_nsec >= 1000000000u || s.ctime_nsec >= 1000000000u) return false;
    if (s.path_len != length - marker_fixed_size) return false; // the path fills the rest
    memcpy(s.path, at, s.path_len);
    // Fits even for the longest path, as the array has one byte more than source_path_max. The
    // strlen below needs this NUL, and finds a shorter length if the path holds another.
    s.path[s.path_len] = '\0';
    if (s.path_len > 0 && (s.path[0] != '/' || strlen(s.path) != s.path_len)) return false;
    return true;
}

uint32_t marked_version(const unsigned char *head) noexcept {
    constexpr uint32_t version_size = 4;
    if (db_number(head) != marker_key_size || db_number(head + 4) < version_size ||
        memcmp(head + 8, marker_key, marker_key_size) != 0)
        return 0;
    return db_number(head + 8 + marker_key_size);
}

bool read_marker_record(const unsigned char *record, uint32_t length, db_marker &marker) noexcept {
    if (length < 8) return false;
    // Held in 64 bits so that the sum below cannot wrap: in 32 bits a vlen of 4294967295 would
    // make 8 + 7 + vlen come to 14 and pass.
    uint64_t klen = db_number(record), vlen = db_number(record + 4);
    if (klen != marker_key_size || 8 + klen + vlen > length) return false; // inside what was read
    if (memcmp(record + 8, marker_key, marker_key_size) != 0) return false;
    return decode_marker(record + 8 + klen, static_cast<uint32_t>(vlen), marker);
}

} // namespace servdb
