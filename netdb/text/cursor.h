// SPDX-License-Identifier: MIT
// The text layer's own record of a services text file being read: its
// descriptor, where the reading stands, the current line, why reading
// stopped, the file's identity, and the buffer that lines are read into and
// parsed in place.  The source module embeds one in each state's private
// record, as it does the database's handle; the builder owns one of its
// own.
#pragma once

#include <stdint.h>

#include <string_view>

#include "netdb/db/identity.h"
#include "servdb.h"

// The read buffer: it must hold a line of SERVENT_LINE_MAX bytes whole, and
// at 16 KiB one read takes in the whole of a system's /etc/services (13 KiB
// on Debian).
#define _SERVENT_BUFSIZE 16384

namespace servdb {

struct text_cursor {
    int _fd;                  // the open file or stream
    int _error;               // errno of the last failed open or read (text_unchanged: ESTALE)
    uint32_t _pos, _end;      // unread bytes of _buf
    uint32_t _line, _len;     // the current line in _buf
    uint32_t _lineno;         // lines read since the file was opened or rewound
    uint32_t _skip;           // the rest of the current line is still to be passed over
    uint32_t _eof;            // the file has no more bytes
    uint64_t _offset;         // where the next read of the file starts
    uint64_t _limit;          // the bytes a stream may give; 0: a regular file, read at _offset
    servdb::file_id _text_id; // the open file, to notice when its path names another
    char *_aliases[SERVENT_ALIASES_MAX + 1];
    char _buf[_SERVENT_BUFSIZE];
};

// Opens the regular file at `path` for reading lines from its start: true,
// or false with `_error` set: EISDIR for a directory, EINVAL for anything
// else that is not a regular file (a FIFO, a socket, a device such as
// /dev/zero), or the errno of open(2).  The file is opened without blocking,
// so a FIFO does not hang the open.
bool open_text_file(text_cursor &text, const char *path) noexcept;

// Makes `fd`, open for reading, the cursor's file, read as it comes with
// read(2) from where it stands: a pipe, standard input or any file.  Past
// `limit` bytes (at least 1) reading stops with EFBIG in `_error`.  The
// cursor owns `fd` from then on.
void open_text_stream(text_cursor &text, int fd, uint64_t limit) noexcept;

// Reads the file again from its start.  A stream cannot be: then no line is
// left, with ESPIPE in `_error`.
void rewind_text(text_cursor &text) noexcept;

// Closes the file or stream.
void close_text(text_cursor &text) noexcept;

// Whether every byte read since the file was opened or rewound came from one
// read that met the file's end: of one version of the file, but for a write
// in place that the read overlapped (a file truncated and written anew holds
// no old byte).
bool read_at_once(const text_cursor &text) noexcept;

// At the end of a regular file opened with open_text_file: whether it still
// holds the bytes it held when `_text_id` was taken (identity.h,
// unchanged_since); else lines of two versions may have been read, or the
// file's end met early, and `_error` is set to ESTALE.
bool text_unchanged(text_cursor &text) noexcept;

// The descriptor of the open file or stream.
inline int text_fd(const text_cursor &text) {
    return text._fd;
}

// The errno of the last failed open or read; 0 when none failed since the
// file was opened or rewound.
inline int text_error(const text_cursor &text) {
    return text._error;
}

// The current line, as next_line made it (getline.h), without its newline.
inline std::string_view current_line(const text_cursor &text) {
    return {text._buf + text._line, text._len};
}

// Whether a newline ends the current line: every line but perhaps the
// last of the file.
inline bool line_ended(const text_cursor &text) {
    return !text._eof || text._line + text._len < text._end;
}

// The number of the current line, from 1, counted since the file was opened
// or rewound.
inline uint32_t line_number(const text_cursor &text) {
    return text._lineno;
}

} // namespace servdb
