// SPDX-License-Identifier: MIT
// The keyed services database: which keys it holds, what its marker record
// says, and the hash that places a key in its tables.  This header is the
// one definition of them; the lookups, the builder, `servdb dump`, the tools
// and the tests all call it.  docs/format.md describes the same in prose.
//
// The file is a constant database in the cdb layout (numbers little-endian,
// table of tables, records, hash tables), with its own hash (db_hash) in
// place of cdb's, which clusters keys that differ only in a port.  Its keys,
// told apart by their first byte, every length explicit:
//
//   port key   0x00, n, port (2 bytes, high first), protocol (n bytes)
//              n = 0: the first entry of the port whatever its protocol;
//              else the first entry of the port with that protocol.
//   name key   0x01, l, name (l bytes, 1 to 255), n, protocol (n bytes)
//              n = 0: the first entry with that official name or alias
//              whatever its protocol; else the first with that protocol.
//   order key  0x02, i (4 bytes, high first)
//              the i-th entry of the source (from 0), repeats included.
//   marker     0x03 "servdb": the database's marker record, always the
//              first record of the file (offset 2048), so a reader checks
//              it with the same read as the table of tables.
//
// Every key but the marker holds an entry value (value.h) or a reference to
// the record of one (reference.h).
#pragma once

#include <stdint.h>

#include "servdb.h"

