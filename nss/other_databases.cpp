// SPDX-License-Identifier: MIT
// One function answering UNAVAIL, under every name of other_databases.h.
// It takes no parameters: the caller's arguments, in registers or on a
// stack the caller cleans up, go unread, as every ABI glibc runs on allows.
#include <nss.h>

#include "other_databases.h"

extern "C" {

__attribute__((visibility("hidden"))) nss_status servdb_nss_unavailable() noexcept {
    return NSS_STATUS_UNAVAIL;
}

#define SERVDB_NSS_UNAVAILABLE(name)                                                               \
    __attribute__((visibility("default"), alias("servdb_nss_unavailable")))                        \
    nss_status _nss_servdb_##name() noexcept;
SERVDB_NSS_OTHER_ENTRY_POINTS(SERVDB_NSS_UNAVAILABLE)
#undef SERVDB_NSS_UNAVAILABLE
}
