// SPDX-License-Identifier: MIT
// The process's claim mark: a count of the forks on the way to this
// process, moved on in each child by a fork handler, registered when the
// library or the module is loaded, before any claim can be held: a
// registration on first use would cost the first lookup a wake-up of the
// threads waiting on a once-flag, a system call, whether any waits or not.
// And the look at an open file that tells whether it is the version it was.
#include "netdb/db/identity.h"

#include <pthread.h>
#include <sys/stat.h>

namespace servdb {
namespace {

constinit std::atomic<uint32_t> forks{0};

void count_fork() {
    forks.fetch_add(1, std::memory_order_relaxed);
}

__attribute__((constructor)) void watch_forks() {
    pthread_atfork(nullptr, nullptr, count_fork);
}

// Whether `now` differs from `opened` in its change time alone, with a link
// left: a change in place with the modification time put back, or a look
// caught in the middle of a rename over the file.
bool only_ctime_moved(const struct stat &now, const file_id &opened) {
    file_id id = file_id_of(now);
    id.ctime_ns = opened.ctime_ns;
    return now.st_nlink != 0 && id == opened;
}

} // namespace

uint32_t claim_mark() noexcept {
    // 2 to UINT32_MAX: never free (0) nor a page's "full" (1).
    return forks.load(std::memory_order_relaxed) % (UINT32_MAX - 1) + 2;
}

bool unchanged_since(int fd, const file_id &opened) noexcept {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (unchanged_since(st, opened)) return true;
    return only_ctime_moved(st, opened) && fstat(fd, &st) == 0 && unchanged_since(st, opened);
}

} // namespace servdb
