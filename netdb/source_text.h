// SPDX-License-Identifier: MIT
// The services text file as a source: the source module's faces of the
// text cursor's routines (text/getline.h, text/line.h), over the cursor
// that a state's private record holds.
#pragma once

#include <stdint.h>

#include "netdb/text/line.h"
#include "servdb.h"

extern "C" {

// Makes the next line of the state's text file current: 0, or -1 at the end
// of the input or on a read error (_servent_read_error then tells the
// errno).  A line longer than SERVENT_LINE_MAX is made current by its first
// bytes, at least SERVENT_LINE_MAX + 1 of them, and its rest passed over by
// the next call.
int _servent_getline(struct servent_state *state) noexcept;

// The same, but passing over every line that does not hold the `length`
// bytes at `needle`; a line it makes current may still not hold them.  The
// text file's line number then no longer counts the lines.
int _servent_getline_with(struct servent_state *state, const char *needle,
                          uint32_t length) noexcept;

// Whether the lines read since the text file was opened or rewound are all
// of one version of it: read at once, or of a file unchanged since (the
// version a kept-open file had when it was rewound).  A file written over in
// place between two reads may have given the head of one version and the
// tail of another; false then, with ESTALE as the read error
// (_servent_read_error).
bool _servent_one_version(struct servent_state *state) noexcept;

// Fills `entry` from the current line; null when the line holds no entry.
struct servent *_servent_parseline(struct servent_state *state, struct servent *entry) noexcept;
}

namespace servdb {

// parse_servent_line (text/line.h) on the state's current line.
line_status parse_servent_line(servent_state &state, servent &entry) noexcept;

} // namespace servdb
