// SPDX-License-Identifier: MIT
// Reader of the keyed services database.  A handle is open exactly while
// _size is non-zero: an open database has at least the 2048 bytes of its
// table of tables, and a zero-initialised handle must read as closed
// although fd 0 is a valid descriptor.
//
// Every open reads the table of tables with the marker record into _head
// (saved when the same unchanged file is opened again).  The rest is read
// as lookups need it, in one of two ways:
//
// - Opened for one lookup: by positioned reads, one per 16 slots probed,
//   one for the record with the first bytes of its value, and one more only
//   for a longer value: a few preads are far cheaper than anything that
//   looks at the whole file.
// - Opened for many lookups: through a page cache of the handle's own, an
//   anonymous private mapping of the file's size (making it costs the same
//   at any size, and only the pages written take memory), with a state per
//   page.  A page is read from the file by pread the first time a lookup
//   touches it, and served from memory after that.  Anonymous memory cannot
//   fault whatever is done to the file meanwhile.
//
// Either way a handle reads one version of the file: the file it opened, as
// the open's fstat identified it.  Every read is followed by an fstat that
// must find the file unchanged since then (identity.h, unchanged_since); a
// write that the read may have seen moved the file's times before that
// fstat.  A read that comes up short (the file shrank) or finds the file
// changed sets the handle's _changed for good, and the bytes it read are
// used by no lookup: pages read before and after a change come from two
// versions, and a slot of one version may lead to a sound record of the
// other.  From then on every lookup in the handle is damaged.
//
// Threads may share a handle opened for many lookups (the name-service
// module does) as long as each brings its own scratch buffer: a page's
// state goes from empty to claimed, by the one thread that reads it, to
// full, with release and acquire, and the bytes of a full page never change
// again.  A thread that finds a page claimed by another reads the bytes it
// needs into its scratch buffer instead of waiting.  A claim names the
// process that made it, so that a child forked while another thread of its
// parent was reading a page, a thread the child does not have, claims the
// page again rather than wait for it forever.
#include "netdb/db/reader.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "netdb/db/format.h"

static_assert(_CDBR_HEADSIZE == servdb::db_first_record);

namespace {

constexpr uint32_t kSlotBatch = servdb::db_slot_batch; // slots read by one pread (format.h)
// Value bytes read with the record header: an entry's value is seldom
// longer (/etc/services' are 20 to 90 bytes), so one read fetches most
// records whole, and a longer one costs a second.
constexpr uint32_t kValueChunk = 256;

// The work of one lookup in a crafted file (format.h): the builder writes
// no key beyond it.
constexpr uint32_t kMaxSlotsProbed = servdb::db_probe_slots_max;
constexpr uint32_t kMaxRecordsCompared = servdb::db_probe_records_max;

// The unit of the page cache: a page of memory on most systems, and far
// more than a lookup's slots or record usually take.
constexpr uint32_t kPage = 4096;
static_assert(_CDBR_RECSIZE <= kPage && 8 * kSlotBatch <= kPage, "a fetch spans two pages at most");

// States of a page of the cache; any other value is a claim (identity.h).
constexpr uint32_t page_empty = 0;
constexpr uint32_t page_full = 1;

using servdb::cdbr_absent;
using servdb::cdbr_damaged;
using servdb::cdbr_found;
using servdb::db_hash;
using servdb::db_number;

void mark_closed(cdbr *db) {
    db->_fd = -1;
    db->_changed = 0;
    db->_unconfirmed = 0;
    db->_size = 0;
    db->_map = nullptr;
    db->_pages = nullptr;
    db->_marks = nullptr;
    db->_resolved = nullptr;
    db->_answered = nullptr;
    db->_kept = 0;
}

// Reads up to `len` bytes at `off`; the number read, fewer only when the
// file ends first, or -1 when it cannot be read.
int64_t read_upto(int fd, unsigned char *buf, uint32_t len, uint32_t off) {
    uint32_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, buf + got, len - got, off + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += uint32_t(n);
    }
    return got;
}

uint32_t pages_of(uint32_t size) {
    return uint32_t((uint64_t(size) + kPage - 1) / kPage);
}

