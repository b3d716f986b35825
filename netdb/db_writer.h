// Writer of the keyed services database's file: the cdb layout (table of
// tables, records, hash tables) with db_hash placing the keys.  Records are
// streamed to the file through a buffer as they are added; only the hash and
// the position of each are kept, and the hash tables are laid out at the end,
// each with twice as many slots as it has records.  docs/format.md describes
// the layout.
#pragma once

#include <stdint.h>

#include <array>
#include <memory>
#include <vector>

namespace servdb {

// Largest file the format can address: every position is 32 bits.
constexpr uint64_t db_size_max = UINT32_MAX;

// What error() reports when the file would grow past its size limit.
constexpr int db_too_large = -1;

// What went wrong, for a message: strerror(error), or that the database
// would exceed the format's 4 GiB.
const char *describe_write_error(int error) noexcept;

class db_writer {
  public:
    // Writes to `fd`, a new, empty, seekable file.  `size_limit` is the
    // largest file allowed (db_size_max; smaller only in tests).
    explicit db_writer(int fd, uint64_t size_limit = db_size_max);

    // Appends a record.  Keys stored twice are allowed; a lookup finds the
    // one added first.  False once anything has failed.
    bool add(const unsigned char *key, uint32_t keylen, const unsigned char *value, uint32_t vlen);

    // Overwrites bytes already added, at `offset` from the start of the file:
    // for a value known only once every record is added.
    bool patch(uint32_t offset, const unsigned char *bytes, uint32_t length);

    // Writes the hash tables and the table of tables.  False when anything
    // failed; the file is then not a database.
    bool finish();

    // The errno of the first failure, db_too_large, or 0.
    int error() const { return error_; }

    // Where the next record goes.
    uint32_t position() const { return static_cast<uint32_t>(end_); }

  private:
    struct slot {
        uint32_t hash, pos;
    };
    // The slots of one hash table in the order their records were added, in
    // blocks so that growing never copies them.
    struct table {
        static constexpr uint32_t block_size = 1024;
        std::vector<std::unique_ptr<std::array<slot, block_size>>> blocks;
        uint32_t count = 0;
        void push(slot s);
        slot at(uint32_t i) const { return (*blocks[i / block_size])[i % block_size]; }
    };

    bool append(const unsigned char *bytes, uint32_t length);
    bool flush();
    bool write_table(table &t, unsigned char *entry);
    bool fail(int error);

    int fd_;
    uint64_t limit_;
    uint64_t end_;     // bytes of the file so far, buffered ones included
    uint64_t records_; // records added
    int error_ = 0;
    std::vector<unsigned char> buffer_;
    std::array<table, 256> tables_;
};

} // namespace servdb
