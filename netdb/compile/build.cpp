// SPDX-License-Identifier: MIT
// Compiling a services file into the keyed database.
#include "netdb/compile/build.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "netdb/compile/libc_reading.h"
#include "netdb/db/port.h"
#include "netdb/db/reference.h"
#include "netdb/db/value.h"
#include "netdb/text/cursor.h"
#include "netdb/text/getline.h"
#include "netdb/text/line.h"

namespace servdb {
namespace {

constexpr uint32_t marker_value_at = db_first_record + 8 + marker_key_size;

} // namespace

struct services_compiler::keys {
    std::vector<bool> port_seen = std::vector<bool>(65536);
    mapped_array<uint32_t> lines; // of each entry stored, in file order
};

bool names_a_descriptor(const std::string &path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    auto under = [&normal](std::string_view top) {
        return normal.starts_with(top) &&
               (normal.size() == top.size() || normal[top.size()] == '/');
    };
    for (const char *own :
         {"/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/fd", "/proc/self", "/proc/thread-self"})
        if (under(own)) return true;
    if (!normal.starts_with("/proc/")) return false;
    size_t end = normal.find_first_not_of("0123456789", 6);
    return end > 6 && under(std::string_view(normal).substr(0, end));
}

bool random_seed(uint64_t &seed) {
    // Blocks only until the kernel's random source is first ready at boot.
    ssize_t n;
    do n = getrandom(&seed, sizeof seed, 0);
    while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof seed)) return true;
    if (n >= 0) errno = EIO;
    return false;
}

bool source_identity(int fd, const char *path, db_source &source) {
    source = db_source{};
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;
    std::error_code failed;
    // Absolute but not resolved: the name the file is looked up under, so
    // that a link pointed elsewhere makes the database stale.
    std::string absolute = std::filesystem::absolute(path, failed).string();
    if (failed) {
        errno = failed.value();
        return false;
    }
    if (names_a_descriptor(absolute)) return true;
    if (absolute.size() > source_path_max) {
        errno = ENAMETOOLONG;
        return false;
    }
    source.dev = st.st_dev;
    source.ino = st.st_ino;
    source.size = uint64_t(st.st_size);
    source.mtime_sec = st.st_mtim.tv_sec;
    source.mtime_nsec = uint32_t(st.st_mtim.tv_nsec);
    source.ctime_sec = st.st_ctim.tv_sec;
    source.ctime_nsec = uint32_t(st.st_ctim.tv_nsec);
    source.path_len = uint32_t(absolute.size());
    memcpy(source.path, absolute.c_str(), absolute.size() + 1);
    return true;
}

services_compiler::services_compiler(int fd, const db_source &source, build_warning warn,
                                     uint64_t seed, uint64_t size_limit)
    : writer_(fd, seed, size_limit), warn_(std::move(warn)), keys_(std::make_unique<keys>()) {
    marker_.version = db_version;
    marker_.entries = 0;
    marker_.built_sec = 0;
    marker_.seed = seed;
    marker_.source = source;
    unsigned char value[marker_value_max];
    uint32_t vlen = encode_marker(marker_, value);
    // The marker goes first, so that a reader finds it beside the table of
    // tables; its count and time are patched in at the end.
    writer_.add(marker_key, marker_key_size, value, vlen);
}

services_compiler::~services_compiler() = default;

int services_compiler::error() const {
    return error_ != 0 ? error_ : writer_.error();
}

void services_compiler::skip(uint32_t line, const std::string &why, files_reading files) {
    skipped_++;
    warnings_++;
    warn_(line, why);
    if (files == files_reading::otherwise) count_difference(line, why);
}

void services_compiler::differs(uint32_t line, const std::string &why) {
    warnings_++;
    warn_(line, why);
    count_difference(line, why);
}

// Each line counts once, however many of its faults are reported.
void services_compiler::count_difference(uint32_t line, const std::string &why) {
    if (differences_ > 0 && line == last_difference_line_) return;
    if (differences_++ == 0) {
        first_difference_line_ = line;
        first_difference_ = why;
    }
    last_difference_line_ = line;
}

// The key holds a reference to the record at `at`, where the entry's value is.
void services_compiler::put_reference(const unsigned char *key, uint32_t keylen, uint32_t at) {
    unsigned char reference[reference_size];
    encode_reference(key, keylen, at, reference);
    writer_.add(key, keylen, reference, reference_size);
}

