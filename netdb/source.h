// SPDX-License-Identifier: MIT
// The services source module: opens the keyed database or the text file
// named by a servent_state, reads and parses it, and closes it again.
#pragma once

#include <stdint.h>

#include "servdb.h"

extern "C" {

// Opens the source the state names unless one is open already; a kept-open
// text file is rewound.  Sets SERVENT_DB (with state->db) or SERVENT_TEXTFILE
// in state->flags, or neither when no source could be opened.  `stayopen`
// becomes the SERVENT_KEEPOPEN bit; with it the source is read in a way that
// suits many lookups.  Ends any enumeration under way.
// Returns 0 when a source is open, -1 otherwise.
//
// The text file must be a regular file: a directory is refused with
// state->_error set to EISDIR, anything else that is not a regular file (a
// FIFO, a socket, a device such as /dev/zero) with EINVAL, and a file that
// cannot be opened with the errno of open(2).  A kept-open text file whose
// path has come to name another file (one renamed over it) is closed and the
// sources are opened anew.
int _setservent_r(int stayopen, struct servent_state *state) noexcept;

// The most a stream may give the builder: far beyond any services file, so
// that an endless one (a device, a runaway pipe) ends.
#define SERVENT_STREAM_MAX (uint64_t(256) << 20)

// Makes `fd`, open for reading, the state's text source, read as it comes
// with read(2) from where it stands: a pipe, standard input or any file, for
// the builder.  Past `limit` bytes (at least 1) reading stops with EFBIG in
// state->_error.  The state owns `fd` from then on: _servent_close closes
// it.  A stream cannot be rewound: _setservent_r on it leaves no line to
// read and ESPIPE in state->_error.
void _servent_openstream(struct servent_state *state, int fd, uint64_t limit) noexcept;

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
// SERVENT_TEXTFILE.  The strings of the last entry stay valid, but those of
// one that _servent_parsedb pointed into a kept-open database.
void _servent_close(struct servent_state *state) noexcept;

// Makes the next line of the text file current: 0, or -1 at the end of the
// input or on a read error (state->_error then holds the errno).  A line
// longer than SERVENT_LINE_MAX is made current by its first bytes, at least
// SERVENT_LINE_MAX + 1 of them, and its rest passed over by the next call.
int _servent_getline(struct servent_state *state) noexcept;

// The same, but passing over every line that does not hold the `length`
// bytes at `needle`; a line it makes current may still not hold them.
// state->_lineno then no longer counts the lines.
int _servent_getline_with(struct servent_state *state, const char *needle,
                          uint32_t length) noexcept;

// Fills `entry` from the current line; null when the line holds no entry.
struct servent *_servent_parseline(struct servent_state *state, struct servent *entry) noexcept;

// Fills `entry` from a value of the keyed database; null when the value is
// not a well-formed entry.  The value is copied into the state first, but
// for a lookup (no enumeration under way) in a database whose copy stays
// open after the call: the entry then points into the copy.
struct servent *_servent_parsedb(struct servent_state *state, struct servent *entry,
                                 const void *value, uint32_t length) noexcept;
}
