// Lookups in a form that tests compare easily: an entry as the one line
// "name port/proto alias...", or "-" when there is none.
#pragma once

#include <arpa/inet.h>

#include <string>

#include "servdb.h"

namespace servdb::test {

inline std::string entry_line(const servent *entry) {
    if (entry == nullptr) return "-";
    std::string line = std::string(entry->s_name) + " " +
                       std::to_string(ntohs(static_cast<uint16_t>(entry->s_port))) + "/" +
                       entry->s_proto;
    for (char **alias = entry->s_aliases; *alias != nullptr; ++alias)
        line += " " + std::string(*alias);
    return line;
}

// Looks up a host-order port, as a caller would with htons().
inline std::string lookup(servent_state &state, unsigned port, const char *proto) {
    servent entry{};
    return entry_line(_getservbyport_r(htons(static_cast<uint16_t>(port)), proto, &entry, &state));
}

} // namespace servdb::test
