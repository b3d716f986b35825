// SPDX-License-Identifier: MIT
// Files as tests write and check them.
#pragma once

#include <string>
#include <vector>

namespace servdb::test {

void write_file(const std::string &path, const std::string &bytes);

// Writes `bytes` over the file at `path` in place (its inode kept, as `cp`
// onto it does) and puts its modification time back, as `touch -r` would:
// only the change time tells that it was written.  Throws on failure.
void write_over_in_place(const std::string &path, const std::string &bytes);

// The whole file; throws when it cannot be read.
std::string read_file(const std::string &path);

// The names in a directory, sorted.
std::vector<std::string> list_dir(const std::string &path);

} // namespace servdb::test
