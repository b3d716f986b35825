// Walking every slot of every hash table of a mapped constant database, with
// the checks of a lookup: every offset and length read from the file is
// checked against its size before the bytes it names are touched.
#include "cdbr_walk.h"

namespace {

uint32_t unpack(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Visits the record at `pos`; -1 when it does not lie inside the file after
// the table of tables.
int visit_record(const cdbr *db, uint32_t pos, cdbr_visitor visit, void *context) {
    if (pos < _CDBR_HEADSIZE || uint64_t(pos) + 8 > db->_size) return -1;
    const unsigned char *rec = db->_map + pos;
    uint32_t klen = unpack(rec), vlen = unpack(rec + 4);
    if (uint64_t(pos) + 8 + klen + vlen > db->_size) return -1;
    return visit(context, rec + 8, klen, rec + 8 + klen, vlen, pos);
}

int walk_table(const cdbr *db, uint32_t table, uint32_t slots, cdbr_visitor visit, void *context) {
    if (uint64_t(table) + 8 * uint64_t(slots) > db->_size) return -1;
    for (uint32_t slot = 0; slot < slots; ++slot) {
        uint32_t pos = unpack(db->_map + table + 8 * slot + 4);
        if (pos == 0) continue;
        if (int result = visit_record(db, pos, visit, context)) return result;
    }
    return 0;
}

} // namespace

extern "C" int _cdbr_walk(const struct cdbr *db, cdbr_visitor visit, void *context) noexcept {
    if (db->_map == nullptr || db->_size < _CDBR_HEADSIZE) return -1;
    for (uint32_t t = 0; t < 256; ++t) {
        uint32_t table = unpack(db->_map + 8 * t), slots = unpack(db->_map + 8 * t + 4);
        if (slots == 0) continue;
        if (int result = walk_table(db, table, slots, visit, context)) return result;
    }
    return 0;
}
