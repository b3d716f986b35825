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
// Every key but the marker holds an entry value (servent_record.h).
#pragma once

#include <stdint.h>

#include "servdb.h"

namespace servdb {

// The format version that the marker carries; a reader takes no other.
constexpr uint32_t db_version = 1;

// Where the first record starts: after the table of tables.
constexpr uint32_t db_first_record = 2048;

// Longest key of each kind.
constexpr uint32_t port_key_max = SERVENT_KEY_MAX;                         // 4 + 255
constexpr uint32_t name_key_max = 3 + SERVENT_NAME_MAX + SERVENT_NAME_MAX; // 513
constexpr uint32_t order_key_size = 5;

// Longest source path a marker records.
constexpr uint32_t source_path_max = _SERVDB_SOURCE_PATH_MAX;

constexpr unsigned char marker_key[] = {0x03, 's', 'e', 'r', 'v', 'd', 'b'};
constexpr uint32_t marker_key_size = sizeof marker_key;

// The table position of a key: its hash t selects table t & 255 and the
// first slot (t >> 8) % slots, as in cdb; only the function differs.  Every
// byte goes through a multiplication (FNV-1a), and a final mix spreads the
// result over all 32 bits.
inline uint32_t db_hash(const unsigned char *key, uint32_t keylen) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < keylen; ++i) h = (h ^ key[i]) * 16777619u;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// The numbers of the cdb layout: unsigned 32-bit, least significant first.
inline uint32_t db_number(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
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
    uint32_t path_len;              // 0: no file (built from standard input)
    char path[source_path_max + 1]; // absolute, NUL-terminated
};

// What the marker record says.
struct db_marker {
    uint32_t version;  // db_version
    uint32_t entries;  // order keys 0 to entries - 1 are present
    int64_t built_sec; // when the build finished, seconds since the epoch
    db_source source;
};

// The value of the marker record:
//
//   size  content (numbers least significant byte first)
//   4     version
//   4     entries
//   8     built_sec
//   8     source dev
//   8     source ino
//   8     source size
//   8     source mtime seconds
//   4     source mtime nanoseconds (below 1,000,000,000)
//   2     p, the length of the source path (0 to source_path_max)
//   p     the source path (absolute, no NUL byte)
//   4     servent_checksum() of every byte before it
//
// A fixed-size part (marker_fixed_size bytes with p = 0) and the path.
constexpr uint32_t marker_fixed_size = 4 + 4 + 8 + 8 + 8 + 8 + 8 + 4 + 2 + 4;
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

// Checks the first record of a file, `record` being the bytes read from
// offset db_first_record on (`length` of them, fewer when the file is
// shorter): true, with `marker` filled, when it is the marker record.
bool read_marker_record(const unsigned char *record, uint32_t length, db_marker &marker) noexcept;

} // namespace servdb
