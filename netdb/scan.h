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

// The scan of a lookup: scan_text, its answer or its miss taken only when
// the lines it read are all of one version of the file (_servent_one_version);
// else null, with the read error ESTALE.  A scan that read the head of one
// version and the tail of the next could find first a line that neither
// holds first.
template <typename NextLine, typename Accept>
inline servent *look_in_text(servent_state *state, servent *entry, NextLine next_line,
                             Accept accept) {
    servent *found = scan_text(state, entry, next_line, accept);
    return _servent_one_version(state) ? found : nullptr;
}

} // namespace servdb
