// SPDX-License-Identifier: MIT
// A lookup's system calls, as strace recorded them, made again alone: the
// floor of a lookup that makes one call per lookup is the kernel's work for
// exactly the calls it makes.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Call {
    enum Kind { open, fstat, stat, pread, close } kind;
    std::string path;                    // open, stat
    int flags = 0;                       // open
    unsigned long count = 0, offset = 0; // pread
};

// The calls of one lookup.
using Lookup = std::vector<Call>;

// The lookups of a trace that `strace -e verbose=none` wrote of a program
// that calls getppid() before each lookup it records and once after the
// last: one Lookup between each two getppid() calls.  False, with `why`
// told, on a call that replay() cannot make.
bool read_trace(const std::string &path, std::vector<Lookup> &lookups, std::string &why);

// Makes a lookup's calls; false when one fails.
bool replay(const Lookup &lookup, std::vector<char> &buf);

// Marks where a recorded lookup starts and ends, for read_trace().
void mark_trace();

} // namespace bench
