// SPDX-License-Identifier: MIT
// Ports as people write them and as servent holds them, and an entry
// printed in the layout of `getent services`.
#pragma once

#include <cstdio>
#include <string>

#include "servdb.h"

namespace servdb::cmd {

// The port number that `wire` (network byte order, as in s_port) carries.
unsigned host_port(int wire);

// `number` (0 to 65535) in network byte order, as s_port holds it.
int wire_port(unsigned number);

// Reads a port written as a decimal number from 0 to 65535, digits only;
// false for anything else.
bool parse_port(const char *text, unsigned &number);

// Writes `text` with each control character as \xHH, so that no name in a
// crafted source can move the cursor, recolour the terminal or fake a line.
void print_escaped(std::FILE *out, const char *text);

// `text` as print_escaped() writes it.
std::string escaped(const char *text);

// Prints "NAME PORT/PROTO ALIAS..." with the name padded to 21 columns and
// control characters written as \xHH.
void print_entry(std::FILE *out, const servent &entry);

} // namespace servdb::cmd
