// SPDX-License-Identifier: MIT
// getservbyport_r: the entry for a port, optionally for one protocol, from
// whichever form of the services source the state has open.

#include <string.h>

#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/db/reference.h"
#include "netdb/entry_point.h"
#include "netdb/scan.h"
#include "netdb/source.h"
#include "netdb/source_db.h"
#include "netdb/weak_alias.h"
#include "servdb.h"

namespace {

// The port key's head: 0x00, the protocol name's length, the port high byte
// first; the protocol name follows.
constexpr uint32_t key_head = 4;

servent *find_keyed(servent_state *state, servent *entry, int port, const char *proto) {
    unsigned char key[servdb::port_key_max];
    uint32_t keylen = servdb::make_port_key(port, proto, key);
    if (keylen == 0) return nullptr;

    const void *stored, *found;
    uint32_t stored_length, length;
    if (_cdbr_find(state->db, key, keylen, &stored, &stored_length) != 0) return nullptr;
    // The port key without protocol refers to the entry's record.
    if (servdb::entry_value(*state->db, key, keylen, stored, stored_length, state->db->_rec, &found,
                            &length) != servdb::cdbr_found)
        return nullptr;
    if (length < keylen) return nullptr;

    // The value starts with the port, high byte first, as the key carries it.
    const unsigned char *value = static_cast<const unsigned char *>(found);
    if (value[0] != key[2] || value[1] != key[3]) return nullptr;
    uint32_t n = keylen - key_head;
    // The key holds the bytes of proto, n of them, without the NUL.
    if (n != 0 &&
        (value[2] != n || !servdb::db_equal(value + 3, key + key_head, n) || value[3 + n] != '\0'))
        return nullptr;
    return _servent_parsedb(state, entry, found, length);
}

servent *find_in_text(servent_state *state, servent *entry, int port, const char *proto) {
    return servdb::scan_text(state, entry, _servent_getline, [&](const servent &line) {
        return line.s_port == port && (proto == nullptr || strcmp(line.s_proto, proto) == 0);
    });
}

servent *_servent_findport(servent_state *state, servent *entry, int port, const char *proto) {
    uint32_t flags = state->flags;
    if (flags & SERVENT_DB) return find_keyed(state, entry, port, proto);
    if (flags & SERVENT_TEXTFILE) return find_in_text(state, entry, port, proto);
    return nullptr;
}

} // namespace

extern "C" servent *_getservbyport_r(int port, const char *proto, servent *entry,
                                     servent_state *state) noexcept {
    return servdb::look_up(
        state, [&](servent_state *s) { return _servent_findport(s, entry, port, proto); });
}

extern "C" servent *plain_getservbyport_r(int port, const char *proto, servent *entry,
                                          servent_state *state) noexcept
    SERVDB_WEAK_ALIAS(getservbyport_r, _getservbyport_r);
