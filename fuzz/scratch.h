// SPDX-License-Identifier: MIT
// What the fuzz targets share: a scratch directory of the process's own for
// the files each input becomes, and a way to stop on a broken property with
// a word on what broke before libFuzzer saves the input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/tempdir.h"

namespace servdb::fuzz {

// Files are rewritten for every input, so the directory belongs in memory:
// the script points TMPDIR at /dev/shm.
inline const test::TempDir &scratch() {
    static const test::TempDir dir;
    return dir;
}

// Replaces the file at `path` with exactly `size` bytes.
inline void write_bytes(const std::string &path, const unsigned char *data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) throw std::runtime_error("cannot write " + path);
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

[[noreturn]] inline void broken(const std::string &what) {
    std::fprintf(stderr, "property broken: %s\n", what.c_str());
    std::abort();
}

} // namespace servdb::fuzz
