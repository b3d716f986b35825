// SPDX-License-Identifier: MIT
// The library's part of a servent_state: the services source module's record
// of the open source, laid out in the bytes the public header reserves for
// it (servent_state::_private), which only the library reads.  Its layout
// can change without changing the public one; the checks below make sure it
// still fits.
#pragma once

#include <stdint.h>

#include <new>

#include "netdb/db/reader.h"
#include "netdb/text/cursor.h"
#include "servdb.h"

struct servent_private {
    uint32_t _next;      // the next entry of an enumeration, plus one; 0: none under way
    int _db_error;       // why the database was not used at the last open; 0 when it was
    int64_t _recheck_at; // when a kept-open database's source is looked at again (check_clock)
    // The state's db_path and file_path when its source was opened: a state
    // that names others since opens its sources anew.
    const char *_opened_db, *_opened_file;

    cdbr _cdbr; // the keyed database while SERVENT_DB is set
    // The text file while SERVENT_TEXTFILE is set.  Its buffer and alias
    // list also hold the entry decoded from a value of the database
    // (_servent_parsedb), which a state reads while no text file is open.
    servdb::text_cursor _text;
};

static_assert(sizeof(servent_private) <= sizeof(servent_state::_private),
              "the library's record of the source must fit the bytes the state reserves");
static_assert(alignof(servent_private) <= alignof(decltype(servent_state::_private)),
              "and be aligned as they are");

namespace servdb {

// The library's part of `state`.  A zeroed state holds a zeroed record,
// as a first lookup expects.
inline servent_private *priv(servent_state *state) {
    return std::launder(reinterpret_cast<servent_private *>(state->_private._bytes));
}
inline const servent_private *priv(const servent_state *state) {
    return std::launder(reinterpret_cast<const servent_private *>(state->_private._bytes));
}

// Whether the state still names the paths its open source was chosen by: a
// caller may point it at other sources between calls.
inline bool same_paths(const servent_state *state) {
    return state->db_path == priv(state)->_opened_db &&
           state->file_path == priv(state)->_opened_file;
}

} // namespace servdb
