// SPDX-License-Identifier: MIT
// References, and the one way to find an entry's value under a key.
//
// A reference is the value of a key whose entry is stored under another
// key, naming that key's record.  Each entry's value is stored under its
// port key with its protocol (or under its order key, for an entry that
// repeats the port and protocol of an earlier one), and copied under its
// port key without protocol when it is the first of its port; every other
// key of it holds a reference, 8 bytes where a value takes 14 or more
// (value.h):
//
//   4   the position of the record that holds the value
//   4   servent_checksum() of the key's bytes followed by those 4 bytes
//
// The checksum covers the key as well, so a reference changed in any byte,
// or moved under another key, fails it: a damaged reference leads nowhere,
// never to another entry, a sound one or not.
#pragma once

#include <stdint.h>

#include "netdb/db/format.h"
#include "netdb/db/marks.h"
#include "netdb/db/reader.h"

namespace servdb {

constexpr uint32_t reference_size = 8;

// The reference stored under `key` (at most name_key_max bytes) to the
// record at `pos`.
void encode_reference(const unsigned char *key, uint32_t keylen, uint32_t pos,
                      unsigned char (&reference)[reference_size]) noexcept;

// The value of the entry that the reference `found`, stored under `key` in
// `db`, names, read through `scratch` (as cdbr_lookup's: _CDBR_RECSIZE
// bytes, which `found` may lie in).  cdbr_found with *value and *length
// set, or cdbr_damaged for a reference that fails its checksum or leads to
// a record that is not inside the file, or that holds a reference again.
// The value is not decoded here.
int resolve_reference(const cdbr &db, const unsigned char *key, uint32_t keylen, const void *found,
                      unsigned char *scratch, const void **value, uint32_t *length) noexcept;

// The value of an entry that `found`, the value stored under `key` in `db`,
// stands for: `found` itself, or the value of the record that it refers to.
inline int entry_value(const cdbr &db, const unsigned char *key, uint32_t keylen, const void *found,
                       uint32_t found_length, unsigned char *scratch, const void **value,
                       uint32_t *length) {
    if (found_length != reference_size) {
        *value = found;
        *length = found_length;
        return cdbr_found;
    }
    if (cdbr_in_cache(db, found, reference_size) && cdbr_resolved(db, found)) {
        // Resolved before: the record it names lies in the cache, whose bytes
        // never change, and holds an entry's value.
        const unsigned char *record =
            db._map + db_number(static_cast<const unsigned char *>(found));
        *value = record + 8 + db_number(record);
        *length = db_number(record + 4);
        return cdbr_found;
    }
    return resolve_reference(db, key, keylen, found, scratch, value, length);
}

// Finds the value of the entry stored under `key`, as a lookup by name, an
// enumeration, the module and `servdb dump` do: what cdbr_lookup finds
// there, through `scratch` (_CDBR_RECSIZE bytes, the caller's own, which
// the value may point into), with a reference followed to the record it
// names.  cdbr_found with *value and *length set, cdbr_absent, or
// cdbr_damaged.  The value is not decoded here.  The lookup by port does
// not come here: no port key holds a reference (docs/format.md), so it
// takes what _cdbr_find gives as it is (getservbyport_r.cpp).  `*record`
// is the record the key was found in when it lies in the page cache, which
// the marks of a record (marks.h, cdbr_answered) are kept at; else null.
inline int find_entry(const cdbr &db, const unsigned char *key, uint32_t keylen,
                      unsigned char *scratch, const void **value, uint32_t *length,
                      const void **record) {
    const void *found;
    uint32_t found_length;
    *record = nullptr;
    int result = cdbr_lookup(db, key, keylen, scratch, &found, &found_length);
    if (result == cdbr_found) {
        // The value follows the record's header and its key, which is `key`.
        if (cdbr_in_cache(db, found, found_length))
            *record = static_cast<const unsigned char *>(found) - 8 - keylen;
        result = entry_value(db, key, keylen, found, found_length, scratch, value, length);
    }
    return cdbr_confirm(db) ? result : cdbr_damaged;
}
inline int find_entry(const cdbr &db, const unsigned char *key, uint32_t keylen,
                      unsigned char *scratch, const void **value, uint32_t *length) {
    const void *record;
    return find_entry(db, key, keylen, scratch, value, length, &record);
}

// The same through the handle's own scratch buffer, as _cdbr_find: for a
// handle that one thread uses, a state's.
inline int find_entry(cdbr *db, const unsigned char *key, uint32_t keylen, const void **value,
                      uint32_t *length, const void **record) {
    return find_entry(*db, key, keylen, db->_rec, value, length, record);
}
inline int find_entry(cdbr *db, const unsigned char *key, uint32_t keylen, const void **value,
                      uint32_t *length) {
    return find_entry(*db, key, keylen, db->_rec, value, length);
}

} // namespace servdb
