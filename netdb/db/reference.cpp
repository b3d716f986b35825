// SPDX-License-Identifier: MIT
// References: the value of a key that names the record of its entry's value.
#include "netdb/db/reference.h"

#include <string.h>

#include "netdb/db/format.h"
#include "netdb/db/marks.h"
#include "netdb/db/reader.h"

namespace servdb {
namespace {

// The checksum of a reference under `key` to `pos`.  A key longer than any
// the format has holds no reference.
bool reference_checksum(const unsigned char *key, uint32_t keylen, uint32_t pos, uint32_t &sum) {
    unsigned char bytes[name_key_max + 4];
    if (keylen > name_key_max) return false;
    memcpy(bytes, key, keylen);
    for (int i = 0; i < 4; ++i) bytes[keylen + i] = static_cast<unsigned char>(pos >> (8 * i));
    sum = servent_checksum(bytes, keylen + 4);
    return true;
}

} // namespace

void encode_reference(const unsigned char *key, uint32_t keylen, uint32_t pos,
                      unsigned char (&reference)[reference_size]) noexcept {
    uint32_t sum = 0;
    reference_checksum(key, keylen, pos, sum);
    for (int i = 0; i < 4; ++i) {
        reference[i] = static_cast<unsigned char>(pos >> (8 * i));
        reference[4 + i] = static_cast<unsigned char>(sum >> (8 * i));
    }
}

int resolve_reference(const cdbr &db, const unsigned char *key, uint32_t keylen, const void *found,
                      unsigned char *scratch, const void **value, uint32_t *length) noexcept {
    const auto *reference = static_cast<const unsigned char *>(found);
    bool cached = cdbr_in_cache(db, found, reference_size);
    // Taken out before the record is read, as it may be read over them.
    uint32_t pos = db_number(reference), stored = db_number(reference + 4), sum;
    if (!reference_checksum(key, keylen, pos, sum) || sum != stored) return cdbr_damaged;
    const unsigned char *target_key;
    uint32_t target_keylen;
    if (cdbr_record(db, pos, scratch, &target_key, &target_keylen, value, length) != cdbr_found)
        return cdbr_damaged;
    // An entry's value, under its port or its order key; never a chain.
    bool holder = target_keylen > 0 && (target_key[0] == 0x00 || target_key[0] == 0x02);
    if (!holder || *length == reference_size) return cdbr_damaged;
    if (cached && cdbr_in_cache(db, *value, *length)) cdbr_mark_resolved(db, found);
    return cdbr_found;
}

} // namespace servdb
