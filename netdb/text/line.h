// SPDX-License-Identifier: MIT
// Parsing of one line of the services text file:
//   name port/protocol [alias ...] [# comment]
// Fields are separated by spaces or tabs; a trailing CR is ignored.
#pragma once

#include "netdb/text/cursor.h"
#include "servdb.h"

namespace servdb {

enum class line_status {
    entry,            // the line holds an entry
    blank,            // nothing but white space and comment
    too_long,         // over SERVENT_LINE_MAX bytes before its comment
    nul_byte,         // a NUL byte outside the comment
    no_port,          // no port/protocol field after the name
    bad_port,         // the port is not a decimal number from 0 to 65535
    no_proto,         // nothing after the slash
    proto_too_long,   // a protocol name over SERVENT_NAME_MAX bytes: it cannot be keyed
    name_too_long,    // a name or alias over SERVENT_NAME_MAX bytes
    too_many_aliases, // over SERVENT_ALIASES_MAX aliases
};

// Parses the cursor's current line in place and, when it holds an entry,
// fills `entry` from it: its strings and alias list point into the cursor.
line_status parse_servent_line(text_cursor &text, servent &entry) noexcept;

// A short description of why a line holds no entry, for messages.
const char *describe(line_status status) noexcept;

} // namespace servdb
