// SPDX-License-Identifier: MIT
// Walking every slot of every hash table of a mapped constant database, with
// the checks of a lookup: every offset and length read from the file is
// checked against its size before the bytes it names are touched.
#include "netdb/db/walk.h"

#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/db/value.h"

namespace {

using servdb::db_hash;
using servdb::db_number;

// Visits the record that `slot` of table `t` points to, if a lookup could
// take it from there: its key's hash is the slot's and selects table `t`.
// That also bounds the visits in a hostile file, whose tables may all
// overlap, by the number of slots in it.  In a sound file each record has
// one slot, so the keys hashed add up to less than the file: more
// (`hashed` counts them) means slots that share records, which would make
// the walk quadratic.  -1 for that, and when the record does not lie inside
// the file after the table of tables.
int visit_record(const cdbr *db, uint32_t t, const unsigned char *slot, cdbr_visitor visit,
                 void *context, uint64_t &hashed) {
    uint32_t pos = db_number(slot + 4);
    if (!servdb::record_header_inside(*db, pos)) return -1;
    if ((db_number(slot) & 255) != t) return 0;
    const unsigned char *rec = db->_map + pos;
    uint32_t klen = db_number(rec), vlen = db_number(rec + 4);
    if (uint64_t(pos) + 8 + klen + vlen > db->_size) return -1;
    hashed += klen;
    if (hashed > db->_size) return -1;
    uint32_t h = db_hash(db->_seed, rec + 8, klen);
    if (h != db_number(slot) || (h & 255) != t) return 0;
    return visit(context, rec + 8, klen, rec + 8 + klen, vlen, pos);
}

int walk_table(const cdbr *db, uint32_t t, cdbr_visitor visit, void *context, uint64_t &hashed) {
    uint32_t table = db_number(db->_map + 8 * t), slots = db_number(db->_map + 8 * t + 4);
    if (slots > 0 && uint64_t(table) + 8 * uint64_t(slots) > db->_size) return -1;
    for (uint32_t slot = 0; slot < slots; ++slot) {
        const unsigned char *s = db->_map + table + 8 * slot;
        if (db_number(s + 4) == 0) continue;
        if (int result = visit_record(db, t, s, visit, context, hashed)) return result;
    }
    return 0;
}

} // namespace

uint32_t servdb::cdbr_entries_max(const cdbr &db) noexcept {
    return db._size / (8 + order_key_size + smallest_value);
}

extern "C" int _cdbr_walk(const struct cdbr *db, cdbr_visitor visit, void *context) noexcept {
    if (db->_size < _CDBR_HEADSIZE || !servdb::cdbr_read_whole(*db)) return -1;
    uint64_t hashed = 0;
    for (uint32_t t = 0; t < 256; ++t)
        if (int result = walk_table(db, t, visit, context, hashed)) return result;
    return 0;
}