// The list of pages read but not yet confirmed (see unconfirmed).
constexpr uint32_t kUnconfirmedMax = 8; // the pages of a few probes, and the first
struct unconfirmed_words {
    uint32_t claim, mark, page[kUnconfirmedMax];
    uint32_t first_in_head; // the first page is listed, its bytes still in _head alone
    const void *call;       // the lookup that listed them (its scratch buffer); null: the open
};

// The bytes of the reservation: the file's pages, a state per page, the
// list of pages read but not yet confirmed (see unconfirmed), then a
// bit per byte of the file, set at the first byte of each value the codec
// has checked whole (cdbr_mark_checked), a bit per byte set at each
// reference it has resolved (cdbr_mark_resolved), and one set at each
// record whose entry was found to answer its key (cdbr_mark_answered).
// Counted in 64 bits: for a file of more than about 3 GiB they pass what a
// 32-bit size_t holds.
uint64_t states_at(uint32_t size) {
    return uint64_t(pages_of(size)) * kPage;
}
uint64_t unconfirmed_at(uint32_t size) {
    uint64_t after_states = states_at(size) + uint64_t(pages_of(size)) * sizeof(uint32_t);
    constexpr uint64_t align = alignof(unconfirmed_words);
    return (after_states + align - 1) / align * align;
}
uint64_t marks_at(uint32_t size) {
    return unconfirmed_at(size) + sizeof(unconfirmed_words);
}
uint64_t resolved_at(uint32_t size) {
    return marks_at(size) + (uint64_t(size) + 7) / 8;
}
uint64_t answered_at(uint32_t size) {
    return resolved_at(size) + (uint64_t(size) + 7) / 8;
}
// What mmap is asked for: the reservation whole, or, where the address
// space cannot hold it, the most a size_t holds, which mmap refuses, so that
// no reservation is made smaller than its parts.  Where it was made, every
// part lies inside it.
size_t reservation_size(uint32_t size) {
    return size_t(std::min<uint64_t>(answered_at(size) + (uint64_t(size) + 7) / 8, SIZE_MAX));
}

