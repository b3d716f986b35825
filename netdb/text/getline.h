// SPDX-License-Identifier: MIT
// Reading the services text file line by line through the state's buffer.
#pragma once

#include <stdint.h>

#include "servdb.h"

extern "C" {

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
}
