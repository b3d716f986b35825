// SPDX-License-Identifier: MIT
// The keyed database as a services source: opened only when it is a sound
// services database and, with the default sources, one whose services file
// has not changed since it was built; and the decoding of its values.
#pragma once

#include <stdint.h>

#include "servdb.h"

extern "C" {

// Opens the keyed database at `path` as the state's source, read for many
// lookups with `stayopen`; with `check_source`, only when the services file
// it was built from is unchanged.  False, with the state's database error
// (db_error in sources.h) set to an errno, servdb::cdbr_not_a_database, or
// ESTALE for a changed source, when it cannot be used.
bool _servent_opendb(struct servent_state *state, const char *path, int stayopen,
                     int check_source) noexcept;

// Whether the source of the state's open database has changed, looked at
// no more than once a second; false between the looks.
bool _servent_dbstale(struct servent_state *state) noexcept;

// Fills `entry` from a value of the keyed database; null, with errno
// EBADMSG, when the value is not a well-formed entry.  The value is copied
// into the state first, but for a lookup (no enumeration under way) in a
// database whose copy stays open after the call: the entry then points into
// the copy.
struct servent *_servent_parsedb(struct servent_state *state, struct servent *entry,
                                 const void *value, uint32_t length) noexcept;
}

namespace servdb {

// Damage met in the keyed database, as the lookups report it: null, with
// errno EBADMSG.  Out of line and cold: the path of a sound value stays as
// short.
servent *damaged_entry() noexcept;

} // namespace servdb