// Reserves the page cache of a file of `size` bytes.  MAP_NORESERVE: the
// pages are charged as they are written, not all at once.  Without the
// cache (no address space for it) the handle reads as for one lookup.
void reserve_cache(cdbr *db, uint32_t size) {
    void *p = mmap(nullptr, reservation_size(size), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    db->_map = static_cast<unsigned char *>(p);
    db->_pages = reinterpret_cast<uint32_t *>(db->_map + size_t(states_at(size)));
    db->_marks = db->_map + size_t(marks_at(size));
    db->_resolved = db->_map + size_t(resolved_at(size));
    db->_answered = db->_map + size_t(answered_at(size));
}

// Whether the file `db` has open is as it was at the open; else the handle
// is marked changed.  Called after each read, so that the bytes just read
// are known to be of the version opened.
bool confirm_unchanged(const cdbr &db) {
    struct stat st;
    if (db._named ? fstat(db._fd, &st) == 0 && servdb::file_id_of(st) == db._id
                  : servdb::unchanged_since(db._fd, db._id))
        return true;
    std::atomic_ref<uint32_t>(db._changed).store(1, std::memory_order_relaxed);
    return false;
}

// Reads exactly `len` bytes at `off` into `buf`, of the version opened;
// false when they cannot be read, or the file has changed (the handle is
// then marked so).
bool read_confirmed(const cdbr &db, unsigned char *buf, uint32_t len, uint32_t off) {
    int64_t got = read_upto(db._fd, buf, len, off);
    if (got < 0) return false; // a read error says nothing of the file's version
    if (got == int64_t(len)) return confirm_unchanged(db);
    std::atomic_ref<uint32_t>(db._changed).store(1, std::memory_order_relaxed); // it shrank
    return false;
}

// The pages read but not yet confirmed: the table of tables brings the
// first page whole at the open, and a lookup reads the pages of its probe.
// They go into the cache claimed, so that no other lookup uses them, and
// are confirmed all at once by one look at the file (cdbr_confirm): at the
// end of the lookup that read them, before it answers (a file changed
// since the open makes its answer damaged, as confirm_unchanged says), or
// first when another lookup needs one of them.  A list of the handle's, in
// the reservation: its claim (identity.h), the claim mark of the pages
// listed, their numbers and the lookup that listed them, which may use them
// until it confirms them (unconfirmed_words); their count is the handle's
// _unconfirmed.  Should a process fork before the look, the child finds
// its parent's claims on the pages and reads them again.
unconfirmed_words &unconfirmed(const cdbr &db) {
    return *reinterpret_cast<unconfirmed_words *>(db._map + size_t(unconfirmed_at(db._size)));
}

std::atomic_ref<uint32_t> unconfirmed_count(const cdbr &db) {
    return std::atomic_ref<uint32_t>(const_cast<cdbr &>(db)._unconfirmed);
}

// Whether the pages listed are those of this process's claim `mine` and
// the lookup `call`, or of the open, which that lookup takes over.
bool listed_for(const unconfirmed_words &list, uint32_t mine, const void *call) {
    return list.mark == mine && (list.call == call || list.call == nullptr);
}

// Adds page `p`, read under the claim `mine` by the lookup `call`, to the
// list; false when the list is full, held by another thread, or holds
// another lookup's or another process's pages.  The lookup that follows
// the open takes the open's over.
bool defer_confirm(const cdbr &db, uint32_t p, uint32_t mine, const void *call) {
    unconfirmed_words &list = unconfirmed(db);
    std::atomic_ref<uint32_t> claim(list.claim);
    if (!servdb::try_claim(claim, mine)) return false;
    SERVDB_ASSERT_CLAIMED(claim);
    uint32_t count = unconfirmed_count(db).load(std::memory_order_relaxed);
    bool added = count < kUnconfirmedMax && (count == 0 || listed_for(list, mine, call));
    if (added) {
        list.mark = mine;
        list.call = call;
        list.page[count] = p;
        unconfirmed_count(db).store(count + 1, std::memory_order_relaxed);
    }
    servdb::unclaim(claim);
    return added;
}

// Whether page `p` is one that the lookup `call` listed, or one the open
// listed, which it takes over: it may use them unconfirmed.
bool listed_by(const cdbr &db, uint32_t p, uint32_t mine, const void *call) {
    unconfirmed_words &list = unconfirmed(db);
    std::atomic_ref<uint32_t> claim(list.claim);
    if (!servdb::try_claim(claim, mine)) return false;
    SERVDB_ASSERT_CLAIMED(claim);
    uint32_t count = unconfirmed_count(db).load(std::memory_order_relaxed);
    bool listed = false;
    if (listed_for(list, mine, call))
        for (uint32_t i = 0; i < count; ++i) listed |= list.page[i] == p;
    if (listed) list.call = call;
    if (listed && p == 0 && list.first_in_head != 0) {
        memcpy(db._map, db._head, std::min(kPage, db._size));
        list.first_in_head = 0;
    }
    servdb::unclaim(claim);
    return listed;
}

// Looks at the file once for every page listed, and lets those of the
// version opened into the cache.  False when another thread is confirming
// or listing them; else whether the file is as opened.
bool confirm_unconfirmed(const cdbr &db) {
    unconfirmed_words &list = unconfirmed(db);
    std::atomic_ref<uint32_t> claim(list.claim);
    if (!servdb::try_claim(claim, servdb::claim_mark())) return false;
    SERVDB_ASSERT_CLAIMED(claim);
    uint32_t count = unconfirmed_count(db).load(std::memory_order_relaxed);
    bool unchanged = count == 0 || confirm_unchanged(db);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t mark = list.mark, p = list.page[i];
        bool in_cache = unchanged && !(p == 0 && list.first_in_head != 0);
        std::atomic_ref<uint32_t>(db._pages[p])
            .compare_exchange_strong(mark, in_cache ? page_full : page_empty,
                                     std::memory_order_release);
    }
    list.first_in_head = 0;
    unconfirmed_count(db).store(0, std::memory_order_relaxed);
    servdb::unclaim(claim);
    return unchanged;
}

// The first page, read whole with the table of tables, listed; its bytes
// go into the cache when a lookup needs them (listed_by, fill_page), and
// not before: a new page of memory costs more than the copy.  False when
// it cannot be listed, and the open then confirms its read itself.
bool list_first_page(const cdbr &db) {
    if (db._map == nullptr || db._headlen < std::min(kPage, db._size)) return false;
    uint32_t mine = servdb::claim_mark();
    db._pages[0] = mine;
    if (defer_confirm(db, 0, mine, nullptr)) {
        unconfirmed(db).first_in_head = 1;
        return true;
    }
    db._pages[0] = page_empty;
    return false;
}

