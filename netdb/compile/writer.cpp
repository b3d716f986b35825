// SPDX-License-Identifier: MIT
// Writer of the cdb layout with db_hash.
#include "netdb/compile/writer.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "netdb/db/format.h"

namespace servdb {
namespace {

// Records are written 64 KiB at a time: a write(2) per thousand or so
// records of /etc/services' size, so that the system calls cost little
// beside the encoding, while the buffer stays small beside the hash and
// position the writer keeps of every record.
constexpr uint32_t buffer_size = 1 << 16;

void put_number(unsigned char *p, uint32_t n) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(n >> (8 * i));
}

// Repeats `step(done)`, one read or write of the bytes from `done` on, until
// all `length` are moved; false, with errno set, when one fails or moves none.
template <class Step> bool move_all(size_t length, Step step) {
    for (size_t done = 0; done < length;) {
        ssize_t n = step(done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool write_all(int fd, const unsigned char *bytes, size_t length) {
    return move_all(length, [&](size_t done) { return write(fd, bytes + done, length - done); });
}

bool pwrite_all(int fd, const unsigned char *bytes, size_t length, off_t offset) {
    return move_all(length, [&](size_t done) {
        return pwrite(fd, bytes + done, length - done, offset + off_t(done));
    });
}

bool pread_all(int fd, unsigned char *bytes, size_t length, off_t offset) {
    return move_all(length, [&](size_t done) {
        return pread(fd, bytes + done, length - done, offset + off_t(done));
    });
}

// Where a hash starts its probe of the index: its top bits, as the low ones
// choose the table and the slot of the file's tables.
size_t index_home(uint32_t hash, size_t places) {
    return size_t((uint64_t(hash) * places) >> 32);
}

// A place of the index holds a record's number plus one in its low 28 bits
// (a record takes at least 24 bytes of a file of 4 GiB, so there are fewer)
// and 4 bits of its hash above them, which spare most of the look-ups of
// other records' hashes.
constexpr uint32_t record_bits = 28, record_mask = (1u << record_bits) - 1;

uint32_t tag_of(uint32_t hash) {
    return (hash >> 8) & 0xf;
}

uint32_t index_entry(uint32_t record, uint32_t hash) {
    return (record + 1) | tag_of(hash) << record_bits;
}

} // namespace

const char *describe_write_error(int error) noexcept {
    if (error == db_too_large) return "the database would exceed the format's 4 GiB";
    if (error == db_crowded)
        return "a key would lie beyond the lookups' probe limits (keys crafted to collide?)";
    return strerror(error);
}

db_writer::db_writer(int fd, uint64_t seed, uint64_t size_limit)
    : fd_(fd), seed_(seed), limit_(size_limit), end_(db_first_record), flushed_(0) {
    buffer_.reserve(buffer_size);
    // The table of tables is written last, over these bytes.
    buffer_.assign(db_first_record, 0);
}

db_writer::~db_writer() = default;

bool db_writer::fail(int error) {
    if (error_ == 0) error_ = error;
    return false;
}

bool db_writer::add(const unsigned char *key, uint32_t keylen, const unsigned char *value,
                    uint32_t vlen) {
    if (error_ != 0) return false;
    // The hash tables take at least 12 bytes per record at the end: fail
    // now, not after writing every record, when they would not fit.
    uint64_t size = end_ + 8 + keylen + vlen;
    if (size + 12 * (uint64_t(records_) + 1) > limit_) return fail(db_too_large);
    if (!slots_.resize(records_ + 1)) return fail(errno);
    slots_[records_] = {db_hash(seed_, key, keylen), static_cast<uint32_t>(end_)};
    unsigned char header[8];
    put_number(header, keylen);
    put_number(header + 4, vlen);
    if (!append(header, 8) || !append(key, keylen) || !append(value, vlen)) return false;
    records_++;
    return true;
}

db_writer::first db_writer::add_first(const unsigned char *key, uint32_t keylen,
                                      const unsigned char *value, uint32_t vlen,
                                      uint32_t &earlier) {
    if (error_ != 0) return first::failed;
    if (4 * (indexed_ + 1) > 3 * index_.size() && !grow_index()) return first::failed;
    uint32_t h = db_hash(seed_, key, keylen);
    size_t mask = index_.size() - 1;
    size_t at = index_home(h, index_.size());
    for (; index_[at] != 0; at = (at + 1) & mask) {
        if (index_[at] >> record_bits != tag_of(h)) continue;
        uint32_t record = (index_[at] & record_mask) - 1;
        if (slots_[record].hash != h) continue;
        if (same_key(record, key, keylen)) {
            earlier = record;
            return first::present;
        }
        if (error_ != 0) return first::failed;
    }
    uint32_t record = records_;
    if (!add(key, keylen, value, vlen)) return first::failed;
    remember(record, key, keylen);
    index_[at] = index_entry(record, h);
    indexed_++;
    return first::added;
}

bool db_writer::grow_index() {
    mapped_array<uint32_t> old;
    old.swap(index_);
    if (!index_.resize(std::max<size_t>(1024, 2 * old.size()))) return fail(errno);
    size_t mask = index_.size() - 1;
    for (size_t i = 0; i < old.size(); ++i) {
        if (old[i] == 0) continue;
        size_t at = index_home(slots_[(old[i] & record_mask) - 1].hash, index_.size());
        while (index_[at] != 0) at = (at + 1) & mask;
        index_[at] = old[i];
    }
    return true;
}

// Whether record `record`, whose hash is that of `key`, has that key.  The
// keys of a services file repeat a great deal (a name under each protocol,
// short aliases everywhere), so the last short key of each of 32,768 hash
// values (1.5 MB) is kept, to spare reading the record back: it halves the
// reads of a large build.
bool db_writer::same_key(uint32_t record, const unsigned char *key, uint32_t keylen) {
    recent &r = recent_[slots_[record].hash % recent_count];
    if (r.record == record + 1) return r.keylen == keylen && memcmp(r.key, key, keylen) == 0;
    if (!read_back_key(record, key, keylen)) return false;
    remember(record, key, keylen);
    return true;
}

void db_writer::remember(uint32_t record, const unsigned char *key, uint32_t keylen) {
    if (keylen > sizeof recent_[0].key) return;
    recent &r = recent_[slots_[record].hash % recent_count];
    r.record = record + 1;
    r.keylen = keylen;
    memcpy(r.key, key, keylen);
}

bool db_writer::read_back_key(uint32_t record, const unsigned char *key, uint32_t keylen) {
    unsigned char stored[8 + name_key_max];
    if (keylen > sizeof stored - 8) {
        std::vector<unsigned char> longer(8 + keylen);
        return read_back(slots_[record].pos, longer.data(), 8 + keylen) &&
               db_number(longer.data()) == keylen && memcmp(longer.data() + 8, key, keylen) == 0;
    }
    return read_back(slots_[record].pos, stored, 8 + keylen) && db_number(stored) == keylen &&
           memcmp(stored + 8, key, keylen) == 0;
}

bool db_writer::key_of(uint32_t record, unsigned char *key, uint32_t room, uint32_t &keylen) {
    if (record >= records_) return false;
    unsigned char header[8];
    uint32_t pos = slots_[record].pos;
    if (!read_back(pos, header, 8)) return false;
    keylen = db_number(header);
    return read_back(pos + 8, key, std::min(room, keylen));
}

// Bytes of a record already added, from the file or from the buffer.  A
// record never extends past what was added, so `length` bytes from its
// start are there unless it is shorter; the caller compares its length.
bool db_writer::read_back(uint32_t pos, unsigned char *bytes, uint32_t length) {
    uint64_t end = std::min<uint64_t>(pos + uint64_t(length), end_);
    uint64_t from_file = pos < flushed_ ? std::min(end, flushed_) - pos : 0;
    if (from_file > 0 && !pread_all(fd_, bytes, from_file, off_t(pos))) return fail(errno);
    if (end > pos + from_file)
        memcpy(bytes + from_file, buffer_.data() + (pos + from_file - flushed_),
               end - pos - from_file);
    if (end < pos + uint64_t(length)) memset(bytes + (end - pos), 0, pos + length - end);
    return true;
}

bool db_writer::append(const unsigned char *bytes, uint32_t length) {
    end_ += length;
    while (length > 0) {
        if (buffer_.size() == buffer_size && !flush()) return false;
        uint32_t n = std::min<uint32_t>(length, buffer_size - uint32_t(buffer_.size()));
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        bytes += n;
        length -= n;
    }
    return true;
}

bool db_writer::flush() {
    if (!write_all(fd_, buffer_.data(), buffer_.size())) return fail(errno);
    flushed_ += buffer_.size();
    buffer_.clear();
    return true;
}

bool db_writer::patch(uint32_t offset, const unsigned char *bytes, uint32_t length) {
    if (error_ != 0 || !flush()) return false;
    if (!pwrite_all(fd_, bytes, length, offset)) return fail(errno);
    return true;
}

bool db_writer::reseed(uint64_t seed) {
    if (error_ != 0 || !flush()) return false;
    seed_ = seed;
    index_.release();
    // The records lie one after another, in the order added: a window of
    // the file read at a time holds the headers and keys of many.
    std::vector<unsigned char> window;
    uint64_t window_at = 0;
    auto bytes_at = [&](uint64_t at, uint32_t length) -> const unsigned char * {
        if (at < window_at || at + length > window_at + window.size()) {
            window.resize(std::max<uint64_t>(std::min<uint64_t>(buffer_size, end_ - at), length));
            if (!pread_all(fd_, window.data(), window.size(), off_t(at))) return nullptr;
            window_at = at;
        }
        return window.data() + (at - window_at);
    };
    for (uint32_t r = 0; r < records_; ++r) {
        const unsigned char *header = bytes_at(slots_[r].pos, 8);
        if (header == nullptr) return fail(errno);
        uint32_t keylen = db_number(header);
        const unsigned char *key = bytes_at(slots_[r].pos + uint64_t(8), keylen);
        if (key == nullptr) return fail(errno);
        slots_[r].hash = db_hash(seed, key, keylen);
    }
    return true;
}

namespace {

// The slots of a table of `records` records to begin with: 1.625 times as
// many (13 for 8, rounded up), which keeps probes short (with linear
// probing at that load, about 1.8 slots a hit and 3.9 a miss on average)
// and leaves an empty slot in every table, where a probe for an absent key
// ends.
uint32_t table_slots(uint32_t records) {
    return records + (5 * records + 7) / 8;
}

// The most slots a table grows to so that each of its keys is found by one
// read: twice its records, as every table had before.
uint32_t table_slots_max(uint32_t records) {
    return 2 * records + 1;
}

// How a table's layout came out.
enum class layout_fit {
    one_read, // every key within db_slot_batch slots of its start, none past the end
    within_limits,
    crowded // some key beyond db_probe_slots_max slots or db_probe_records_max records
};

// Puts each record of [first, last), in order, into the first empty slot of
// `layout` from its start slot on, as a lookup looks for it.  A record that
// a lookup would give up before reaching makes the layout crowded, and ends
// it: that bound keeps the layout linear in the records, whatever their
// hashes.
layout_fit lay_out(std::vector<db_slot> &layout, uint32_t slots, const db_slot *first,
                   const db_slot *last) {
    layout.assign(slots, db_slot{0, 0});
    layout_fit fit = layout_fit::one_read;
    for (const db_slot *record = first; record != last; ++record) {
        uint32_t start = db_first_slot(record->hash, slots), at = start, passed = 1, same_hash = 1;
        for (; layout[at].pos != 0; at = at + 1 == slots ? 0 : at + 1) {
            same_hash += layout[at].hash == record->hash;
            if (++passed > db_probe_slots_max || same_hash > db_probe_records_max)
                return layout_fit::crowded;
        }
        if (passed > db_slot_batch || at < start) fit = layout_fit::within_limits;
        layout[at] = *record;
    }
    return fit;
}

} // namespace

// Lays out one table of records: crowded (db_crowded) when some key lies
// beyond the probe limits; else grown a sixteenth at a time, up to
// table_slots_max, until a one-call lookup finds each key with one read of
// slots, and as it first was when no size does.
bool db_writer::lay_out_table(std::vector<db_slot> &layout, const db_slot *first,
                              const db_slot *last) {
    uint32_t records = uint32_t(last - first), slots = table_slots(records);
    layout_fit fit = lay_out(layout, slots, first, last);
    if (fit == layout_fit::crowded) return fail(db_crowded);
    std::vector<db_slot> grown;
    for (uint32_t more = slots; fit != layout_fit::one_read;) {
        more += more / 16 + 1;
        if (more > table_slots_max(records)) break;
        if (lay_out(grown, more, first, last) != layout_fit::one_read) continue;
        layout.swap(grown);
        fit = layout_fit::one_read;
    }
    return true;
}

// Lays out each table at the end of the file and enters it in the table of
// tables `head`.  The records are sorted by table, and within a table by
// position, which is the order they were added in, so that of two records
// of one key a lookup meets the first one first.  Each table is checked
// against the size limit before it is written, with the least the tables
// after it take.
bool db_writer::write_tables(unsigned char *head) {
    db_slot *all = slots_.data();
    std::sort(all, all + records_, [](const db_slot &a, const db_slot &b) {
        return (a.hash & 255) != (b.hash & 255) ? (a.hash & 255) < (b.hash & 255) : a.pos < b.pos;
    });
    uint32_t in_table[256] = {};
    uint64_t least_after = 0;
    for (uint32_t i = 0; i < records_; ++i) in_table[all[i].hash & 255]++;
    for (uint32_t n : in_table) least_after += 8 * uint64_t(table_slots(n));
    std::vector<db_slot> layout;
    uint32_t begin = 0;
    for (uint32_t t = 0; t < 256; ++t) {
        uint32_t end = begin + in_table[t];
        if (!lay_out_table(layout, all + begin, all + end)) return false;
        least_after -= 8 * uint64_t(table_slots(in_table[t]));
        if (end_ + 8 * uint64_t(layout.size()) + least_after > limit_) return fail(db_too_large);
        put_number(head + 8 * t, static_cast<uint32_t>(end_));
        put_number(head + 8 * t + 4, uint32_t(layout.size()));
        for (const db_slot &s : layout) {
            unsigned char bytes[8];
            put_number(bytes, s.hash);
            put_number(bytes + 4, s.pos);
            if (!append(bytes, 8)) return false;
        }
        begin = end;
    }
    return true;
}

bool db_writer::finish() {
    if (error_ != 0) return false;
    index_.release();
    unsigned char head[db_first_record];
    if (!write_tables(head) || !flush()) return false;
    if (!pwrite_all(fd_, head, sizeof head, 0)) return fail(errno);
    return true;
}

} // namespace servdb
