// SPDX-License-Identifier: MIT
// Ports as people write them and as servent holds them, and an entry
// printed in the layout of `getent services`.
#pragma once

#include <cstdio>
#include <string>

#include "netdb/db/port.h"
#include "servdb.h"

namespace servdb::cmd {

// host_port and wire_port: netdb/db/port.h.

// Reads a port written as a decimal number from 0 to 65535, digits only;
// false for anything else.
bool parse_port(const char *text, unsigned &number);

// Whether `p` starts a C1 control character in UTF-8 (U+0080 to U+009F, C2
// 80 to C2 9F), which a terminal may act on as on ESC and a letter: U+009B
// begins a sequence as ESC [ does.
bool is_c1_control(const char *p);

// Writes `text` with each control character as \xHH, so that no name in a
// crafted source can move the cursor, recolour the terminal or fake a line.
void print_escaped(std::FILE *out, const char *text);

// `text` as print_escaped() writes it.
std::string escaped(const char *text);

// Prints "NAME PORT/PROTO ALIAS..." with the name padded to 21 columns and
// control characters written as \xHH.
void print_entry(std::FILE *out, const servent &entry);

} // namespace servdb::cmd