enum class page_fill { full, busy, failed };

// Reads page `p` into the cache unless it is there, for the lookup `call`,
// which lists it to be confirmed (or, the list being taken, confirms it at
// once).  `full` also for a page the lookup listed itself, or one another
// listed, once confirmed; `busy` when another thread of this process is
// reading it; `failed` when its bytes cannot be read as they were at the
// open (the page stays empty).  The caller holds cancellation off: a claim
// left behind by a cancelled thread would make every later lookup read
// around the page.
[[gnu::noinline]] page_fill fill_page(const cdbr &db, uint32_t p, const void *call) {
    std::atomic_ref<uint32_t> state(db._pages[p]);
    uint32_t seen = state.load(std::memory_order_acquire);
    uint32_t mine = servdb::claim_mark(); // never empty or full
    for (;;) {
        if (seen == page_full) return page_fill::full;
        if (seen == mine && listed_by(db, p, mine, call)) return page_fill::full;
        if (seen == mine && unconfirmed_count(db).load(std::memory_order_relaxed) != 0) {
            if (!confirm_unconfirmed(db) && servdb::cdbr_changed(db)) return page_fill::failed;
            seen = state.load(std::memory_order_acquire);
            if (seen == mine) return page_fill::busy;
            continue;
        }
        if (seen == mine) return page_fill::busy;
        // Empty, or claimed by the process this one was forked from.
        if (state.compare_exchange_weak(seen, mine, std::memory_order_acquire)) break;
    }
    uint32_t off = p * kPage, len = std::min(kPage, db._size - off);
    // The first page came with the table of tables, confirmed by now (at
    // the open, or with the first lookup's pages).
    if (p == 0 && db._headlen >= len) {
        memcpy(db._map, db._head, len);
        state.store(page_full, std::memory_order_release);
        return page_fill::full;
    }
    int64_t got = read_upto(db._fd, db._map + off, len, off);
    if (got == int64_t(len) && defer_confirm(db, p, mine, call)) return page_fill::full;
    bool read = got == int64_t(len) && confirm_unchanged(db);
    if (got >= 0 && got < int64_t(len)) // it shrank
        std::atomic_ref<uint32_t>(db._changed).store(1, std::memory_order_relaxed);
    state.store(read ? page_full : page_empty, std::memory_order_release);
    return read ? page_fill::full : page_fill::failed;
}

// Whether every page holding bytes `off` to `off + len` is in the cache:
// the first and the last, as no fetch is longer than a page.
[[gnu::always_inline]] inline bool held(const cdbr &db, uint32_t off, uint32_t len) {
    auto full = [&db](uint32_t p) {
        return std::atomic_ref<uint32_t>(db._pages[p]).load(std::memory_order_acquire) == page_full;
    };
    return full(off / kPage) && full((off + len - 1) / kPage);
}

// The pages that handles opened for one lookup read last in this process,
// each with the identity of its file: a caller that makes one lookup per
// call, with a new state each time as most do, reads the same pages of the
// same file again and again.  Direct-mapped by page number, in static
// storage (no allocation; a slot takes memory once used), each guarded by
// a claim that no lookup waits for: one that finds it held reads the file
// itself.  The bytes a lookup takes are copied out under the claim.  A slot
// holds only bytes confirmed to be of the version its identity names.
// 32 slots of a page each: 128 KiB of static storage, taken only as slots
// are used, for the pages that a program's repeated lookups touch, two at
// most per key (its slots and its record): at least 16 keys, more where
// keys share pages, fewer where pages fall on one slot.  A process that
// makes no such lookup pays nothing for them.
constexpr uint32_t kSharedPages = 32;
struct shared_page {
    uint32_t claim; // 0: free
    uint32_t held;  // bytes of the page read; 0: none
    servdb::file_id id;
    uint32_t page;
    unsigned char bytes[kPage];
};
constinit shared_page shared_pages[kSharedPages]{};

