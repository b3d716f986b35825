// SPDX-License-Identifier: MIT
// Reader of the keyed services database, a constant database in the cdb
// layout (db_format.h).  Every offset and length read from the file is
// checked against the file's size, so a truncated, damaged or hostile file
// yields no value, never a read outside it.
#pragma once

#include <errno.h>
#include <stdint.h>

#include "servdb.h"

namespace servdb {

struct db_marker;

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

} // namespace servdb

extern "C" {

// Opens the database at `path`; with `map` set, copies it whole into memory
// of its own (worth it for many lookups, and safe against any change to the
// file), else reads only the bytes each lookup needs.  Returns 0, or -1 with
// errno set when the file cannot be opened or read, or is not a services
// database (servdb::cdbr_not_a_database); db is then closed.  `db` must not
// be open: its previous contents are overwritten, but for the table of
// tables it still holds from the last open of the same unchanged file.
int _cdbr_open(struct cdbr *db, const char *path, int map) noexcept;

// Finds the first value stored under the key.  Returns 0 and sets *value and
// *length, or -1 when there is none.  The value stays valid until the next
// call with `db` or until it is closed.  Unmapped, the record is read into
// db->_rec, so a record over _CDBR_RECSIZE bytes (its 8-byte header, key and
// value) has no value.  A probe passes at most db_probe_slots_max slots and
// compares at most db_probe_records_max records (db_format.h), however the
// file is crafted.
int _cdbr_find(struct cdbr *db, const void *key, uint32_t keylen, const void **value,
               uint32_t *length) noexcept;

// Releases the database and leaves `db` closed; does nothing to a closed
// handle, a zero-initialised one included.
void _cdbr_close(struct cdbr *db) noexcept;
}
