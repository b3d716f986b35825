// SPDX-License-Identifier: MIT
// Reader of the keyed services database, a constant database in the cdb
// layout (format.h).  Every offset and length read from the file is
// checked against the file's size, so a truncated, damaged or hostile file
// yields no value, never a read outside it.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "netdb/db/format.h"
#include "netdb/db/identity.h"
#include "servdb.h"

// The table of tables: 256 hash tables, a position and a slot count each;
// and what is read with it, the marker record, the database's first, at its
// longest.
#define _CDBR_HEADSIZE (256 * 8)
#define _CDBR_HEADREAD (_CDBR_HEADSIZE + servdb::marker_record_max)
// A record of the longest key (a name key) and the largest value.
#define _CDBR_RECSIZE (8 + servdb::name_key_max + SERVENT_VALUE_MAX)

// An open keyed services database.
struct cdbr {
    int _fd;
    uint32_t _size; // bytes in the file
    // Opened for many lookups: a private, anonymous reservation of the
    // file's size, into which each page of the file is read the first time a
    // lookup touches it, and the state of each page.  Null otherwise, or
    // when the reservation could not be made.
    unsigned char *_map;
    uint32_t *_pages;
    unsigned char *_marks;    // a bit per byte of the file (marks.h)
    unsigned char *_resolved; // and another (marks.h)
    unsigned char *_answered; // and a third (marks.h)
    uint32_t _kept;           // opened for many lookups
    // Set, for good, once a read finds the file changed since the open: the
    // handle then answers no lookup (reader.cpp).  Threads sharing the
    // handle set and read it at once.
    mutable uint32_t _changed;
    // Opened by cdbr_open_named: a file renamed over or removed counts as
    // changed too.
    uint32_t _named;
    uint32_t _unconfirmed;               // pages read, not yet confirmed (reader.cpp)
    uint32_t _headlen;                   // bytes of _head read from the file
    uint64_t _seed;                      // of the hash, from the marker
    servdb::db_masks _masks;             // of the seed, for each lookup's hash
    unsigned char _head[_CDBR_HEADREAD]; // the table of tables and the marker
    unsigned char _rec[_CDBR_RECSIZE];   // the record last read outside _map
    // The file whose table of tables _head holds, checked, also after a
    // close: opening the same unchanged file again reads and checks it no
    // more.  _known is 0 when _head holds none.
    uint32_t _known;
    servdb::file_id _id;
};

