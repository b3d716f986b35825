// SPDX-License-Identifier: MIT
// The services source module: opens the keyed database or the text file
// named by a servent_state, rewinds it, and closes it again.  The database
// as a source is source_db.h; reading and parsing the text file is
// source_text.h (over the text cursor of text/), decoding a value of the
// database source_db.h.
#pragma once

#include "servdb.h"

extern "C" {

// Opens the source the state names unless one is open already; a kept-open
// text file is rewound.  Sets SERVENT_DB (with state->db) or SERVENT_TEXTFILE
// in state->flags, or neither when no source could be opened.  `stayopen`
// becomes the SERVENT_KEEPOPEN bit; with it the source is read in a way that
// suits many lookups.  Ends any enumeration under way.
// Returns 0 when a source is open; else -1 with errno set to why the last
// source tried could not be opened: the text file's reason when one was
// tried, the database's otherwise.
//
// The text file must be a regular file: a directory is refused with the
// text file's error (text_error in sources.h) set to EISDIR, anything else
// that is not a regular file (a FIFO, a socket, a device such as /dev/zero)
// with EINVAL, and a file that cannot be opened with the errno of open(2).  A kept-open text file
// whose path has come to name another file (one renamed over it) is closed and the sources are
// opened anew.
int _setservent_r(int stayopen, struct servent_state *state) noexcept;

// Releases the open source, if any, and clears SERVENT_DB and
// SERVENT_TEXTFILE.  The strings of the last entry stay valid, but those of
// one that _servent_parsedb pointed into a kept-open database.
void _servent_close(struct servent_state *state) noexcept;

// Why reading the open source failed, for a lookup that found nothing: the
// errno of the failed read of the text file (ESTALE for one changed in place
// while it was read: _servent_one_version), or 0 when the source was read
// to its end.
int _servent_read_error(const struct servent_state *state) noexcept;
}
