// SPDX-License-Identifier: MIT
// getservbyport_r: the entry for a port, optionally for one protocol, from
// whichever form of the services source the state has open.

#include <string.h>

#include "netdb/db/format.h"
#include "netdb/db/reader.h"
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

// Whether `found`, `length` bytes found under the port key `key`, begins
// with the record prefix that key promises: the port, high byte first, as
// the key carries it, and for a key with a protocol the protocol's length
// byte, its bytes and a NUL.  Nothing past the prefix is read, nor anything
// before the value.
bool prefix_matches(const void *found, uint32_t length, const unsigned char *key, uint32_t keylen) {
    if (length < keylen) return false;
    const unsigned char *value = static_cast<const unsigned char *>(found);
    if (value[0] != key[2] || value[1] != key[3]) return false;
    uint32_t n = keylen - key_head;
    // The key holds the bytes of proto, n of them, without the NUL.
    return n == 0 || (value[2] == n && servdb::db_equal(value + 3, key + key_head, n) &&
                      value[3 + n] == '\0');
}

// The source module's contract for a lookup by port: the value found under
// the port key is the entry's own (no port key holds a reference: see
// docs/format.md), taken as it is, its prefix checked here and the whole of
// it handed to _servent_parsedb.  Nothing of the reader is touched but
// _cdbr_find.
servent *find_keyed(servent_state *state, servent *entry, int port, const char *proto) {
    unsigned char key[servdb::port_key_max];
    uint32_t keylen = servdb::make_port_key(port, proto, key);
    if (keylen == 0) return nullptr;

    const void *value;
    uint32_t length;
    if (_cdbr_find(state->db, key, keylen, &value, &length) != 0) return nullptr;
    if (!prefix_matches(value, length, key, keylen)) return nullptr;
    return _servent_parsedb(state, entry, value, length);
}

servent *find_in_text(servent_state *state, servent *entry, int port, const char *proto) {
    return servdb::look_in_text(state, entry, _servent_getline, [&](const servent &line) {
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
