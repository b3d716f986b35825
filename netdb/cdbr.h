// Reader of constant databases in the cdb layout.  Every offset and length
// read from the file is checked against the file's size, so a truncated,
// damaged or hostile file yields no value, never a read outside it.
#pragma once

#include <stdint.h>

#include "servdb.h"

extern "C" {

// Opens the database at `path`; with `map` set, maps it whole (worth it for
// many lookups), else reads only the bytes each lookup needs.  Returns 0, or
// -1 when the file cannot be opened or is not a database (db is then closed).
// `db` must not be open: its previous contents are overwritten.
int _cdbr_open(struct cdbr *db, const char *path, int map) noexcept;

// Finds the first value stored under the key.  Returns 0 and sets *value and
// *length, or -1 when there is none.  The value stays valid until the next
// call with `db` or until it is closed.  Unmapped, the record is read into
// db->_rec, so a record over _CDBR_RECSIZE bytes (its 8-byte header, key and
// value) has no value.
int _cdbr_find(struct cdbr *db, const void *key, uint32_t keylen, const void **value,
               uint32_t *length) noexcept;

// Releases the database and leaves `db` closed; does nothing to a closed
// handle, a zero-initialised one included.
void _cdbr_close(struct cdbr *db) noexcept;
}
