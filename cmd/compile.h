// SPDX-License-Identifier: MIT
// What `servdb build` and `servdb check` share: the services file they
// read, compiled the same way, and what they say about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netdb/compile/build.h"
#include "netdb/db/paths.h"
#include "netdb/text/cursor.h"

namespace servdb::cmd {

// The services file a command reads, as its command line gives it.
struct services_input {
    const char *path = SERVDB_FILE_PATH;
    const char *shown = nullptr; // the input as messages name it
    bool named = false;          // FILE given: a pipe or a device is then meant
};

// Takes the FILE operand of `command` ("build", "check"), if any, into
// `input`: -1 when the operands are good, else the exit status of a usage
// error, said.
int take_services_input(const std::vector<const char *> &operands, const char *command,
                        services_input &input);

// Opens the services file `path` ('-': standard input) for reading: the
// descriptor, or -1 after saying why (`shown` names it in messages).  A file
// that the command line `named` may be anything, a pipe included; the
// default services file, as every reader of it does, only a regular file,
// opened without blocking so that a FIFO in its place cannot hang the
// command (reads of a regular file never block, so the flag can stay).
int open_services_input(const char *path, const char *shown, bool named);

// SOURCE_DATE_EPOCH, as reproducible builds set it: the build time of a
// database that is then a function of its entries alone.  Unset or empty:
// none.  False, having said why, when it is not a count of seconds.
bool reproducible_time(std::optional<int64_t> &seconds);

// Feeds every line of `input` to `compiler`; false, having said why, when
// the input cannot be read to its end.
bool compile_input(const char *shown, text_cursor &input, services_compiler &compiler);

// "N ONE" or "N MANY".
std::string count(uint32_t n, const char *one, const char *many);

// The first line that --strict refuses, with why, and how many more there
// are: "FILE:LINE: WHY (and N more lines that the C library reads otherwise)".
std::string first_refused_line(const char *shown, const services_compiler &compiler);

} // namespace servdb::cmd
