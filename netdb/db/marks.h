// SPDX-License-Identifier: MIT
// The codec's memo in the page cache of a database kept open (reader.h):
// a bit per byte of the file, set at the first byte of each value checked
// whole (cached.h marks it) and at each reference found sound
// (reference.cpp marks it).  The bytes of the cache never change while the
// handle is open, so what was checked once needs no check again.  Only the
// codec marks and reads the marks; the reader keeps their memory and
// nothing else of them.
#pragma once

#include <stddef.h>

#include <atomic>

#include "netdb/db/reader.h"

namespace servdb {

// The bit of `marks` for the byte at `value`, which lies in the page cache
// of `db`.  A mark is at the value's first byte: a crafted file whose
// records overlap may lead two keys to values that start at the same byte,
// and then the one checked is what both read.  Threads may mark at once.
inline std::atomic_ref<unsigned char> cdbr_mark_of(unsigned char *marks, const cdbr &db,
                                                   const void *value, unsigned char &bit) {
    size_t at = size_t(static_cast<const unsigned char *>(value) - db._map);
    bit = static_cast<unsigned char>(1u << (at % 8));
    return std::atomic_ref<unsigned char>(marks[at / 8]);
}

// Whether the bit of `marks` for the byte at `at` is set, read with
// `order`; and the setting, with `order`.  Each kind of mark below says
// which order it needs.
inline bool cdbr_marked(unsigned char *marks, const cdbr &db, const void *at,
                        std::memory_order order) {
    unsigned char bit;
    return (cdbr_mark_of(marks, db, at, bit).load(order) & bit) != 0;
}
inline void cdbr_mark(unsigned char *marks, const cdbr &db, const void *at,
                      std::memory_order order) {
    unsigned char bit;
    cdbr_mark_of(marks, db, at, bit).fetch_or(bit, order);
}

// Whether the value at `value` was checked whole; and the marking.  Relaxed:
// a thread that reads the mark reads the value's own bytes, which lie in a
// page it has seen full (with acquire) before it found the value.
inline bool cdbr_checked(const cdbr &db, const void *value) {
    return cdbr_marked(db._marks, db, value, std::memory_order_relaxed);
}
inline void cdbr_mark_checked(const cdbr &db, const void *value) {
    cdbr_mark(db._marks, db, value, std::memory_order_relaxed);
}

// The same for a reference (reference.h) at `value`: whether it was found
// sound and the record it names in the cache, a holder of an entry's value;
// and the marking.  Kept apart from the marks of values, as a reference's
// bytes checked are no value's.  The record named may lie in pages that the
// thread which reads the mark has not fetched itself: the mark is published
// with release and read with acquire, so that the bytes of those pages are
// seen as they were read.  As with a value's mark, keys of a crafted file
// whose records overlap may lead to one reference: the entry it names is
// checked against each key.
inline bool cdbr_resolved(const cdbr &db, const void *value) {
    return cdbr_marked(db._resolved, db, value, std::memory_order_acquire);
}
inline void cdbr_mark_resolved(const cdbr &db, const void *value) {
    cdbr_mark(db._resolved, db, value, std::memory_order_release);
}

// The same for a record at `record`, which lies in the page cache: whether
// the entry its key leads to (its value, or the record its reference
// names) was found to answer that key (match.h, servent_answers_key), its
// value lying in the cache too and checked whole, so that a lookup may
// decode it with no check at all; and the marking.  Kept at the record's first byte, not its
// value's: records of a crafted file may overlap so that two keys' values start at one byte, but a
// record's first byte gives its key, and the cache's bytes, the entry it leads to.  Release and
// acquire, as for a reference: the entry may lie in pages the thread that reads the mark has not
// fetched.
inline bool cdbr_answered(const cdbr &db, const void *record) {
    return cdbr_marked(db._answered, db, record, std::memory_order_acquire);
}
inline void cdbr_mark_answered(const cdbr &db, const void *record) {
    cdbr_mark(db._answered, db, record, std::memory_order_release);
}

} // namespace servdb
