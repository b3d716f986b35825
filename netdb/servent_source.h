// The services source module: opens the keyed database or the text file
// named by a servent_state, reads and parses it, and closes it again.
#pragma once

#include <stdint.h>

#include "servdb.h"

extern "C" {

// Opens the source the state names unless one is open already; a kept-open
// text file is rewound.  Sets SERVENT_DB (with state->db) or SERVENT_TEXTFILE
// in state->flags, or neither when no source could be opened.  With
// `stayopen` the source may be read in a way that suits many lookups.
// Returns 0 when a source is open, -1 otherwise.
int _setservent_r(int stayopen, struct servent_state *state) noexcept;

// Opens the keyed database at `path` as the state's source, read for many
// lookups with `stayopen`; with `check_source`, only when the services file
// it was built from is unchanged.  False, with state->_db_error set (an
// errno, servdb::cdbr_not_a_database, or ESTALE for a changed source), when
// it cannot be used.
bool _servent_opendb(struct servent_state *state, const char *path, int stayopen,
                     int check_source) noexcept;

// Whether the source of the state's open database has changed, looked at
// no more than once a second; false between the looks.
bool _servent_dbstale(struct servent_state *state) noexcept;

// Releases the open source, if any, and clears SERVENT_DB and
// SERVENT_TEXTFILE.  The strings of the last entry stay valid.
void _servent_close(struct servent_state *state) noexcept;

// Makes the next line of the text file current: 0, or -1 at the end of the
// input or on a read error (state->_error then holds the errno).
int _servent_getline(struct servent_state *state) noexcept;

// Fills `entry` from the current line; null when the line holds no entry.
struct servent *_servent_parseline(struct servent_state *state, struct servent *entry) noexcept;

// Fills `entry` from a value of the keyed database; null when the value is
// not a well-formed entry.  The value is copied into the state first.
struct servent *_servent_parsedb(struct servent_state *state, struct servent *entry,
                                 const void *value, uint32_t length) noexcept;
}
