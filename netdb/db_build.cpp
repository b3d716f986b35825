// Compiling a services file into the keyed database.
#include "db_build.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <unordered_set>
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

// The line of the first entry of each port and protocol.  Protocols are
// numbered as they come (a file has a handful), and the pairs kept in a flat
// open-addressing table: a node and a string per entry would cost a large
// build more than everything else it does.  A pair's first slot is near
// those of the pairs of the ports beside it, so a file in port order fills
// the table from one end to the other rather than missing the cache on every
// entry.
class first_lines {
  public:
    // Records `line` as the first of `port` and `proto` unless one is
    // recorded already; returns the first.
    uint32_t insert(unsigned port, const char *proto, uint32_t line) {
        key k{port, protocol_number(proto)};
        if (2 * (used_ + 1) > slots_.size()) grow();
        slot &s = find(k);
        if (s.line == 0) {
            s = {k, line};
            used_++;
        }
        return s.line;
    }

  private:
    uint32_t protocol_number(std::string_view proto) {
        auto known = protocols_.find(proto);
        if (known == protocols_.end())
            known = protocols_.emplace(proto, uint32_t(protocols_.size())).first;
        return known->second;
    }

    struct key {
        uint32_t port, protocol;
        bool operator==(const key &) const = default;
    };
    struct slot {
        key k;
        uint32_t line; // 0 marks a free slot: lines count from 1
    };

    slot &find(key k) {
        size_t mask = slots_.size() - 1;
        size_t i = (size_t(k.port) * 64 + k.protocol) & mask;
        while (slots_[i].line != 0 && !(slots_[i].k == k)) i = (i + 1) & mask;
        return slots_[i];
    }

    void grow() {
        std::vector<slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const slot &s : old)
            if (s.line != 0) find(s.k) = s;
    }

    std::map<std::string, uint32_t, std::less<>> protocols_;
    std::vector<slot> slots_ = std::vector<slot>(1024);
    size_t used_ = 0;
};

constexpr uint32_t marker_value_at = db_first_record + 8 + marker_key_size;

} // namespace

struct services_compiler::keys {
    first_lines first;
    std::vector<bool> port_seen = std::vector<bool>(65536);
    std::unordered_set<std::string> names;
};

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
    source.path_len = uint32_t(absolute.size());
    memcpy(source.path, absolute.c_str(), absolute.size() + 1);
    return true;
}

services_compiler::services_compiler(int fd, const db_source &source, build_warning warn,
                                     uint64_t size_limit)
    : writer_(fd, size_limit), warn_(std::move(warn)), keys_(std::make_unique<keys>()) {
    marker_.version = db_version;
    marker_.entries = 0;
    marker_.built_sec = 0;
    marker_.source = source;
    unsigned char value[marker_value_max];
    uint32_t vlen = encode_marker(marker_, value);
    // The marker goes first, so that a reader finds it beside the table of
    // tables; its count and time are patched in at the end.
    writer_.add(marker_key, marker_key_size, value, vlen);
}

services_compiler::~services_compiler() = default;

int services_compiler::error() const {
    return writer_.error();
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
            uint32_t keylen = make_name_key(name, proto, key);
            if (keys_->names.emplace(reinterpret_cast<const char *>(key), keylen).second)
                put(key, keylen);
        }
    };
    put_name(entry.s_name);
    for (char **alias = entry.s_aliases; *alias != nullptr; ++alias) put_name(*alias);
}

// The port keys are first-wins; the name keys too, and an entry that repeats
// the port and protocol of an earlier one is still stored for them and for
// its place in file order, as a scan of the file finds it there.
void services_compiler::add(const servent &entry, uint32_t line) {
    unsigned char key[port_key_max];
    uint32_t keylen = make_port_key(entry.s_port, entry.s_proto, key);
    vlen_ = encode_servent(entry, value_);
    if (keylen == 0 || vlen_ == 0) return skip(line, "entry over the size limits of the database");
    unsigned port = host_port(entry.s_port);
    uint32_t first = keys_->first.insert(port, entry.s_proto, line);
    if (first == line) {
        put(key, keylen);
        if (!keys_->port_seen[port]) {
            keys_->port_seen[port] = true;
            put(key, make_port_key(entry.s_port, nullptr, key));
        }
    } else {
        warnings_++;
        warn_(line, "repeats the port and protocol of line " + std::to_string(first) +
                        ": found by name, not by port");
    }
    put_names(entry);
    unsigned char order[order_key_size];
    make_order_key(stored_, order);
    put(order, order_key_size);
    stored_++;
}

bool services_compiler::finish() {
    keys_.reset();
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