// The `len` bytes at `off`, lying in one page, copied into `scratch` from
// the process's shared page, read into it first unless it holds that page
// of this same file.  Null when the slot is busy or the file does not have
// the bytes; the caller then reads them itself.
const unsigned char *from_shared_page(const cdbr &db, uint32_t off, uint32_t len,
                                      unsigned char *scratch) {
    uint32_t p = off / kPage, at = off % kPage;
    shared_page &slot = shared_pages[p % kSharedPages];
    std::atomic_ref<uint32_t> claim(slot.claim);
    if (!servdb::try_claim(claim, servdb::claim_mark())) return nullptr;
    if (slot.held == 0 || slot.page != p || !(slot.id == db._id)) {
        SERVDB_ASSERT_CLAIMED(claim);
        uint32_t len_page = std::min(kPage, db._size - p * kPage);
        slot.held = read_confirmed(db, slot.bytes, len_page, p * kPage) ? len_page : 0;
        slot.page = p;
        slot.id = db._id;
    }
    bool has = at + len <= slot.held;
    if (has) memcpy(scratch, slot.bytes + at, len);
    servdb::unclaim(claim);
    return has ? scratch : nullptr;
}

// The slow part of fetch: fills what the cache lacks, or reads around it,
// with cancellation held off (identity.h): the claims on a page it takes,
// and _cdbr_find, which C++ callers take for one that throws nothing, let
// no cancellation through.
[[gnu::noinline]] const unsigned char *fetch_missing(const cdbr &db, uint32_t off, uint32_t len,
                                                     unsigned char *scratch, const void *call) {
    servdb::no_cancel hold;
    bool around = db._map == nullptr;
    if (around && off / kPage == (off + len - 1) / kPage)
        if (const unsigned char *bytes = from_shared_page(db, off, len, scratch)) return bytes;
    for (uint32_t p = off / kPage, last = (off + len - 1) / kPage; !around && p <= last; ++p) {
        page_fill f = fill_page(db, p, call);
        if (f == page_fill::failed) return nullptr;
        around = f == page_fill::busy;
    }
    if (!around) return db._map + off;
    if (servdb::cdbr_changed(db)) return nullptr;
    return read_confirmed(db, scratch, len, off) ? scratch : nullptr;
}

// The `len` bytes (at least 1, `off + len` within the file: the caller
// checks) at `off`: in the cache, or else read into `scratch`, which has
// room for them.  Null when the file no longer has them.  `call` names the
// lookup, by its own scratch buffer: it may use the pages it read itself
// before it confirms them (unconfirmed).
[[gnu::always_inline]] inline const unsigned char *fetch(const cdbr &db, uint32_t off, uint32_t len,
                                                         unsigned char *scratch, const void *call) {
    if (db._map != nullptr && held(db, off, len)) return db._map + off;
    return fetch_missing(db, off, len, scratch, call);
}

// Every table inside the file, and no more slots than the file has room
// for after the table of tables, which also bounds the work of a walk over
// every slot by the file's size.
bool tables_inside(const cdbr *db) {
    const unsigned char *head = db->_head;
    uint64_t total = 0;
    for (uint32_t t = 0; t < 256; ++t) {
        uint64_t pos = db_number(head + 8 * t), slots = db_number(head + 8 * t + 4);
        if (slots > 0 && pos + 8 * slots > db->_size) return false;
        total += slots;
    }
    return 8 * total <= db->_size - _CDBR_HEADSIZE;
}

// Whether the file starts with the marker; takes the hash's seed from it.
bool has_marker(cdbr *db) {
    servdb::db_marker marker;
    if (!servdb::cdbr_marker(*db, marker)) return false;
    db->_seed = marker.seed;
    db->_masks = servdb::db_masks_of(marker.seed);
    return true;
}

// 0 unless `st` is a regular file of 2048 bytes or more that 32-bit offsets
// can address.
uint32_t database_size(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return 0;
    if (st.st_size < _CDBR_HEADSIZE || st.st_size > off_t(UINT32_MAX)) return 0;
    return uint32_t(st.st_size);
}

// The table of tables last read and checked in this process, with the
// identity of its file: a caller that makes one lookup per call, with a new
// state each time as most do, opens the same file again and again.  Guarded
// by a claim (identity.h) that no lookup waits for: one that finds it held
// reads the file itself.  Only the marker's bytes of the head are kept.
struct shared_head {
    uint32_t claim; // 0: free
    uint32_t known; // 0: holds none
    servdb::file_id id;
    uint32_t headlen;
    uint64_t seed;
    unsigned char head[_CDBR_HEADREAD];
};
constinit shared_head last_head{};

