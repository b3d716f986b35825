// SPDX-License-Identifier: MIT
// Reader of the keyed services database.  A handle is open exactly while
// _size is non-zero: an open database has at least the 2048 bytes of its
// table of tables, and a zero-initialised handle must read as closed
// although fd 0 is a valid descriptor.
//
// Opened for many lookups, the whole file is read into a private anonymous
// mapping and the descriptor closed: whatever is later done to the file
// (truncated, rewritten in place), no lookup can fault on it.  Opened for
// one lookup, it is read by positioned reads: one for the table of tables
// with the marker record (saved when the same unchanged file is opened
// again), one per 16 slots probed, one for the record with the first bytes
// of its value, and one more only for a longer value: a few preads are far
// cheaper than copying the file.
#include "cdbr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db_format.h"

static_assert(_SERVDB_MARKER_RECORD_MAX == servdb::marker_record_max);
static_assert(_CDBR_HEADSIZE == servdb::db_first_record);
static_assert(_CDBR_RECSIZE == 8 + servdb::name_key_max + SERVENT_VALUE_MAX);

namespace {

constexpr uint32_t kSlotBatch = 16;   // slots read by one pread
constexpr uint32_t kValueChunk = 256; // value bytes read with the record header

// The work of one lookup in a crafted file (db_format.h): the builder writes
// no key beyond it.
constexpr uint32_t kMaxSlotsProbed = servdb::db_probe_slots_max;
constexpr uint32_t kMaxRecordsCompared = servdb::db_probe_records_max;

using servdb::db_hash;
using servdb::db_number;

void mark_closed(cdbr *db) {
    db->_fd = -1;
    db->_size = 0;
    db->_map = nullptr;
    db->_verified = 0;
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

// Reads exactly `len` bytes at `off`; false when the file ends first (it
// shrank since it was opened) or cannot be read.
bool read_at(int fd, unsigned char *buf, uint32_t len, uint32_t off) {
    return read_upto(fd, buf, len, off) == int64_t(len);
}

const unsigned char *table_of_tables(const cdbr *db) {
    return db->_map ? db->_map : db->_head;
}

// Every table inside the file, and no more slots than the file has room
// for after the table of tables, which also bounds the work of a walk over
// every slot by the file's size.
bool tables_inside(const cdbr *db) {
    const unsigned char *head = table_of_tables(db);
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
    return true;
}

// 0 unless `st` is a regular file of 2048 bytes or more that 32-bit offsets
// can address.
uint32_t database_size(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return 0;
    if (st.st_size < _CDBR_HEADSIZE || st.st_size > off_t(UINT32_MAX)) return 0;
    return uint32_t(st.st_size);
}

// Whether _head (and _seed) hold the checked table of tables of the file `st`
// describes.  A database is replaced by renaming a new file over it, which
// changes the inode; a write in place changes the times.
bool head_known(const cdbr *db, const struct stat &st) {
    return db->_known != 0 && db->_known == uint64_t(st.st_size) && db->_dev == st.st_dev &&
           db->_ino == st.st_ino && db->_mtime == st.st_mtim.tv_sec &&
           db->_mtime_ns == st.st_mtim.tv_nsec && db->_ctime == st.st_ctim.tv_sec &&
           db->_ctime_ns == st.st_ctim.tv_nsec;
}

void remember_head(cdbr *db, const struct stat &st) {
    db->_known = uint32_t(st.st_size);
    db->_dev = st.st_dev;
    db->_ino = st.st_ino;
    db->_mtime = st.st_mtim.tv_sec;
    db->_mtime_ns = st.st_mtim.tv_nsec;
    db->_ctime = st.st_ctim.tv_sec;
    db->_ctime_ns = st.st_ctim.tv_nsec;
}

// Reads the whole file into memory of its own.  False when the file cannot
// be read whole (it may have shrunk since fstat).
bool copy_file(cdbr *db, int fd, uint32_t size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    auto *bytes = static_cast<unsigned char *>(p);
    if (!read_at(fd, bytes, size, 0) || mprotect(p, size, PROT_READ) != 0) {
        munmap(p, size);
        return false;
    }
    db->_map = bytes;
    return true;
}

// Makes `fd`, a file of `size` bytes, the database of `db`: copied whole
// with `map`, else with its table of tables and marker read into _head
// unless `db` holds them already.  The descriptor is closed unless it is
// kept for later reads.  False, with `db` still closed, when the file cannot
// be read.
bool attach(cdbr *db, int fd, uint32_t size, int map, bool head_held) {
    if (map) {
        bool copied = copy_file(db, fd, size);
        close(fd);
        if (!copied) return false;
    } else {
        if (!head_held) {
            db->_known = 0;
            int64_t got = read_upto(fd, db->_head, std::min<uint32_t>(size, _CDBR_HEADREAD), 0);
            if (got < _CDBR_HEADSIZE) {
                close(fd);
                return false;
            }
            db->_headlen = uint32_t(got);
        }
        db->_fd = fd;
    }
    db->_size = size;
    return true;
}

int refuse(cdbr *db, int error) {
    _cdbr_close(db);
    errno = error;
    return -1;
}

enum class Record { match, other_key, no_value };

// Reads the record at `pos` from the file and, when its key is `key`, points
// *value and *length at its value in _rec.  A record that does not lie
// wholly inside the file after the table of tables means the file is
// damaged: no value.  The caller has made sure that the header and `key`
// fit _rec, so the first read holds all the bytes the key is compared with.
Record read_record(cdbr *db, uint32_t pos, const unsigned char *key, uint32_t keylen,
                   const void **value, uint32_t *length) {
    if (!servdb::record_header_inside(*db, pos)) return Record::no_value;
    uint64_t room = db->_size - pos;
    uint64_t first = std::min({room, 8 + uint64_t(keylen) + kValueChunk, uint64_t(_CDBR_RECSIZE)});
    unsigned char *rec = db->_rec;
    if (!read_at(db->_fd, rec, uint32_t(first), pos)) return Record::no_value;
    uint64_t klen = db_number(rec), vlen = db_number(rec + 4), total = 8 + klen + vlen;
    if (total > room) return Record::no_value;
    if (klen != keylen || !servdb::db_equal(rec + 8, key, keylen)) return Record::other_key;
    if (total > _CDBR_RECSIZE) return Record::no_value;
    if (total > first &&
        !read_at(db->_fd, rec + first, uint32_t(total - first), pos + uint32_t(first)))
        return Record::no_value;
    *value = rec + 8 + klen;
    *length = uint32_t(vlen);
    return Record::match;
}

// The probe of a copy in memory: the slots and records read in place.
int find_in_copy(const cdbr *db, const unsigned char *key, uint32_t keylen, uint32_t h,
                 uint32_t table, uint32_t slots, const void **value, uint32_t *length) {
    const unsigned char *s = db->_map + table, *end = s + 8 * uint64_t(slots);
    s += 8 * servdb::db_first_slot(h, slots);
    uint32_t compared = 0;
    for (uint32_t left = std::min(slots, kMaxSlotsProbed); left > 0; --left) {
        uint32_t pos = db_number(s + 4);
        if (pos == 0) return -1;
        if (db_number(s) == h) {
            if (++compared > kMaxRecordsCompared) return -1;
            if (!servdb::record_header_inside(*db, pos)) return -1;
            const unsigned char *rec = db->_map + pos;
            uint64_t klen = db_number(rec), vlen = db_number(rec + 4);
            if (8 + klen + vlen > db->_size - pos) return -1;
            if (klen == keylen && servdb::db_equal(rec + 8, key, keylen)) {
                *value = rec + 8 + klen;
                *length = uint32_t(vlen);
                return 0;
            }
        }
        s += 8;
        if (s == end) s = db->_map + table;
    }
    return -1;
}

// The probe of a file read by positioned reads: 16 slots a read.  Out of
// line, so that a probe of the copy, far cheaper, saves fewer registers.
[[gnu::noinline]] int find_by_reads(cdbr *db, const unsigned char *key, uint32_t keylen, uint32_t h,
                                    uint32_t table, uint32_t slots, const void **value,
                                    uint32_t *length) {
    uint32_t slot = servdb::db_first_slot(h, slots), compared = 0;
    for (uint32_t left = std::min(slots, kMaxSlotsProbed); left > 0;) {
        uint32_t n = std::min({left, slots - slot, kSlotBatch});
        unsigned char buf[8 * kSlotBatch];
        if (!read_at(db->_fd, buf, 8 * n, table + 8 * slot)) return -1;
        const unsigned char *s = buf;
        for (uint32_t i = 0; i < n; ++i, s += 8) {
            uint32_t pos = db_number(s + 4);
            if (pos == 0) return -1;
            if (db_number(s) != h) continue;
            if (++compared > kMaxRecordsCompared) return -1;
            Record r = read_record(db, pos, key, keylen, value, length);
            if (r != Record::other_key) return r == Record::match ? 0 : -1;
        }
        left -= n;
        slot = slot + n == slots ? 0 : slot + n;
    }
    return -1;
}

} // namespace

namespace servdb {

bool cdbr_marker(const cdbr &db, db_marker &marker) noexcept {
    if (db._size == 0) return false;
    const unsigned char *first = table_of_tables(&db) + _CDBR_HEADSIZE;
    uint32_t length = db._map ? db._size - _CDBR_HEADSIZE : db._headlen - _CDBR_HEADSIZE;
    return read_marker_record(first, length, marker);
}

} // namespace servdb

extern "C" {

int _cdbr_open(struct cdbr *db, const char *path, int map) noexcept {
    mark_closed(db);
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
    // Unmapped and reopened, as a caller making one lookup per call does,
    // the table of tables checked last time saves a read and the check.
    bool head_held = !map && head_known(db, st);
    if (!attach(db, fd, size, map, head_held)) return refuse(db, EIO);
    if (head_held) return 0;
    if (!has_marker(db) || !tables_inside(db)) return refuse(db, servdb::cdbr_not_a_database);
    if (!map) remember_head(db, st);
    return 0;
}

int _cdbr_find(struct cdbr *db, const void *key, uint32_t keylen, const void **value,
               uint32_t *length) noexcept {
    if (db->_size == 0) return -1;
    // Unmapped, no record with so long a key fits _rec.
    if (!db->_map && keylen > _CDBR_RECSIZE - 8) return -1;
    const auto *k = static_cast<const unsigned char *>(key);
    uint32_t h = db_hash(db->_seed, k, keylen);
    const unsigned char *entry = table_of_tables(db) + 8 * (h & 255);
    uint32_t table = db_number(entry), slots = db_number(entry + 4);
    if (slots == 0) return -1;
    // Checked at open: table + 8 * slots <= _size, so no offset below overflows.
    if (db->_map) return find_in_copy(db, k, keylen, h, table, slots, value, length);
    return find_by_reads(db, k, keylen, h, table, slots, value, length);
}

void _cdbr_close(struct cdbr *db) noexcept {
    if (db->_size == 0) return;
    if (db->_map)
        munmap(const_cast<unsigned char *>(db->_map), db->_size);
    else
        close(db->_fd);
    mark_closed(db);
}
}
