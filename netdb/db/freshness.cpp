// SPDX-License-Identifier: MIT
// Comparing a database's recorded source with the file as it is now.
#include "netdb/db/freshness.h"

#include <sys/stat.h>
#include <time.h>

namespace servdb {

// Compares a fresh stat of the recorded path with the stored fields, one mismatch being enough for
// false, and does the clock arithmetic that spaces such checks.
bool source_current(const db_source &source) noexcept {
    if (source.path_len == 0) return false;
    struct stat st;
    // stat follows symbolic links, so a link pointed at another file shows that file's inode.
    if (stat(source.path, &st) != 0) return false;
    return uint64_t(st.st_dev) == source.dev && uint64_t(st.st_ino) == source.ino &&
           uint64_t(st.st_size) == source.size && int64_t(st.st_mtim.tv_sec) == source.mtime_sec &&
           uint32_t(st.st_mtim.tv_nsec) == source.mtime_nsec &&
           int64_t(st.st_ctim.tv_sec) == source.ctime_sec &&
           uint32_t(st.st_ctim.tv_nsec) == source.ctime_nsec;
}

namespace {

int64_t nanoseconds(const timespec &t) {
    // Widened before multiplying, so a 32-bit time_t cannot overflow.
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

int64_t check_clock() noexcept {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return nanoseconds(t);
}

int64_t next_check(int64_t began, int64_t interval) noexcept {
    timespec resolution;
    clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
    // With a 4 ms resolution, began 5,000,000,000 and interval 1,000,000,000 give 5,996,000,000.
    return began + interval - nanoseconds(resolution);
}

} // namespace servdb
