// SPDX-License-Identifier: MIT
// Reading the services text file line by line through the cursor's buffer.
#pragma once

#include <stdint.h>

#include "netdb/text/cursor.h"

namespace servdb {

// Makes the next line of the file current: 0, or -1 at the end of the input
// or on a read error (text_error(text) then tells the errno).  A line longer
// than SERVENT_LINE_MAX is made current by its first bytes, at least
// SERVENT_LINE_MAX + 1 of them, and its rest passed over by the next call.
int next_line(text_cursor &text) noexcept;

// The same, but passing over every line that does not hold the `length`
// bytes at `needle`; a line it makes current may still not hold them.
// line_number(text) then no longer counts the lines.
int next_line_with(text_cursor &text, const char *needle, uint32_t length) noexcept;

} // namespace servdb
