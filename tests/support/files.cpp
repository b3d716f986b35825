// SPDX-License-Identifier: MIT
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void write_over_in_place(const std::string &path, const std::string &bytes) {
    struct stat was;
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool done = fd >= 0 && fstat(fd, &was) == 0 &&
                pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()) &&
                ftruncate(fd, off_t(bytes.size())) == 0;
    const timespec times[2] = {was.st_atim, was.st_mtim};
    done = done && futimens(fd, times) == 0;
    if (fd >= 0) close(fd);
    if (!done) throw std::runtime_error("cannot write over " + path);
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
