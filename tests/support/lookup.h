// SPDX-License-Identifier: MIT
// Lookups in a form that tests compare easily: an entry as the one line
// "name port/proto alias...", or "-" when there is none.
#pragma once

#include <arpa/inet.h>

#include <string>
#include <vector>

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

// Every entry of a source in file order, through the library's enumeration
// with `stayopen`; a null path is not used.
inline std::vector<std::string> enumerated(const char *db, const char *file, int stayopen) {
    servent_state state{};
    state.db_path = db;
    state.file_path = file;
    std::vector<std::string> entries;
    _setservent_r(stayopen, &state);
    servent entry{};
    while (const servent *found = _getservent_r(&entry, &state))
        entries.push_back(entry_line(found));
    _endservent_r(&state);
    return entries;
}

} // namespace servdb::test
