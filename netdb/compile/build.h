// SPDX-License-Identifier: MIT
// The compiler of a services file into the keyed database: which keys each
// entry is stored under (netdb/db/format.h), and the marker record.  `servdb
// build`, the tests, the fuzzers and the benchmarks all write databases
// through it, so there is one writer of the keys.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "netdb/compile/seed.h"
#include "netdb/compile/writer.h"
#include "netdb/db/format.h"
#include "netdb/text/cursor.h"
#include "servdb.h"

namespace servdb {

// The identity of the services file open on `fd` under `path`, as fstat
// tells it now: to be taken before the file is read, so that a change made
// while it is read makes the database stale rather than fresh.  A file that
// is not a regular file (a pipe, standard input) has none: path_len 0; nor
// has a file named through a descriptor of the process (/dev/stdin).
// False, with errno set, when fstat fails or the absolute path is longer
// than source_path_max.
bool source_identity(int fd, const char *path, db_source &source);

// Whether the absolute `path` names a descriptor of the process that opens
// it (/dev/stdin, /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N): another
// process finds its own descriptor under that name, or none, and not the
// file that this one has open.
bool names_a_descriptor(const std::string &path);

// A seed for db_hash from the kernel's random source (getrandom), as every
// database is built with: false, with errno set, when there is none.
bool random_seed(uint64_t &seed);

// Told of each line that holds no entry the database can store, of each
// entry that repeats the port and protocol of an earlier one, and of each line
// that the C library's own reading of the file takes otherwise.
using build_warning = std::function<void(uint32_t line, const std::string &why)>;

// How the C library's reading of the services file (the `files` service)
// takes a line that servdb warns about: alike when a lookup there finds what
// servdb finds, otherwise when it could answer differently.
enum class files_reading { alike, otherwise };

class services_compiler {
  public:
    // Writes to `fd` (new, empty, seekable) the database of the file that
    // `source` identifies, its keys placed by db_hash with `seed`: one from
    // random_seed(), but in tests that need to know where keys land.
    services_compiler(int fd, const db_source &source, build_warning warn, uint64_t seed,
                      uint64_t size_limit = db_size_max);
    ~services_compiler();

    // Makes the database a function of its entries alone, for a
    // reproducible build: built at `built_sec`, and its keys placed by a
    // seed derived from the entries (entry_digest), the one given serving
    // then only the builder's own index of the keys.
    void reproduce(int64_t built_sec);

    // Stores the entry of line `line`, the next in file order.
    void add(const servent &entry, uint32_t line);

    // Reports a line that holds no entry.
    void skip(uint32_t line, const std::string &why,
              files_reading files = files_reading::otherwise);

    // Reports a line that the C library reads otherwise than servdb, whose
    // entry, if any, is still stored as servdb reads it.
    void differs(uint32_t line, const std::string &why);

    // Writes the marker's final count and the hash tables; false when
    // anything failed (error() says what).
    bool finish();

    // An errno, db_too_large, or 0: see describe_write_error().
    int error() const;
    uint32_t stored() const { return stored_; }
    uint32_t skipped() const { return skipped_; }
    uint32_t warnings() const { return warnings_; }
    // Lines that the C library reads otherwise, and the first of them with
    // why (line 0 when there is none).
    uint32_t differences() const { return differences_; }
    uint32_t first_difference_line() const { return first_difference_line_; }
    const std::string &first_difference() const { return first_difference_; }

  private:
    struct keys;
    void put_reference(const unsigned char *key, uint32_t keylen, uint32_t at);
    void put_names(const servent &entry, uint32_t at);
    uint32_t line_of_port_key(uint32_t record);
    void count_difference(uint32_t line, const std::string &why);

    db_writer writer_;
    build_warning warn_;
    db_marker marker_;
    std::unique_ptr<keys> keys_;
    std::optional<int64_t> reproducible_sec_;
    entry_digest digest_;
    unsigned char value_[SERVENT_VALUE_MAX];
    uint32_t vlen_ = 0;
    uint32_t stored_ = 0, skipped_ = 0, warnings_ = 0;
    uint32_t differences_ = 0, first_difference_line_ = 0, last_difference_line_ = 0;
    std::string first_difference_;
    int error_ = 0; // of the compiler's own memory, else the writer's
};

// The most the builder reads of its input: far beyond any services file, so
// that an endless one (a device, a runaway pipe) ends.
constexpr uint64_t input_max = uint64_t(256) << 20;

// Makes `fd`, open for reading, the file of `input`, read as it comes from
// where it stands: a pipe, standard input or any file.  Past input_max bytes
// reading stops with EFBIG.  The cursor owns `fd` until close_input.
void open_input(text_cursor &input, int fd);
void close_input(text_cursor &input);

// Feeds every line of the open input to the compiler, until its end or a
// failed write; false on a read error (text_error(input) tells the errno).
bool compile_lines(text_cursor &input, services_compiler &compiler);

} // namespace servdb
