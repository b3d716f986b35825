// Walking every slot of every hash table of a mapped constant database, with
// the checks of a lookup: every offset and length read from the file is
// checked against its size before the bytes it names are touched.
#include "cdbr_walk.h"

namespace {

uint32_t unpack(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t hash(const unsigned char *key, uint32_t keylen) {
    uint32_t h = 5381;
    for (uint32_t i = 0; i < keylen; ++i) h = ((h << 5) + h) ^ key[i];
    return h;
}

// Visits the record that `slot` of table `t` points to, if a lookup could
// take it from there: its key's hash is the slot's and selects table `t`.
// That also bounds the visits in a hostile file, whose tables may all
// overlap, by the number of slots in it.  -1 when the record does not lie
// inside the file after the table of tables.
int visit_record(const cdbr *db, uint32_t t, const unsigned char *slot, cdbr_visitor visit,
                 void *context) {
    uint32_t pos = unpack(slot + 4);
    if (pos < _CDBR_HEADSIZE || uint64_t(pos) + 8 > db->_size) return -1;
    const unsigned char *rec = db->_map + pos;
    uint32_t klen = unpack(rec), vlen = unpack(rec + 4);
    if (uint64_t(pos) + 8 + klen + vlen > db->_size) return -1;
    uint32_t h = hash(rec + 8, klen);
    if (h != unpack(slot) || (h & 255) != t) return 0;
    return visit(context, rec + 8, klen, rec + 8 + klen, vlen, pos);
}

int walk_table(const cdbr *db, uint32_t t, cdbr_visitor visit, void *context) {
    uint32_t table = unpack(db->_map + 8 * t), slots = unpack(db->_map + 8 * t + 4);
    if (slots > 0 && uint64_t(table) + 8 * uint64_t(slots) > db->_size) return -1;
    for (uint32_t slot = 0; slot < slots; ++slot) {
        const unsigned char *s = db->_map + table + 8 * slot;
        if (unpack(s + 4) == 0) continue;
        if (int result = visit_record(db, t, s, visit, context)) return result;
    }
    return 0;
}

} // namespace

extern "C" int _cdbr_walk(const struct cdbr *db, cdbr_visitor visit, void *context) noexcept {
    if (db->_map == nullptr || db->_size < _CDBR_HEADSIZE) return -1;
    for (uint32_t t = 0; t < 256; ++t)
        if (int result = walk_table(db, t, visit, context)) return result;
    return 0;
}
