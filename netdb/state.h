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
#include "servdb.h"

// The text source's read buffer: it must hold a line of SERVENT_LINE_MAX
// bytes whole, and at 16 KiB one read takes in the whole of a system's
// /etc/services (13 KiB on Debian).
#define _SERVENT_BUFSIZE 16384

struct servent_private {
    uint32_t _next;      // the next entry of an enumeration, plus one; 0: none under way
    int _db_error;       // why the database was not used at the last open; 0 when it was
    int64_t _recheck_at; // when a kept-open database's source is looked at again (check_clock)

    cdbr _cdbr;
    int _fd;                  // the open text file while SERVENT_TEXTFILE is set
    int _error;               // errno of the last failed open or read of the text file
    uint32_t _pos, _end;      // unread bytes of _buf
    uint32_t _line, _len;     // the current line in _buf
    uint32_t _lineno;         // lines read since the text file was opened or rewound
    uint32_t _skip;           // the rest of the current line is still to be passed over
    uint32_t _eof;            // the text file has no more bytes
    uint64_t _offset;         // where the next read of the text file starts
    uint64_t _limit;          // the bytes a stream may give; 0: a regular file, read at _offset
    servdb::file_id _text_id; // the open text file, to notice when its path names another
    char *_aliases[SERVENT_ALIASES_MAX + 1];
    char _buf[_SERVENT_BUFSIZE];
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

} // namespace servdb
