// SPDX-License-Identifier: MIT
// Comparing a database's recorded source with the file as it is now.
#include "netdb/db/freshness.h"

#include <sys/stat.h>

namespace servdb {

bool source_current(const db_source &source) noexcept {
    if (source.path_len == 0) return true;
    struct stat st;
    if (stat(source.path, &st) != 0) return false;
    return uint64_t(st.st_dev) == source.dev && uint64_t(st.st_ino) == source.ino &&
           uint64_t(st.st_size) == source.size && int64_t(st.st_mtim.tv_sec) == source.mtime_sec &&
           uint32_t(st.st_mtim.tv_nsec) == source.mtime_nsec &&
           int64_t(st.st_ctim.tv_sec) == source.ctime_sec &&
           uint32_t(st.st_ctim.tv_nsec) == source.ctime_nsec;
}

} // namespace servdb
