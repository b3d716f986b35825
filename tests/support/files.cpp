// SPDX-License-Identifier: MIT
#include "support/files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace servdb::test {

// Writes, reads and lists files for tests, passing contents as whole strings; binary mode keeps
// line ends and NUL bytes exactly as given.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, so sorting is what lets a test compare the result
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace servdb::test