namespace servdb {

// The format version that the marker carries; a reader takes no other.
constexpr uint32_t db_version = 5;

// Where the first record starts: after the table of tables.
constexpr uint32_t db_first_record = 2048;

// Longest key of each kind.
constexpr uint32_t port_key_max = SERVENT_KEY_MAX;                         // 4 + 255
constexpr uint32_t name_key_max = 3 + SERVENT_NAME_MAX + SERVENT_NAME_MAX; // 513
constexpr uint32_t order_key_size = 5;

// The slots one read of a lookup fetches: 512 bytes, hardly dearer to read
// than 8.  The builder sizes each table so that every key lies within that
// many slots of its start slot, not past the table's end, where it can: a
// one-call lookup then reads a hit's slots at once.
constexpr uint32_t db_slot_batch = 64;

// The most work one lookup does, however the file is crafted: the slots a
// probe passes and the records whose key it compares (those of slots with
// the key's hash).  A database the builder writes has 1.625 times as many
// slots as keys in each table, grown up to twice as many (writer.cpp), and
// a seeded hash: at 1.625 times, linear probing passes about 1.8 slots for
// a hit and 3.9 for a miss on average, fewer once a table has grown, and a
// key's record is compared with another key's only when their 32-bit hashes
// are equal.  The builder refuses a database in which any key lies beyond
// these limits, so every key it writes is found.
//
// 4096 slots are 64 reads of db_slot_batch slots (32 KiB): the worst a
// crafted file makes of a lookup, where a written one reads a hit's slots
// with one read whenever a table can be laid out so.  64 records are 64
// reads of a record in a lookup for one call: as many reads again, for keys
// whose hashes two sound files would share with a chance of one in 2^32 per
// pair.
constexpr uint32_t db_probe_slots_max = 64 * db_slot_batch;
constexpr uint32_t db_probe_records_max = 64;

// Longest source path a marker records: PATH_MAX less its NUL on Linux.
constexpr uint32_t source_path_max = 4095;

constexpr unsigned char marker_key[] = {0x03, 's', 'e', 'r', 'v', 'd', 'b'};
constexpr uint32_t marker_key_size = sizeof marker_key;

// The numbers of the cdb layout: unsigned 32-bit, least significant first.
inline uint32_t db_number(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A checksum that changes whenever any single byte of its input changes:
// the one of an entry's value (value.h), of a reference (reference.h) and
// of the marker.  Each step is a bijection of the running sum for a fixed
// word and of the word for a fixed sum, so a change within any one word,
// and so any change of a single byte, always changes the result.  Words are
// read as the layout's numbers are.
inline uint32_t servent_checksum(const unsigned char *bytes, uint32_t length) noexcept {
    auto mix = [](uint32_t sum, uint32_t word) {
        uint32_t x = sum ^ word;
        return (x << 13 | x >> 19) * 0x9e3779b1u;
    };
    uint32_t sum = 0x811c9dc5u ^ length;
    for (; length >= 4; bytes += 4, length -= 4) sum = mix(sum, db_number(bytes));
    unsigned char tail[4] = {};
    for (uint32_t i = 0; i < length; ++i) tail[i] = bytes[i];
    sum = mix(sum, db_number(tail));
    sum ^= sum >> 16;
    return sum * 0x85ebca6bu;
}

// The position of a key: its hash h selects table h & 255, and the probe
// starts at slot db_first_slot(h, slots) of it.  Both differ from cdb's: cdb's
// hash clusters keys that differ only in a port, and its division is slow.
// The hash is keyed by the database's seed, kept in its marker: chosen at
// random when it is built, or drawn from a hash of all its entries for a
// reproducible build, so that nobody can write a services file whose keys
// crowd one stretch of a table: where a key lands cannot be told before the
// seed is, and the seed changes with every entry added.
//
// The key is read eight bytes at a time, little-endian on every host, and
// its last 0 to 8 bytes as one word too (db_tail); each pair of words goes
// through a folded multiplication (db_fold) of the words masked with two
// masks of the seed, and a last one mixes in the length.
inline uint64_t db_tail(const unsigned char *p, uint32_t n) {
    if (n >= 4) return db_number(p) | uint64_t(db_number(p + n - 4)) << 32;
    if (n > 0) return p[0] | uint32_t(p[n / 2]) << 8 | uint32_t(p[n - 1]) << 16;
    return 0;
}

// The 128-bit product of a and b, its halves xored: every bit of the result
// depends on every bit of both.  Two 64-bit products of 32-bit halves where
// the compiler has no 128-bit numbers (32-bit hosts).
inline uint64_t db_fold_halves(uint64_t a, uint64_t b) {
    uint64_t al = uint32_t(a), ah = a >> 32, bl = uint32_t(b), bh = b >> 32;
    uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    uint64_t mid = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
    uint64_t low = (mid << 32) | uint32_t(ll);
    uint64_t high = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    return low ^ high;
}

inline uint64_t db_fold(uint64_t a, uint64_t b) {
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 product;
    product p = static_cast<product>(a) * b;
    return uint64_t(p) ^ uint64_t(p >> 64);
#else
    return db_fold_halves(a, b);
#endif
}

// The two masks of the seed.  The second is a product of the seed, not the
// seed xored with a constant as the first: were the masks a constant apart,
// the fold being symmetric, the key whose two words are the other's swapped
// and xored with that constant would have the same hash under every seed.
inline uint64_t db_mask_a(uint64_t seed) {
    return seed ^ 0x9e3779b97f4a7c15u;
}
inline uint64_t db_mask_b(uint64_t seed) {
    return db_fold(seed ^ 0xbf58476d1ce4e5b9u, 0xff51afd7ed558ccdu);
}

// The masks of a seed, which every hash under it starts from: a reader
// works them out once, when it opens the database.
struct db_masks {
    uint64_t a, b;
};
inline db_masks db_masks_of(uint64_t seed) {
    return {db_mask_a(seed), db_mask_b(seed)};
}

inline uint32_t db_hash(const db_masks &masks, const unsigned char *key, uint32_t keylen) {
    // The seed masks both factors of every multiplication, so no word of a
    // key can zero a factor or pick its value without knowing the seed.
    const uint64_t mask_a = masks.a;
    uint64_t h = masks.b ^ keylen;
    uint32_t n = keylen;
    for (; n > 16; key += 16, n -= 16)
        h = db_fold(db_tail(key, 8) ^ mask_a, db_tail(key + 8, 8) ^ h);
    uint64_t a = n > 8 ? db_tail(key, 8) : db_tail(key, n);
    uint64_t b = n > 8 ? db_tail(key + n - 8, 8) : 0;
    h = db_fold(a ^ mask_a, b ^ h);
    h = db_fold(h ^ 0x94d049bb133111ebu, mask_a ^ keylen);
    return uint32_t(h ^ h >> 32);
}
inline uint32_t db_hash(uint64_t seed, const unsigned char *key, uint32_t keylen) {
    return db_hash(db_masks_of(seed), key, keylen);
}

// Whether `len` bytes at `a` and at `b` are the same.  Keys and names are a
// few bytes long: comparing them a word at a time beats a call to memcmp.
// The last word of each holds all of its 0 to 8 last bytes, in the same way
// for both, so the words are equal only when the bytes are.
inline bool db_equal(const unsigned char *a, const unsigned char *b, uint32_t len) {
    for (; len > 8; a += 8, b += 8, len -= 8)
        if (db_tail(a, 8) != db_tail(b, 8)) return false;
    return db_tail(a, len) == db_tail(b, len);
}

// The first slot of a probe: the hash's top 24 bits scaled to the table
// but its last slots (a 32nd of them, at most db_slot_batch), into which
// only the probes of the slots before them run on: so that a probe rarely
// wraps round the table's end, which would take a lookup a second read.
inline uint32_t db_first_slot(uint32_t h, uint32_t slots) {
    uint32_t overflow = slots / 32 < db_slot_batch ? slots / 32 : db_slot_batch;
    return uint32_t((uint64_t(h >> 8) * (slots - overflow)) >> 24);
}

// Builds the port key of `port` (network byte order) and `proto` (null: any
// protocol); returns its length, or 0 when the protocol name is empty or
// longer than SERVENT_NAME_MAX or the port is not 0 to 65535.
uint32_t make_port_key(int port, const char *proto, unsigned char (&key)[port_key_max]) noexcept;

// Builds the name key of `name` and `proto` (null: any protocol); returns
// its length, or 0 when the name or the protocol name is empty or longer
// than SERVENT_NAME_MAX.
uint32_t make_name_key(const char *name, const char *proto,
                       unsigned char (&key)[name_key_max]) noexcept;

// Builds the order key of the entry at `index` (from 0).
void make_order_key(uint32_t index, unsigned char (&key)[order_key_size]) noexcept;

// What a key read from a database stands for.
enum class db_key_kind { port, name, order, marker };
struct db_key {
    db_key_kind kind;
    unsigned port;              // port keys: the port number
    const unsigned char *name;  // name keys: the name, not NUL-terminated
    uint32_t name_len;          //
    const unsigned char *proto; // port and name keys: the protocol name,
    uint32_t proto_len;         //   not NUL-terminated; 0 bytes: any protocol
    uint32_t index;             // order keys: the entry's place from 0
};

// Reads `key` (`keylen` bytes, pointed into by the result); false when it is
// no key of the format: an unknown first byte, or lengths that do not add up.
bool parse_key(const unsigned char *key, uint32_t keylen, db_key &parsed) noexcept;

// The services file a database was built from, as it was when it was read.
struct db_source {
    uint64_t dev, ino, size;
    int64_t mtime_sec;
    uint32_t mtime_nsec;
    // The change time too: an edit that puts the old modification time
    // back (touch -d, cp -p, rsync -t) still moves it.
    int64_t ctime_sec;
    uint32_t ctime_nsec;
    uint32_t path_len;              // 0: no file (built from standard input)
    char path[source_path_max + 1]; // absolute, NUL-terminated
};

// What the marker record says.
struct db_marker {
    uint32_t version;  // db_version
    uint32_t entries;  // order keys 0 to entries - 1 are present
    int64_t built_sec; // when the build finished, seconds since the epoch
    uint64_t seed;     // of db_hash
    db_source source;
};

// The value of the marker record:
//
//   size  content (numbers least significant byte first)
//   4     version
//   4     entries
//   8     built_sec
//   8     seed
//   8     source dev
//   8     source ino
//   8     source size
//   8     source mtime seconds
//   4     source mtime nanoseconds (below 1,000,000,000)
//   8     source ctime seconds
//   4     source ctime nanoseconds (below 1,000,000,000)
//   2     p, the length of the source path (0 to source_path_max)
//   p     the source path (absolute, no NUL byte)
//   4     servent_checksum() of every byte before it
//
// A fixed-size part (marker_fixed_size bytes with p = 0) and the path.
constexpr uint32_t marker_fixed_size = 4 + 4 + 8 + 8 + 8 + 8 + 8 + 8 + 4 + 8 + 4 + 2 + 4;
constexpr uint32_t marker_value_max = marker_fixed_size + source_path_max;
// The whole marker record, header and key included: what a reader reads with
// the table of tables to check it.
constexpr uint32_t marker_record_max = 8 + marker_key_size + marker_value_max;

// Encodes `marker` into `value`; returns its length, or 0 when the path is
// too long, not absolute or holds a NUL byte.
uint32_t encode_marker(const db_marker &marker, unsigned char (&value)[marker_value_max]) noexcept;

// Decodes a marker value; false unless it is well-formed, its checksum holds
// and its version is db_version.
bool decode_marker(const unsigned char *value, uint32_t length, db_marker &marker) noexcept;

// The format version of a servdb database of any version, from `head`, the
// first marker_head_size bytes of the file from db_first_record on: every
// version has begun its first record with the marker's key and a value that
// starts with the version.  0 when they begin no such record: a file of
// another kind.  Whether the rest is sound is not told: this tells a
// database of another version, or a damaged one, from any other file.
constexpr uint32_t marker_head_size = 8 + marker_key_size + 4;
uint32_t marked_version(const unsigned char *head) noexcept;

// Checks the first record of a file, `record` being the bytes read from
// offset db_first_record on (`length` of them, fewer when the file is
// shorter): true, with `marker` filled, when it is the marker record.
bool read_marker_record(const unsigned char *record, uint32_t length, db_marker &marker) noexcept;

} // namespace servdb