std::atomic_ref<uint32_t> head_claim() {
    return std::atomic_ref<uint32_t>(last_head.claim);
}

// Whether _head holds the checked table of tables of the file `id`: from
// the handle's last open of it, or else from the process's.
bool head_known(cdbr *db, const servdb::file_id &id) {
    if (db->_known != 0 && db->_id == id) return true;
    uint32_t mine = servdb::claim_mark();
    if (!servdb::try_claim(head_claim(), mine)) return false;
    bool known = last_head.known != 0 && last_head.id == id;
    if (known) {
        memcpy(db->_head, last_head.head, last_head.headlen);
        db->_headlen = last_head.headlen;
        db->_seed = last_head.seed;
        db->_masks = servdb::db_masks_of(last_head.seed);
        db->_known = 1;
        db->_id = id;
    }
    servdb::unclaim(head_claim());
    return known;
}

// Keeps the table of tables just checked, for the handle's next open of
// the same file and the process's.
void remember_head(cdbr *db, const servdb::file_id &id) {
    db->_known = 1;
    db->_id = id;
    // The marker record's header was checked: its lengths lie within _head.
    const unsigned char *marker = db->_head + _CDBR_HEADSIZE;
    uint32_t used = _CDBR_HEADSIZE + 8 + db_number(marker) + db_number(marker + 4);
    uint32_t mine = servdb::claim_mark();
    if (!servdb::try_claim(head_claim(), mine)) return;
    SERVDB_ASSERT_CLAIMED(head_claim());
    memcpy(last_head.head, db->_head, used);
    last_head.headlen = used;
    last_head.seed = db->_seed;
    last_head.id = id;
    last_head.known = 1;
    servdb::unclaim(head_claim());
}

// Reads the table of tables and the marker record after it into `head`:
// a page, which holds a marker whose source path is of any usual length,
// and the rest of a longer one with a second read.  The number of bytes
// read, or -1.
int64_t read_head(int fd, unsigned char *head, uint32_t size) {
    int64_t got = read_upto(fd, head, std::min({size, kPage, uint32_t(_CDBR_HEADREAD)}), 0);
    if (got < _CDBR_HEADSIZE + 8) return got;
    const unsigned char *marker = head + _CDBR_HEADSIZE;
    uint64_t end = _CDBR_HEADSIZE + 8 + uint64_t(db_number(marker)) + db_number(marker + 4);
    end = std::min<uint64_t>({end, size, _CDBR_HEADREAD}); // a longer one is no marker
    if (end <= uint64_t(got)) return got;
    int64_t rest = read_upto(fd, head + got, uint32_t(end - got), uint32_t(got));
    return rest < 0 ? -1 : got + rest;
}

// Makes `fd`, the file `id` of `size` bytes, the database of `db`, with its
// table of tables and marker read into _head unless `db` holds them
// already, and the page cache reserved when kept.  The read of the head is
// confirmed to be of the file `id` at once, or, by a kept handle that puts
// the first page read with it into its cache, with its first lookup's pages
// (unconfirmed).  False, with `db` closed and `fd` closed, when the file
// cannot be read, or has changed since the fstat that gave `id`.
bool attach(cdbr *db, int fd, const servdb::file_id &id, int keep, bool head_held) {
    db->_fd = fd;
    db->_id = id;
    db->_size = uint32_t(id.size);
    db->_kept = keep != 0;
    if (keep) reserve_cache(db, db->_size);
    if (head_held) return true;
    db->_known = 0;
    int64_t got = read_head(fd, db->_head, db->_size);
    db->_headlen = got < 0 ? 0 : uint32_t(got);
    if (got >= _CDBR_HEADSIZE && (list_first_page(*db) || confirm_unchanged(*db))) return true;
    _cdbr_close(db);
    return false;
}

// Ends an open that failed: the handle closed, errno set.
int fail_open(cdbr *db, int error) {
    _cdbr_close(db);
    errno = error;
    return -1;
}

enum class Record { match, other_key, damaged };

