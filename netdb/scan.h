// SPDX-License-Identifier: MIT
// The read loop of the text source, for the lookups and the enumeration:
// each line made current, parsed, and the first entry that the caller
// accepts returned.
#pragma once

#include "netdb/source_text.h"
#include "servdb.h"

namespace servdb {

// Makes lines current with `next_line(state)` (_servent_getline, or a
// filtering reader) until it returns -1, and returns `entry` filled from the
// first line that holds an entry for which `accept(*entry)` is true; null at
// the end of the input.  Lines that hold no entry are passed over.
template <typename NextLine, typename Accept>
inline servent *scan_text(servent_state *state, servent *entry, NextLine next_line, Accept accept) {
    while (next_line(state) != -1) {
        if (_servent_parseline(state, entry) == nullptr) continue;
        if (accept(*entry)) return entry;
    }
    return nullptr;
}

} // namespace servdb
