// Writer of the cdb layout with db_hash.
#include "db_writer.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "db_format.h"

namespace servdb {
namespace {

constexpr uint32_t buffer_size = 1 << 16;

void put_number(unsigned char *p, uint32_t n) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(n >> (8 * i));
}

bool write_all(int fd, const unsigned char *bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

bool pwrite_all(int fd, const unsigned char *bytes, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = pwrite(fd, bytes, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

} // namespace

const char *describe_write_error(int error) noexcept {
    if (error == db_too_large) return "the database would exceed the format's 4 GiB";
    return strerror(error);
}

void db_writer::table::push(slot s) {
    if (count % block_size == 0) blocks.push_back(std::make_unique<std::array<slot, block_size>>());
    (*blocks.back())[count % block_size] = s;
    count++;
}

db_writer::db_writer(int fd, uint64_t size_limit)
    : fd_(fd), limit_(size_limit), end_(db_first_record), records_(0) {
    buffer_.reserve(buffer_size);
    // The table of tables is written last, over these bytes.
    buffer_.assign(db_first_record, 0);
}

bool db_writer::fail(int error) {
    if (error_ == 0) error_ = error;
    return false;
}

bool db_writer::add(const unsigned char *key, uint32_t keylen, const unsigned char *value,
                    uint32_t vlen) {
    if (error_ != 0) return false;
    // The hash tables take 16 bytes per record at the end: fail now, not
    // after writing every record, when they would not fit.
    uint64_t size = end_ + 8 + keylen + vlen;
    if (size + 16 * (records_ + 1) > limit_) return fail(db_too_large);
    uint32_t h = db_hash(key, keylen);
    unsigned char header[8];
    put_number(header, keylen);
    put_number(header + 4, vlen);
    uint32_t pos = static_cast<uint32_t>(end_);
    if (!append(header, 8) || !append(key, keylen) || !append(value, vlen)) return false;
    tables_[h & 255].push({h, pos});
    records_++;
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
    buffer_.clear();
    return true;
}

bool db_writer::patch(uint32_t offset, const unsigned char *bytes, uint32_t length) {
    if (error_ != 0 || !flush()) return false;
    if (!pwrite_all(fd_, bytes, length, offset)) return fail(errno);
    return true;
}

// Lays out table `t` at the end of the file and enters it in the table of
// tables at `entry`.  Each record goes into the first empty slot from its
// start slot on, in the order the records were added, so that of two
// records of one key a lookup meets the first one first.
bool db_writer::write_table(table &t, unsigned char *entry) {
    uint32_t slots = 2 * t.count;
    put_number(entry, static_cast<uint32_t>(end_));
    put_number(entry + 4, slots);
    if (slots == 0) return true;
    std::vector<slot> layout(slots, slot{0, 0});
    for (uint32_t i = 0; i < t.count; ++i) {
        slot s = t.at(i);
        uint32_t at = (s.hash >> 8) % slots;
        while (layout[at].pos != 0) at = at + 1 == slots ? 0 : at + 1;
        layout[at] = s;
    }
    t.blocks.clear();
    for (const slot &s : layout) {
        unsigned char bytes[8];
        put_number(bytes, s.hash);
        put_number(bytes + 4, s.pos);
        if (!append(bytes, 8)) return false;
    }
    return true;
}

bool db_writer::finish() {
    if (error_ != 0) return false;
    unsigned char head[db_first_record];
    for (uint32_t t = 0; t < 256; ++t)
        if (!write_table(tables_[t], head + 8 * t)) return false;
    if (!flush()) return false;
    if (!pwrite_all(fd_, head, sizeof head, 0)) return fail(errno);
    return true;
}

} // namespace servdb
