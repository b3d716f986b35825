// SPDX-License-Identifier: MIT
// servdb-probes DB: how far a lookup in the database has to look.  For each
// kind of key it prints the slots a hit visits on average (its start slot
// counts as one) and the reads (pread) that one lookup makes, on average and
// at most, with
// the database opened unmapped, as a program making one call per lookup
// opens it, the read of the record a key refers to included; the reads of
// the open itself are not counted.  The hits are
// every key the hash tables hold; the misses are the port keys of every port
// with tcp, udp and no protocol that the database does not hold, and 65,536
// names it does not hold.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/db/reference.h"
#include "netdb/db/value.h"

namespace {

unsigned long reads = 0;

} // namespace

// The reader's reads, counted: the library is linked into this program, so
// its calls come here.
extern "C" ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    ++reads;
    return syscall(SYS_pread64, fd, buf, count, offset);
}
extern "C" ssize_t pread64(int fd, void *buf, size_t count, off_t offset) {
    return pread(fd, buf, count, offset);
}

namespace {

using servdb::db_hash;
using servdb::db_number;
using key = std::basic_string<unsigned char>;

struct tally {
    const char *what;
    unsigned long lookups = 0, slots = 0, reads = 0, most_reads = 0;
};

class database {
  public:
    explicit database(const char *path) {
        ok_ = _cdbr_open(&mapped_, path, 1) == 0 && servdb::cdbr_read_whole(mapped_) &&
              _cdbr_open(&unmapped_, path, 0) == 0;
    }
    ~database() {
        _cdbr_close(&mapped_);
        _cdbr_close(&unmapped_);
    }
    bool ok() const { return ok_; }
    const unsigned char *at(uint32_t pos) const { return mapped_._map + pos; }

    // Slots a lookup of `k` visits: up to its record, or up to an empty slot.
    unsigned long slots_visited(const key &k) const {
        uint32_t h = db_hash(mapped_._seed, k.data(), uint32_t(k.size()));
        const unsigned char *entry = at(8 * (h & 255));
        uint32_t table = db_number(entry), slots = db_number(entry + 4);
        if (slots == 0) return 0;
        uint32_t slot = servdb::db_first_slot(h, slots);
        for (unsigned long visited = 1; visited <= slots; ++visited) {
            const unsigned char *s = at(table + 8 * slot);
            uint32_t pos = db_number(s + 4);
            if (pos == 0) return visited;
            if (db_number(s) == h && holds(pos, k)) return visited;
            slot = slot + 1 == slots ? 0 : slot + 1;
        }
        return slots;
    }

    bool find(const key &k, tally &t) {
        const void *value;
        uint32_t length;
        t.lookups++;
        t.slots += slots_visited(k);
        unsigned long before = reads;
        // A hit reads the record its key refers to as well.
        bool found = _cdbr_find(&unmapped_, k.data(), uint32_t(k.size()), &value, &length) == 0 &&
                     servdb::entry_value(unmapped_, k.data(), uint32_t(k.size()), value, length,
                                         unmapped_._rec, &value, &length) == servdb::cdbr_found;
        t.reads += reads - before;
        t.most_reads = std::max(t.most_reads, reads - before);
        return found;
    }

    bool holds(const key &k) {
        const void *value;
        uint32_t length;
        return _cdbr_find(&mapped_, k.data(), uint32_t(k.size()), &value, &length) == 0;
    }

    // Every key a slot points to.
    std::vector<key> keys() const {
        std::vector<key> all;
        for (uint32_t t = 0; t < 256; ++t) {
            uint32_t table = db_number(at(8 * t)), slots = db_number(at(8 * t + 4));
            for (uint32_t i = 0; i < slots; ++i) {
                uint32_t pos = db_number(at(table + 8 * i + 4));
                if (pos != 0) all.emplace_back(at(pos + 8), db_number(at(pos)));
            }
        }
        return all;
    }

  private:
    bool holds(uint32_t pos, const key &k) const {
        return db_number(at(pos)) == k.size() && std::equal(k.begin(), k.end(), at(pos + 8));
    }

    cdbr mapped_{}, unmapped_{};
    bool ok_;
};

enum kind { port_proto, port_any, name_proto, name_any, order, miss_port, miss_name, kinds };

// The row of a key the tables hold; false for the marker, which a lookup
// never asks for (it is read at open), and for keys of no kind.
bool kind_of(const key &k, kind &row) {
    servdb::db_key parsed;
    if (!servdb::parse_key(k.data(), uint32_t(k.size()), parsed)) return false;
    switch (parsed.kind) {
    case servdb::db_key_kind::port:
        row = parsed.proto_len == 0 ? port_any : port_proto;
        return true;
    case servdb::db_key_kind::name:
        row = parsed.proto_len == 0 ? name_any : name_proto;
        return true;
    case servdb::db_key_kind::order:
        row = order;
        return true;
    default:
        return false;
    }
}

void print(const tally &t) {
    if (t.lookups == 0) return;
    std::printf("%-20s %10lu %10.2f %10.2f %10lu\n", t.what, t.lookups, double(t.slots) / t.lookups,
                double(t.reads) / t.lookups, t.most_reads);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: servdb-probes DB\n", stderr);
        return 2;
    }
    database db(argv[1]);
    if (!db.ok()) {
        std::fprintf(stderr, "servdb-probes: %s: not a database\n", argv[1]);
        return 1;
    }
    std::array<tally, kinds> tallies{tally{"port and protocol"}, tally{"port alone"},
                                     tally{"name and protocol"}, tally{"name alone"},
                                     tally{"entry order"},       tally{"miss by port"},
                                     tally{"miss by name"}};
    for (const key &k : db.keys()) {
        kind row;
        if (!kind_of(k, row)) continue;
        if (!db.find(k, tallies[row])) std::fputs("servdb-probes: a key not found\n", stderr);
    }
    for (unsigned port = 0; port < 65536; ++port)
        for (const char *proto : {"tcp", "udp", static_cast<const char *>(nullptr)}) {
            unsigned char bytes[servdb::port_key_max];
            key k(bytes, servdb::make_port_key(htons(uint16_t(port)), proto, bytes));
            if (!db.holds(k)) db.find(k, tallies[miss_port]);
        }
    for (unsigned i = 0; i < 65536; ++i) {
        std::string name = "absent-" + std::to_string(i);
        unsigned char bytes[servdb::name_key_max];
        key k(bytes, servdb::make_name_key(name.c_str(), nullptr, bytes));
        if (!db.holds(k)) db.find(k, tallies[miss_name]);
    }
    std::printf("%-20s %10s %10s %10s %10s\n", "keys", "lookups", "slots", "reads", "most");
    for (const tally &t : tallies) print(t);
    return 0;
}
