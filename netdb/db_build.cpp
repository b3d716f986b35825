// SPDX-License-Identifier: MIT
// Compiling a services file into the keyed database.
#include "db_build.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "servent_line.h"
#include "servent_record.h"
#include "servent_source.h"

namespace servdb {
namespace {

unsigned host_port(int port) {
    unsigned char key[port_key_max];
    make_port_key(port, nullptr, key);
    return unsigned(key[2]) << 8 | key[3];
}

constexpr uint32_t marker_value_at = db_first_record + 8 + marker_key_size;

} // namespace

struct services_compiler::keys {
    std::vector<bool> port_seen = std::vector<bool>(65536);
    mapped_array<uint32_t> lines; // of each entry stored, in file order
};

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

void services_compiler::skip(uint32_t line, const std::string &why) {
    skipped_++;
    warnings_++;
    warn_(line, why);
}

void services_compiler::put(const unsigned char *key, uint32_t keylen) {
    writer_.add(key, keylen, value_, vlen_);
}

// Under each name of the entry, with its protocol and without, unless an
// earlier entry holds that key already.
void services_compiler::put_names(const servent &entry) {
    auto put_name = [&](const char *name) {
        const char *protos[] = {entry.s_proto, nullptr};
        for (const char *proto : protos) {
            unsigned char key[name_key_max];
            uint32_t earlier;
            writer_.add_first(key, make_name_key(name, proto, key), value_, vlen_, earlier);
        }
    };
    put_name(entry.s_name);
    for (char **alias = entry.s_aliases; *alias != nullptr; ++alias) put_name(*alias);
}

// The line of the entry whose port key is record `record`: each entry's
// records begin with its order key, and its port key follows.
uint32_t services_compiler::line_of_port_key(uint32_t record) {
    unsigned char key[order_key_size];
    uint32_t keylen = 0;
    db_key order;
    if (record == 0 || !writer_.key_of(record - 1, key, order_key_size, keylen)) return 0;
    if (!parse_key(key, keylen, order) || order.kind != db_key_kind::order) return 0;
    return order.index < stored_ ? keys_->lines[order.index] : 0;
}

// The entry goes under its order key first, then its port keys and name
// keys.  The port and name keys are first-wins; an entry that repeats the
// port and protocol of an earlier one is still stored under its names and
// its place in file order, as a scan of the file finds it there.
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
    put(order, order_key_size);

    uint32_t earlier;
    db_writer::first port_key = writer_.add_first(key, keylen, value_, vlen_, earlier);
    if (port_key == db_writer::first::present) {
        warnings_++;
        warn_(line, "repeats the port and protocol of line " +
                        std::to_string(line_of_port_key(earlier)) + ": found by name, not by port");
    }
    unsigned port = host_port(entry.s_port);
    if (port_key == db_writer::first::added && !keys_->port_seen[port]) {
        keys_->port_seen[port] = true;
        put(key, make_port_key(entry.s_port, nullptr, key));
    }
    put_names(entry);
    stored_++;
}

bool services_compiler::finish() {
    keys_.reset();
    if (error_ != 0) return false;
    marker_.entries = stored_;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    marker_.built_sec = now.tv_sec;
    unsigned char value[marker_value_max];
    uint32_t vlen = encode_marker(marker_, value);
    return writer_.patch(marker_value_at, value, vlen) && writer_.finish();
}

bool compile_lines(servent_state &source, services_compiler &compiler) {
    while (compiler.error() == 0 && _servent_getline(&source) != -1) {
        servent entry;
        line_status status = parse_servent_line(source, entry);
        if (status == line_status::entry)
            compiler.add(entry, source._lineno);
        else if (status != line_status::blank)
            compiler.skip(source._lineno, describe(status));
    }
    return source._error == 0;
}

} // namespace servdb
