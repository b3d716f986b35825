// The cdb command of Debian's tinycdb, and its record format:
// "+KLEN,VLEN:KEY->VALUE\n" for each record, then an empty line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace servdb::test {

using Records = std::vector<std::pair<std::string, std::string>>;

// The records of `cdb -d` output, checked against the format as read.
Records parse_cdb_dump(const std::string &text);

// `records` in the input format of `cdb -c`.
std::string cdb_input(const Records &records);

// Writes a database holding `records`, in order, with `cdb -c`.
void make_cdb(const std::string &path, const Records &records);

} // namespace servdb::test
