// SPDX-License-Identifier: MIT
// Writer of the keyed services database's file: the cdb layout (table of
// tables, records, hash tables) with db_hash placing the keys.  Records are
// streamed to the file through a buffer as they are added; only the hash and
// the position of each are kept, and the hash tables are laid out at the end,
// each with 1.625 times as many slots as it has records, grown up to twice as
// many where that lets every key be found with one read of slots.
// docs/format.md describes the layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "netdb/compile/mapped_array.h"

namespace servdb {

// Largest file the format can address: every position is 32 bits.
constexpr uint64_t db_size_max = UINT32_MAX;

// What error() reports when the file would grow past its size limit.
constexpr int db_too_large = -1;
// What error() reports when a lookup would give up before it reached some
// key: more slots before it, or more records of its hash, than the reader's
// probe limits (netdb/db/format.h).  With a random seed that takes keys crafted
// against that very seed, or a chance too small to meet.
constexpr int db_crowded = -2;

// What went wrong, for a message: strerror(error), that the database would
// exceed the format's 4 GiB, or that a key lies beyond the probe limits.
const char *describe_write_error(int error) noexcept;

// A slot of a hash table: a record's hash and position.
struct db_slot {
    uint32_t hash, pos;
};

class db_writer {
  public:
    // Writes to `fd`, a new, empty, seekable file, its keys placed by
    // db_hash with `seed`.  `size_limit` is the largest file allowed
    // (db_size_max; smaller only in tests).
    db_writer(int fd, uint64_t seed, uint64_t size_limit = db_size_max);
    ~db_writer();

    // Appends a record.  Keys stored twice are allowed; a lookup finds the
    // one added first.  False once anything has failed.
    bool add(const unsigned char *key, uint32_t keylen, const unsigned char *value, uint32_t vlen);

    // Where the next record added will start, for a value that refers to it.
    uint32_t next_position() const { return static_cast<uint32_t>(end_); }

    enum class first { added, present, failed };
    // Appends a record unless one added through add_first has the same key;
    // then sets `earlier` to that record's number (records count from 0 in
    // the order they were added).
    first add_first(const unsigned char *key, uint32_t keylen, const unsigned char *value,
                    uint32_t vlen, uint32_t &earlier);

    // The key of record `record` (up to `room` bytes of it) and its length;
    // false when it cannot be read back.
    bool key_of(uint32_t record, unsigned char *key, uint32_t room, uint32_t &keylen);

    // Overwrites bytes already added, at `offset` from the start of the file:
    // for a value known only once every record is added.
    bool patch(uint32_t offset, const unsigned char *bytes, uint32_t length);

    // Places every record by db_hash with `seed`, in place of the seed given
    // at the start: for a seed known only once every record is added.  Each
    // key is read back from the file.  After the last add, before finish.
    bool reseed(uint64_t seed);

    // Writes the hash tables and the table of tables.  False when anything
    // failed, a key beyond the probe limits included (db_crowded); the file
    // is then not a database.
    bool finish();

    // The errno of the first failure, db_too_large, or 0.
    int error() const { return error_; }

  private:
    bool append(const unsigned char *bytes, uint32_t length);
    bool flush();
    bool read_back(uint32_t pos, unsigned char *bytes, uint32_t length);
    bool same_key(uint32_t record, const unsigned char *key, uint32_t keylen);
    bool read_back_key(uint32_t record, const unsigned char *key, uint32_t keylen);
    void remember(uint32_t record, const unsigned char *key, uint32_t keylen);
    bool index(uint32_t record);
    bool grow_index();
    bool write_tables(unsigned char *head);
    bool lay_out_table(std::vector<db_slot> &layout, const db_slot *first, const db_slot *last);
    bool fail(int error);

    int fd_;
    uint64_t seed_;
    uint64_t limit_;
    uint64_t end_;     // bytes of the file so far, buffered ones included
    uint64_t flushed_; // bytes of the file written out of the buffer
    uint32_t records_ = 0;
    int error_ = 0;
    std::vector<unsigned char> buffer_;

    mapped_array<db_slot> slots_; // of every record, in the order added
    // The records added through add_first, by hash: open addressing over
    // record numbers plus one (0: a free place).
    mapped_array<uint32_t> index_;
    size_t indexed_ = 0;
    // A short key lately compared or added, by its hash.
    struct recent {
        uint32_t record; // plus one; 0: none
        uint32_t keylen;
        // Room for a port key of a protocol name up to 36 bytes, or a name
        // key of a name up to 34 bytes with a three-letter protocol: nearly
        // every key of a real file.  A longer one is read back instead.
        unsigned char key[40];
    };
    static constexpr uint32_t recent_count = 32768;
    std::vector<recent> recent_ = std::vector<recent>(recent_count);
};

} // namespace servdb
