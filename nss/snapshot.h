// SPDX-License-Identifier: MIT
// The database as the name-service module holds it: one open reader, with
// its cache of the pages lookups have touched, shared by every thread of
// the process, replaced when `servdb build` renames a new database into
// place, and set aside while the services file it was built from has
// changed since.
#pragma once

#include <stdint.h>

#include "netdb/db/reader.h"
#include "servdb.h"

namespace servdb::nss {

struct snapshot;

// The database lookups answer from now, or null when there is no usable one
// (missing, unreadable, not a servdb database, damaged or stale).  Rechecks
// the files first when the last check is a second old, or on the process's
// first call.  The result stays valid until the pin is dropped: a pin lasts
// one lookup, takes no lock, and must not be held across a recheck.
class pin {
  public:
    pin();
    ~pin();
    pin(const pin &) = delete;
    pin &operator=(const pin &) = delete;

    const snapshot *get() const { return snap_; }

  private:
    uint32_t slot_;
    const snapshot *snap_;
};

// The value of the entry that `key` stands for (stored under it, or in the
// record it refers to): cdbr_found, cdbr_absent or cdbr_damaged, as the
// reader's cdbr_lookup, which threads may call at once, each with its own
// `scratch`, which the value may point into.  A snapshot whose file a read
// has found changed in place is damaged for every key, and makes the next
// call recheck.
int find(const snapshot &snap, const unsigned char *key, uint32_t keylen,
         unsigned char (&scratch)[_CDBR_RECSIZE], const void **value, uint32_t *length);

// Around fork(): the recheck lock is taken before and released after, so
// that a child never inherits it held; and a child, which has only the
// thread that forked, has no lookup of another thread pinned.  Every caller
// holds cancellation off (identity.h) across a pin, so that no thread is
// cancelled with a pin counted or the lock held.
void lock_for_fork();
void unlock_after_fork(bool in_child);

} // namespace servdb::nss
