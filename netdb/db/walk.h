// SPDX-License-Identifier: MIT
// Enumeration of the records of a constant database, for tools that list a
// database rather than look keys up in it.
#pragma once

#include <stdint.h>

#include "servdb.h"

namespace servdb {

// The most entries a database the size of `db` can hold: each takes an
// order record of its own, its header, key and smallest value.  A marker
// that counts more is damaged; a tool that sizes a table by the count
// checks it against this first.
uint32_t cdbr_entries_max(const cdbr &db) noexcept;

} // namespace servdb

extern "C" {

// Called once per record with its key, its value and the record's offset in
// the file; a result other than 0 stops the walk.
typedef int (*cdbr_visitor)(void *context, const void *key, uint32_t keylen, const void *value,
                            uint32_t vlen, uint32_t pos);

// Visits, table by table and slot by slot, every record that a slot of a
// hash table points to and that a lookup of its key could find there: the
// slot holds the key's hash, in the table that the hash selects.  A record
// that two such slots point to is visited twice.  `db` must have been opened
// to keep: the walk reads the whole file into its cache first, and db->_map
// then holds it.  Returns 0 once every slot is seen, the visitor's result
// when it stops the walk, or -1 when the file cannot be read whole, a table or record
// does not lie inside the file, or the keys hashed add up to more than the
// file (slots that share records, which no writer lays out).
int _cdbr_walk(const struct cdbr *db, cdbr_visitor visit, void *context) noexcept;
}
