// SPDX-License-Identifier: MIT
// The module's open database.  Lookups take no lock: the snapshot in
// use is published through one of two slots, and a lookup pins the current
// slot for the length of one call by counting itself in it.  The thread that
// publishes a new snapshot switches the current slot, then waits until the
// old slot has no lookup counted in it before letting the old snapshot go.
//
// Why that is safe (every operation on `current` and the counts is
// sequentially consistent): a lookup counts itself in slot i and only then
// checks that i is still current.  A publisher switches `current` away from
// i and only then reads i's count.  If the lookup's increment comes first in
// the single order of those operations, the publisher sees it and waits;
// otherwise the publisher's switch comes before the lookup's check, which
// then sees that i is no longer current and backs out without touching the
// slot's snapshot.
//
// The snapshot's reader is opened for many lookups: its pages are read into
// the reader's private cache as lookups touch them, which threads share
// without a lock (netdb/db/reader.cpp says how), so the first lookup of a
// process costs the same at any size of the database.  It reads only the
// file the path names (cdbr_open_named): once that file is renamed over or
// written over, the lookups that need a page not read yet fall through to
// the next source until the new file is taken up.  A child forked from
// the process keeps the snapshot, its descriptor (positioned reads share no
// file offset) and the pages read so far.
#include "snapshot.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "config.h"
#include "netdb/db/format.h"
#include "netdb/db/freshness.h"
#include "netdb/db/reader.h"
#include "netdb/db/reference.h"

namespace servdb::nss {

struct snapshot {
    std::atomic<bool> stale{false}; // the services file has changed since the build
    file_id id;                     // of the database file it was opened from
    db_marker marker;
    cdbr db;
};

namespace {

struct slot {
    std::atomic<snapshot *> snap{nullptr};
    std::atomic<uint32_t> pins{0};
};

constinit slot slots[2];
constinit std::atomic<uint32_t> current{0};

// check_clock() from which the next lookup rechecks; 0: none has checked
// yet in this process.
constinit std::atomic<int64_t> recheck_at{0};
// Held by the one thread that rechecks and publishes.
constinit pthread_mutex_t recheck_lock = PTHREAD_MUTEX_INITIALIZER;
// Whether the process has loaded a database, or tried, under recheck_lock.
constinit bool loaded_before = false;

void destroy(snapshot *snap) {
    _cdbr_close(&snap->db);
    snap->~snapshot();
    free(snap);
}

// Opens the database for many lookups (its pages read into the reader's
// cache as lookups touch them): null unless it opens as a servdb database.  The
// identity kept is that of the file opened, as the reader saw it.
snapshot *load() {
    void *memory = malloc(sizeof(snapshot));
    if (memory == nullptr) return nullptr;
    // Default-initialised: the reader's handle asks only that it hold no
    // table of tables yet, and its buffers stay untouched (no memory) until
    // it reads into them.
    auto *snap = new (memory) snapshot;
    snap->db._known = 0;
    if (cdbr_open_named(snap->db, db_path) != 0) {
        snap->~snapshot();
        free(memory);
        return nullptr;
    }
    snap->id = cdbr_file(snap->db);
    cdbr_marker(snap->db, snap->marker); // an open database's marker is checked
    snap->stale.store(!source_current(snap->marker.source), std::memory_order_relaxed);
    return snap;
}

void publish(snapshot *next) {
    uint32_t old = current.load();
    slots[old ^ 1].snap.store(next);
    current.store(old ^ 1);
    while (slots[old].pins.load() != 0) sched_yield();
    if (snapshot *gone = slots[old].snap.exchange(nullptr)) destroy(gone);
}

// A file written over in place passes through states that hold parts of
// its old bytes and of its new ones, each as still as the writer's pause
// between two writes, and each a file whose identity stays put while it
// lasts: one changed less than this long ago may be one of them.  A quarter
// of the interval between checks, far longer than a writer's pause between
// two writes; at most a tenth of a second; and at least 20 ms, two ticks of
// the coarse clock the kernel stamps a change with when no one has looked
// at the file since the last (it may then seem that much older).
int64_t settle_ns() {
    return std::clamp<int64_t>(recheck_interval_ns / 4, 20000000, 100000000);
}

// Whether the file `st` describes has been still for settle_ns(); the
// system clock set back since it changed cannot say, and lets it be.
bool settled(const struct stat &st) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](const timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    int64_t age = ns(now) - ns(st.st_ctim);
    return age < 0 || age >= settle_ns();
}

// Looks at the database file again, and takes up another file than the one
// in use, or the same one changed, once it has settled, and only when the
// open finds it as the look did (not changed again in between); the
// process's first load takes the file as it is, and there the open alone
// tells whether there is one.  Meanwhile the snapshot in use answers from
// the pages it holds, and a lookup that needs another falls through: its
// file, renamed over or written over, is no longer the one the path names
// (cdbr_open_named).  False when the file was left to settle.
bool refresh() {
    snapshot *in_use = slots[current.load()].snap.load();
    if (!loaded_before) {
        loaded_before = true;
        if (snapshot *next = load()) publish(next);
        return true;
    }
    struct stat st;
    if (stat(db_path, &st) != 0) {
        if (in_use != nullptr) publish(nullptr);
        return true;
    }
    if (in_use != nullptr && in_use->id == file_id_of(st)) {
        in_use->stale.store(!source_current(in_use->marker.source), std::memory_order_relaxed);
        return true;
    }
    if (!settled(st)) return false;
    snapshot *next = load();
    if (next != nullptr && !(next->id == file_id_of(st))) {
        destroy(next);
        return false;
    }
    publish(next);
    return true;
}

// The next check is due one interval after this one began (next_check says
// how the clock's resolution is allowed for), or once a file left to
// settle has.
void recheck() {
    if (check_clock() < recheck_at.load(std::memory_order_acquire)) return;
    pthread_mutex_lock(&recheck_lock);
    int64_t now = check_clock();
    if (now >= recheck_at.load(std::memory_order_relaxed)) {
        int saved = errno;
        int64_t wait = refresh() ? recheck_interval_ns : settle_ns();
        errno = saved;
        recheck_at.store(next_check(now, wait), std::memory_order_release);
    }
    pthread_mutex_unlock(&recheck_lock);
}

} // namespace

pin::pin() {
    recheck();
    for (;;) {
        slot_ = current.load();
        slots[slot_].pins.fetch_add(1);
        if (current.load() == slot_) break;
        slots[slot_].pins.fetch_sub(1);
    }
    const snapshot *snap = slots[slot_].snap.load();
    snap_ = snap != nullptr && !snap->stale.load(std::memory_order_relaxed) ? snap : nullptr;
}

pin::~pin() {
    slots[slot_].pins.fetch_sub(1);
}

int find(const snapshot &snap, const unsigned char *key, uint32_t keylen,
         unsigned char (&scratch)[_CDBR_RECSIZE], const void **value, uint32_t *length) {
    int found = find_entry(snap.db, key, keylen, scratch, value, length);
    // A file changed in place answers nothing more from this snapshot: the
    // next call looks for the file as it is now, to take it up once it has
    // settled, rather than leave every lookup to the next source until the
    // recheck is due.
    if (found == cdbr_damaged && cdbr_changed(snap.db))
        recheck_at.store(0, std::memory_order_release);
    return found;
}

void lock_for_fork() {
    pthread_mutex_lock(&recheck_lock);
}

void unlock_after_fork(bool in_child) {
    if (in_child)
        for (slot &s : slots) s.pins.store(0);
    pthread_mutex_unlock(&recheck_lock);
}

} // namespace servdb::nss