// Under each name of the entry, with its protocol and without, unless an
// earlier entry holds that key already: a reference to the value at `at`.
void services_compiler::put_names(const servent &entry, uint32_t at) {
    auto put_name = [&](const char *name) {
        const char *protos[] = {entry.s_proto, nullptr};
        for (const char *proto : protos) {
            unsigned char key[name_key_max], reference[reference_size];
            uint32_t keylen = make_name_key(name, proto, key), earlier;
            encode_reference(key, keylen, at, reference);
            writer_.add_first(key, keylen, reference, reference_size, earlier);
        }
    };
    put_name(entry.s_name);
    for (char **alias = entry.s_aliases; *alias != nullptr; ++alias) put_name(*alias);
}

// The line of the entry whose port key is record `record`: the record after
// an entry's port key is its order key.
uint32_t services_compiler::line_of_port_key(uint32_t record) {
    unsigned char key[order_key_size];
    uint32_t keylen = 0;
    db_key order;
    if (!writer_.key_of(record + 1, key, order_key_size, keylen)) return 0;
    if (!parse_key(key, keylen, order) || order.kind != db_key_kind::order) return 0;
    return order.index < stored_ ? keys_->lines[order.index] : 0;
}

// The entry's value is stored under its port key with its protocol, which
// comes first, and again under its port key without protocol when it is the
// first of its port; its order key and its name keys refer to the first.  The port and name keys
// are first-wins; an entry that repeats the port and protocol of an earlier one has its value under
// its order key instead, and is still stored under its names and its place in file order, as a scan
// of the file finds it there.
void services_compiler::add(const servent &entry, uint32_t line) {
    unsigned char key[port_key_max];
    uint32_t keylen = make_port_key(entry.s_port, entry.s_proto, key);
    vlen_ = encode_servent(entry, value_);
    if (keylen == 0 || vlen_ == 0) return skip(line, "entry over the size limits of the database");
    if (!keys_->lines.resize(stored_ + 1)) {
        error_ = errno;
        return;
    }
    keys_->lines[stored_] = line;
    unsigned char order[order_key_size];
    make_order_key(stored_, order);

    uint32_t at = writer_.next_position(), earlier;
    db_writer::first port_key = writer_.add_first(key, keylen, value_, vlen_, earlier);
    if (port_key == db_writer::first::present) {
        warnings_++;
        warn_(line, "repeats the port and protocol of line " +
                        std::to_string(line_of_port_key(earlier)) + ": found by name, not by port");
        at = writer_.next_position();
        writer_.add(order, order_key_size, value_, vlen_);
    } else {
        put_reference(order, order_key_size, at);
    }
    unsigned port = host_port(entry.s_port);
    if (port_key == db_writer::first::added && !keys_->port_seen[port]) {
        keys_->port_seen[port] = true;
        // A copy, not a reference: a lookup by port alone reads its slots
        // and its record, as one with the protocol does.
        writer_.add(key, make_port_key(entry.s_port, nullptr, key), value_, vlen_);
    }
    put_names(entry, at);
    if (reproducible_sec_) {
        // Each value after its length, so that no two lists of values run
        // together into the same bytes.
        unsigned char length[2] = {static_cast<unsigned char>(vlen_),
                                   static_cast<unsigned char>(vlen_ >> 8)};
        digest_.add(length, sizeof length);
        digest_.add(value_, vlen_);
    }
    stored_++;
}

void services_compiler::reproduce(int64_t built_sec) {
    reproducible_sec_ = built_sec;
}

bool services_compiler::finish() {
    keys_.reset();
    if (error_ != 0) return false;
    marker_.entries = stored_;
    if (reproducible_sec_) {
        marker_.built_sec = *reproducible_sec_;
        marker_.seed = digest_.value();
        if (!writer_.reseed(marker_.seed)) return false;
    } else {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        marker_.built_sec = now.tv_sec;
    }
    unsigned char value[marker_value_max];
    uint32_t vlen = encode_marker(marker_, value);
    return writer_.patch(marker_value_at, value, vlen) && writer_.finish();
}

void open_input(text_cursor &input, int fd) {
    open_text_stream(input, fd, input_max);
}

void close_input(text_cursor &input) {
    close_text(input);
}

bool compile_lines(text_cursor &input, services_compiler &compiler) {
    libc_reading libc;
    while (compiler.error() == 0 && next_line(input) != -1) {
        uint32_t line = line_number(input);
        libc.take(current_line(input), line_ended(input));
        servent entry;
        line_status status = parse_servent_line(input, entry);
        line_verdict verdict =
            libc.compare(status, status == line_status::entry ? &entry : nullptr);
        if (status == line_status::entry) {
            if (verdict.differs) compiler.differs(line, verdict.why);
            compiler.add(entry, line);
        } else if (status != line_status::blank) {
            compiler.skip(line, verdict.why,
                          verdict.differs ? files_reading::otherwise : files_reading::alike);
        }
    }
    return text_error(input) == 0;
}

} // namespace servdb
