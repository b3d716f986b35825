// SPDX-License-Identifier: MIT
// How the C library's own reading of the services file (glibc's `files`
// service) takes a line, as its answers show it: the builder compares it
// with servdb's reading of the same line, so that `servdb build --strict`
// refuses exactly the lines on which the database and the C library would
// answer differently, and names the others for what they are.
// tests/nss/libc_reading_test.cpp checks this reading against the C
// library's, line by line.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "netdb/text/line.h"
#include "servdb.h"

namespace servdb {

// What servdb's reading of a line is to the C library's.
struct line_verdict {
    // A lookup in the database could answer otherwise than the C library:
    // the two readings give different entries, or only one of them any.
    bool differs = false;
    // What to warn of: empty when the line holds an entry that both read
    // alike, or is blank.
    std::string why;
};

class libc_reading {
  public:
    // Takes the line `line`, without its newline; `ended` tells whether a
    // newline ends it (all but perhaps the last line).  To be called before
    // servdb's parser cuts the line into fields in place.
    void take(std::string_view line, bool ended);

    // Compares servdb's reading of the line taken, `status` (and `entry`
    // when it holds one), with the C library's.
    line_verdict compare(line_status status, const servent *entry);

  private:
    // The C library's reading of the line taken, with or without a newline
    // at its end: false when it holds no entry.
    bool read(bool ended);
    bool same_as(const servent &entry) const;
    std::string shown() const;
    std::string reading() const;
    std::string servdb_reason(line_status status) const;
    std::string differences_of(const servent &entry);

    std::string line_;   // the line as taken
    bool ended_ = true;  //
    bool entry_ = false; // whether the C library reads an entry from it
    std::string text_;   // what the C library's reading holds, which the fields point into
    std::string_view name_, proto_;
    uint32_t port_ = 0;
    std::vector<std::string_view> aliases_;
};

} // namespace servdb
