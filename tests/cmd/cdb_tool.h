// SPDX-License-Identifier: MIT
// The cdb command of Debian's tinycdb, and its record format:
// "+KLEN,VLEN:KEY->VALUE\n" for each record, then an empty line; and
// databases of chosen records, written by the database writer.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace servdb::test {

using Records = std::vector<std::pair<std::string, std::string>>;

// The records of `cdb -d` output, checked against the format as read.
Records parse_cdb_dump(const std::string &text);

// Writes a database holding `records`, in order, with the database writer;
// a services database's first record is its marker (support/marker.h).
void write_db(const std::string &path, const Records &records);

} // namespace servdb::test