// The record at `pos` when its key is `key`, with *value and *length set.
// A record that does not lie wholly inside the file after the table of
// tables, that is larger than _CDBR_RECSIZE (no entry is) or that cannot be
// read means the file is damaged.  The first fetch holds the header, the
// key (the caller has made sure that a record of its length fits) and the
// first bytes of the value; a longer value is fetched with the whole record
// again, whose header and key are checked anew, as the file may have
// changed between two reads.
Record read_record(const cdbr &db, uint32_t pos, const unsigned char *key, uint32_t keylen,
                   unsigned char *scratch, const void **value, uint32_t *length) {
    if (!servdb::record_header_inside(db, pos)) return Record::damaged;
    uint64_t room = db._size - pos;
    uint64_t first = std::min({room, 8 + uint64_t(keylen) + kValueChunk, uint64_t(_CDBR_RECSIZE)});
    const unsigned char *rec = fetch(db, pos, uint32_t(first), scratch, scratch);
    if (rec == nullptr) return Record::damaged;
    uint64_t klen = db_number(rec), vlen = db_number(rec + 4), total = 8 + klen + vlen;
    if (total > room) return Record::damaged; // the record runs past the file's end
    // Now 8 + klen <= room, and 8 + keylen <= _CDBR_RECSIZE: the key is in `first`.
    if (klen != keylen || !servdb::db_equal(rec + 8, key, keylen)) return Record::other_key;
    if (total > _CDBR_RECSIZE) return Record::damaged; // beyond scratch, and any entry
    if (total > first) {
        rec = fetch(db, pos, uint32_t(total), scratch, scratch);
        if (rec == nullptr || db_number(rec) != klen || db_number(rec + 4) != vlen ||
            !servdb::db_equal(rec + 8, key, keylen))
            return Record::damaged;
    }
    *value = rec + 8 + klen;
    *length = uint32_t(vlen);
    return Record::match;
}

} // namespace

namespace servdb {

bool cdbr_marker(const cdbr &db, db_marker &marker) noexcept {
    if (db._size == 0) return false;
    return read_marker_record(db._head + _CDBR_HEADSIZE, db._headlen - _CDBR_HEADSIZE, marker);
}

namespace {

[[gnu::always_inline]] inline int probe(const cdbr &db, const void *key, uint32_t keylen,
                                        unsigned char *scratch, const void **value,
                                        uint32_t *length) {
    // No record with so long a key fits the scratch buffer, nor is one written.
    if (keylen > _CDBR_RECSIZE - 8) return cdbr_absent;
    const auto *k = static_cast<const unsigned char *>(key);
    uint32_t h = db_hash(db._masks, k, keylen);
    const unsigned char *entry = db._head + 8 * (h & 255);
    uint32_t table = db_number(entry), slots = db_number(entry + 4);
    if (slots == 0) return cdbr_absent;
    // Checked at open: table + 8 * slots <= _size, so no offset below overflows.
    uint32_t slot = db_first_slot(h, slots), compared = 0;
    for (uint32_t left = std::min(slots, kMaxSlotsProbed); left > 0;) {
        uint32_t n = std::min({left, slots - slot, kSlotBatch});
        unsigned char buf[8 * kSlotBatch];
        const unsigned char *s = fetch(db, table + 8 * slot, 8 * n, buf, scratch);
        if (s == nullptr) return cdbr_damaged;
        for (uint32_t i = 0; i < n; ++i, s += 8) {
            uint32_t pos = db_number(s + 4);
            if (pos == 0) return cdbr_absent;
            if (db_number(s) != h) continue;
            if (++compared > kMaxRecordsCompared) return cdbr_damaged;
            Record r = read_record(db, pos, k, keylen, scratch, value, length);
            if (r != Record::other_key) return r == Record::match ? cdbr_found : cdbr_damaged;
        }
        left -= n;
        slot = slot + n == slots ? 0 : slot + n;
    }
    // Every slot passed: a full table (no writer leaves one), or a probe cut
    // short in a crafted file.
    return slots > kMaxSlotsProbed ? cdbr_damaged : cdbr_absent;
}

} // namespace

int cdbr_lookup(const cdbr &db, const void *key, uint32_t keylen, unsigned char *scratch,
                const void **value, uint32_t *length) noexcept {
    if (db._size == 0) return cdbr_absent;
    if (cdbr_changed(db)) return cdbr_damaged;
    int found = probe(db, key, keylen, scratch, value, length);
    // A key not found is confirmed absent from the version opened at once.
    return found == cdbr_absent && !cdbr_confirm(db) ? cdbr_damaged : found;
}

// With the list held by another thread, the lookup's own pages are
// confirmed by a look of its own.
bool cdbr_confirm_pages(const cdbr &db) noexcept {
    return confirm_unconfirmed(db) || (!cdbr_changed(db) && confirm_unchanged(db));
}

int cdbr_record(const cdbr &db, uint32_t pos, unsigned char *scratch, const unsigned char **key,
                uint32_t *keylen, const void **value, uint32_t *length) noexcept {
    if (!record_header_inside(db, pos) || cdbr_changed(db)) return cdbr_damaged;
    // The whole record at once, its length unknown until it is read: the
    // most any record holds, or what the file has left.
    uint32_t want = uint32_t(std::min<uint64_t>(db._size - pos, _CDBR_RECSIZE));
    const unsigned char *rec = fetch(db, pos, want, scratch, scratch);
    if (rec == nullptr) return cdbr_damaged;
    uint64_t klen = db_number(rec), vlen = db_number(rec + 4);
    if (8 + klen + vlen > want)
        return cdbr_damaged; // past the file's end, or larger than any entry
    *key = rec + 8;
    *keylen = uint32_t(klen);
    *value = rec + 8 + klen;
    *length = uint32_t(vlen);
    return cdbr_found;
}

uint32_t cdbr_pages_held(const cdbr &db) noexcept {
    uint32_t held = 0;
    for (uint32_t p = 0; db._map != nullptr && p < pages_of(db._size); ++p)
        held +=
            std::atomic_ref<uint32_t>(db._pages[p]).load(std::memory_order_relaxed) == page_full;
    return held;
}

bool cdbr_read_whole(const cdbr &db) noexcept {
    if (db._map == nullptr) return false;
    no_cancel hold;
    bool whole = true;
    for (uint32_t p = 0; whole && p < pages_of(db._size); ++p)
        whole = fill_page(db, p, nullptr) == page_fill::full;
    return cdbr_confirm(db) && whole;
}

} // namespace servdb