namespace servdb {

// The errno of _cdbr_open for a file that is not a services database of
// this format version: no marker record first, or tables outside the file.
// Linux has no EFTYPE; this one no open or read of a regular file gives.
constexpr int cdbr_not_a_database = EMEDIUMTYPE;

// Whether the 8-byte header of a record at `pos` lies inside the file, after
// the table of tables.
inline bool record_header_inside(const cdbr &db, uint32_t pos) {
    return pos >= _CDBR_HEADSIZE && uint64_t(pos) + 8 <= db._size;
}

// Decodes the marker record of an open database; false when `db` is closed.
bool cdbr_marker(const cdbr &db, db_marker &marker) noexcept;

// The results of a lookup: a value, none under the key, or a file that
// cannot be trusted to tell (a slot or record outside it, bytes it no
// longer has, a probe beyond the bounds of a written file).
constexpr int cdbr_found = 0;
constexpr int cdbr_absent = -1;
constexpr int cdbr_damaged = -2;

// The lookup of _cdbr_find, for threads that share a handle opened for many
// lookups: each brings `scratch` (_CDBR_RECSIZE bytes), which receives what
// the handle's page cache cannot serve, and which the value may point into.
// Otherwise the value stays valid until the handle is closed.
int cdbr_lookup(const cdbr &db, const void *key, uint32_t keylen, unsigned char *scratch,
                const void **value, uint32_t *length) noexcept;

// Confirms by one look at the file (fstat) the pages that lookups have read
// into the cache of `db` since the last look, and lets the other threads
// use them: each lookup ends with it, and takes its answer only when it
// returns true (the file is the version opened; else the handle is
// changed, cdbr_changed).  A lookup that held every page it needed makes no
// call.  A key not found is confirmed absent by cdbr_lookup itself.
bool cdbr_confirm_pages(const cdbr &db) noexcept;
inline bool cdbr_confirm(const cdbr &db) {
    if (std::atomic_ref<uint32_t>(const_cast<cdbr &>(db)._unconfirmed)
            .load(std::memory_order_relaxed) == 0)
        return true;
    return cdbr_confirm_pages(db);
}

// The record at `pos` as a reference names it (reference.h): its key and value,
// from the handle's cache or read into `scratch` (_CDBR_RECSIZE bytes) by
// one read.  cdbr_damaged unless the record lies wholly inside the file,
// after the table of tables, and fits _CDBR_RECSIZE (every entry's does).
int cdbr_record(const cdbr &db, uint32_t pos, unsigned char *scratch, const unsigned char **key,
                uint32_t *keylen, const void **value, uint32_t *length) noexcept;

// Whether `length` bytes at `p` lie in the page cache of `db`.
inline bool cdbr_in_cache(const cdbr &db, const void *p, uint32_t length) {
    const auto *v = static_cast<const unsigned char *>(p);
    return db._map != nullptr && v >= db._map && v + length <= db._map + db._size;
}

// Whether a read of `db` has found its file changed since the open (written
// over, cut short): every lookup in it is then cdbr_damaged, as pages read
// before and after the change hold two versions.  The owner of the handle
// closes it and opens the file again.
inline bool cdbr_changed(const cdbr &db) {
    return std::atomic_ref<uint32_t>(db._changed).load(std::memory_order_relaxed) != 0;
}

// Opens the database at `path` as _cdbr_open(db, path, 1) does, for a
// handle that answers only while it reads the file its path named: one
// renamed over or removed since counts as changed, as one written over in
// place does.  A file written over in place with its modification time put
// back, and then renamed over, shows nothing else than a rename over it
// (identity.h, unchanged_since): a handle that must not answer from its
// pages then, as the name-service module, which opens the new file in its
// place, is opened so.
int cdbr_open_named(cdbr &db, const char *path) noexcept;

// The file `db` has open: what a cache of facts about it is keyed by.
inline const file_id &cdbr_file(const cdbr &db) {
    return db._id;
}

// How many pages of the file the cache of `db` holds: what its lookups have
// touched, for the tools and tests that show it.
uint32_t cdbr_pages_held(const cdbr &db) noexcept;

// Reads every page of a database opened for many lookups into its cache,
// so that db._map holds the whole file, for tools that walk it.  False when
// the file cannot be read whole or the handle has no cache.
bool cdbr_read_whole(const cdbr &db) noexcept;

} // namespace servdb

extern "C" {

// Opens the database at `path` and reads its table of tables.  With `keep`
// set, for many lookups: the pages lookups touch are kept in a cache of the
// handle's own (reader.cpp), so that later lookups make no system call; else
// each lookup reads the bytes it needs.  Either way the open costs the same
// whatever the file's size, and the descriptor stays open (close-on-exec).
// Returns 0, or -1 with errno set when the file cannot be opened or read, or
// is not a services database (servdb::cdbr_not_a_database); db is then
// closed.  `db` must not be open: its previous contents are overwritten, but
// for the table of tables it still holds from the last open of the same
// unchanged file.
int _cdbr_open(struct cdbr *db, const char *path, int keep) noexcept;

// Finds the first value stored under the key.  Returns servdb::cdbr_found
// (0) and sets *value and *length; else servdb::cdbr_absent, or
// servdb::cdbr_damaged with errno EBADMSG when the file cannot tell.  The
// value stays valid until the next call with `db` or until it is closed.  A
// record over _CDBR_RECSIZE bytes (its 8-byte header, key and value) has no
// value.  A probe passes at most db_probe_slots_max slots and compares at
// most db_probe_records_max records (format.h), however the file is crafted.
int _cdbr_find(struct cdbr *db, const void *key, uint32_t keylen, const void **value,
               uint32_t *length) noexcept;

// Releases the database and leaves `db` closed; does nothing to a closed
// handle, a zero-initialised one included.
void _cdbr_close(struct cdbr *db) noexcept;
}
