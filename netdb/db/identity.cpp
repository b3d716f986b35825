// SPDX-License-Identifier: MIT
// The process's claim mark: a count of the forks on the way to this
// process, moved on in each child by a fork handler, registered the first
// time a mark is asked for (no claim can be held before that).
#include "netdb/db/identity.h"

#include <pthread.h>

namespace servdb {
namespace {

constinit std::atomic<uint32_t> forks{0};
pthread_once_t watching = PTHREAD_ONCE_INIT;

void count_fork() {
    forks.fetch_add(1, std::memory_order_relaxed);
}

void watch_forks() {
    pthread_atfork(nullptr, nullptr, count_fork);
}

} // namespace

uint32_t claim_mark() noexcept {
    pthread_once(&watching, watch_forks);
    // 2 to UINT32_MAX: never free (0) nor a page's "full" (1).
    return forks.load(std::memory_order_relaxed) % (UINT32_MAX - 1) + 2;
}

} // namespace servdb