// The open and the close hold cancellation off: they are declared to throw
// nothing, and a cancellation would unwind them (and end the process) in
// the middle of open, pread or close.
namespace {

int open_database(cdbr *db, const char *path, int keep, bool named) {
    servdb::no_cancel hold;
    mark_closed(db);
    db->_named = named;
    // Without O_NONBLOCK a FIFO put in the database's place would hang the
    // open; fstat refuses it at once.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    uint32_t size = database_size(st);
    if (size == 0) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : servdb::cdbr_not_a_database;
        return -1;
    }
    // Reopened, as a caller making one lookup per call does, the table of
    // tables checked last time saves a read and the check.
    servdb::file_id id = servdb::file_id_of(st);
    bool head_held = head_known(db, id);
    if (!attach(db, fd, id, keep, head_held)) return fail_open(db, EIO);
    if (head_held) return 0;
    if (!has_marker(db) || !tables_inside(db)) return fail_open(db, servdb::cdbr_not_a_database);
    // A head not yet confirmed is the handle's alone.
    if (db->_unconfirmed == 0) remember_head(db, id);
    return 0;
}

} // namespace

int servdb::cdbr_open_named(cdbr &db, const char *path) noexcept {
    return open_database(&db, path, 1, true);
}

extern "C" int _cdbr_open(struct cdbr *db, const char *path, int keep) noexcept {
    return open_database(db, path, keep, false);
}

extern "C" int _cdbr_find(struct cdbr *db, const void *key, uint32_t keylen, const void **value,
                          uint32_t *length) noexcept {
    int found = servdb::cdbr_lookup(*db, key, keylen, db->_rec, value, length);
    if (!servdb::cdbr_confirm(*db)) found = servdb::cdbr_damaged;
    if (found == servdb::cdbr_damaged) errno = EBADMSG;
    return found;
}

extern "C" void _cdbr_close(struct cdbr *db) noexcept {
    if (db->_size == 0) return;
    servdb::no_cancel hold;
    if (db->_map != nullptr) munmap(db->_map, reservation_size(db->_size));
    close(db->_fd);
    mark_closed(db);
}
