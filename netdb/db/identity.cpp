// SPDX-License-Identifier: MIT
// The process's claim mark: a count of the forks on the way to this
// process, moved on in each child by a fork handler, registered when the
// library or the module is loaded, before any claim can be held: a
// registration on first use would cost the first lookup a wake-up of the
// threads waiting on a once-flag, a system call, whether any waits or not.
#include "netdb/db/identity.h"

#include <pthread.h>

namespace servdb {
namespace {

constinit std::atomic<uint32_t> forks{0};

void count_fork() {
    forks.fetch_add(1, std::memory_order_relaxed);
}

__attribute__((constructor)) void watch_forks() {
    pthread_atfork(nullptr, nullptr, count_fork);
}

} // namespace

uint32_t claim_mark() noexcept {
    // 2 to UINT32_MAX: never free (0) nor a page's "full" (1).
    return forks.load(std::memory_order_relaxed) % (UINT32_MAX - 1) + 2;
}

} // namespace servdb
