// SPDX-License-Identifier: MIT
// Helpers shared by the command's tests.
#pragma once

#include <string>
#include <vector>

namespace servdb::test {

// Empty when the texts are equal, else the first line where they differ,
// which keeps a failure over thousands of lines readable.
std::string first_difference(const std::string &expected, const std::string &actual);

// `head` followed by `tail`, for building argument lists.
std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string> &tail);

// How many of `lookups` (PORT or PORT/PROTO) a scan of the services file at
// `path` answers, through the library in this process.
size_t answered_by_file(const std::string &path, const std::vector<std::string> &lookups);

} // namespace servdb::test
