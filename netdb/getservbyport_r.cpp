// getservbyport_r: the entry for a port, optionally for one protocol, from
// whichever form of the services source the state has open.

#include <string.h>

#include "cdbr.h"
#include "servdb.h"
#include "servent_source.h"

namespace {

// A port key: 0x00, the protocol name's length, the port high byte first,
// then the protocol name without its NUL.
constexpr size_t key_head = 4;
constexpr size_t proto_max = 255;

// The 16-bit port number that `port` carries in network byte order.
unsigned port_number(int port) {
    uint16_t wire = static_cast<uint16_t>(port);
    unsigned char bytes[2];
    memcpy(bytes, &wire, sizeof bytes);
    return static_cast<unsigned>(bytes[0]) << 8 | bytes[1];
}

servent *find_keyed(servent_state *state, servent *entry, int port, const char *proto) {
    size_t n = proto == nullptr ? 0 : strlen(proto);
    if (proto != nullptr && (n == 0 || n > proto_max)) return nullptr;
    if (static_cast<uint32_t>(port) > 65535) return nullptr;

    unsigned number = port_number(port);
    unsigned char key[key_head + proto_max];
    key[0] = 0;
    key[1] = static_cast<unsigned char>(n);
    key[2] = static_cast<unsigned char>(number >> 8);
    key[3] = static_cast<unsigned char>(number);
    if (n != 0) memcpy(key + key_head, proto, n);

    const void *found;
    uint32_t length;
    if (_cdbr_find(state->db, key, static_cast<uint32_t>(key_head + n), &found, &length) != 0)
        return nullptr;
    if (length < key_head + n) return nullptr;

    const unsigned char *value = static_cast<const unsigned char *>(found);
    if ((static_cast<unsigned>(value[0]) << 8 | value[1]) != number) return nullptr;
    if (n != 0 && (value[2] != n || memcmp(value + 3, proto, n + 1) != 0)) return nullptr;
    return _servent_parsedb(state, entry, found, length);
}

servent *find_in_text(servent_state *state, servent *entry, int port, const char *proto) {
    while (_servent_getline_port(state, port, proto) != -1) {
        if (_servent_parseline(state, entry) == nullptr) continue;
        if (entry->s_port != port) continue;
        if (proto == nullptr || strcmp(entry->s_proto, proto) == 0) return entry;
    }
    return nullptr;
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
    _setservent_r(static_cast<int>(state->flags & SERVENT_KEEPOPEN), state);
    servent *result = _servent_findport(state, entry, port, proto);
    if (!(state->flags & SERVENT_KEEPOPEN)) _servent_close(state);
    return result;
}

extern "C" servent *getservbyport_r(int port, const char *proto, servent *entry,
                                    servent_state *state) noexcept
    __attribute__((weak, alias("_getservbyport_r")));
