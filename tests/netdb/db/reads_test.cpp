// SPDX-License-Identifier: MIT
// The reads a lookup makes, counted exactly: pread is replaced for this
// program.  Opened per lookup, a database answers a hit with two positioned
// reads (its slots, its record) once its table of tables is known; and no
// crafted file makes one lookup read more than a bounded number of times.

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "netdb/compile/writer.h"
#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/state.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/marker.h"
#include "support/services_db.h"
#include "support/sources.h"
#include "support/tempdir.h"

namespace {
long preads = 0;
}

extern "C" ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    ++preads;
    return syscall(SYS_pread64, fd, buf, count, offset);
}

namespace servdb::test {
namespace {

// The reads of one call of `lookup`.
template <class Lookup> long reads_of(Lookup lookup) {
    long before = preads;
    lookup();
    return preads - before;
}

TEST(Reads, OneCallPerLookupReadsSlotsAndRecord) {
    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    std::string file;
    for (unsigned port = 1; port <= 2000; ++port)
        file += "s" + std::to_string(port) + " " + std::to_string(port) + "/tcp a" +
                std::to_string(port) + "\n" + "s" + std::to_string(port) + " " +
                std::to_string(port) + "/udp\n";
    write_file(text, file);
    // A seed under which no two keys of a table share their 32-bit hash: a
    // lookup of the second would read the first one's record too.
    ASSERT_EQ(write_services_db(text, db, db_size_max, 1), 0);

    servent_state state{};
    state.db_path = db.c_str();
    ASSERT_EQ(lookup(state, 1, "tcp"), "s1 1/tcp a1"); // reads the table of tables once
    // A port key, with its protocol or without, holds the entry: its slots
    // and its record.  Every other key refers to a record: one read more.  The
    // builder lays each table out so that a hit's slots take one read.
    // The process keeps the pages read last, so some lookups read less.
    struct tally {
        long lookups = 0, reads = 0, most = 0;
    } holder, referring;
    auto count = [](tally &t, long reads) {
        t.lookups++;
        t.reads += reads;
        t.most = std::max(t.most, reads);
    };
    for (unsigned port = 1; port <= 2000; ++port) {
        std::string name = "s" + std::to_string(port);
        for (const char *proto : {"tcp", "udp", static_cast<const char *>(nullptr)}) {
            long by_port = reads_of([&] { EXPECT_NE(lookup(state, port, proto), "-"); });
            count(holder, by_port);
            count(referring,
                  reads_of([&] { EXPECT_NE(lookup_name(state, name.c_str(), proto), "-"); }));
        }
    }
    double by_holder = double(holder.reads) / double(holder.lookups),
           by_reference = double(referring.reads) / double(referring.lookups);
    std::printf("%ld port lookups, %.3f reads each; %ld by name, %.3f each\n",
                holder.lookups, by_holder, referring.lookups, by_reference);
    EXPECT_LE(by_holder, 2.1);
    EXPECT_EQ(holder.most, 2) << "a hit reads its slots and its record";
    EXPECT_LE(by_reference, 3.1);
    EXPECT_EQ(referring.most, 3) << "and the record it refers to";
}

// A caller making one lookup per call with a new state each time, as most
// do, reads the table of tables and each page of slots and records once for
// the process: the states share them as long as the file is the same, and
// a rebuild is read again.
TEST(Reads, NewStatesShareWhatTheyReadOfTheSameFile) {
    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    write_services(text, "ssh 22/tcp\nhttp 80/tcp www\n", db);
    auto one_call = [&](unsigned port) {
        servent_state state{};
        state.db_path = db.c_str();
        std::string found;
        long reads = reads_of([&] { found = lookup(state, port, "tcp"); });
        return std::make_pair(found, reads);
    };
    auto [ssh, first] = one_call(22);
    EXPECT_EQ(ssh, "ssh 22/tcp");
    // The table of tables, and the page of the slots and the record's (one
    // page here, or two).
    EXPECT_GE(first, 2);
    EXPECT_LE(first, 3);
    EXPECT_LE(one_call(80).second, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(one_call(22), std::make_pair(std::string("ssh 22/tcp"), 0L));
        EXPECT_EQ(one_call(80), std::make_pair(std::string("http 80/tcp www"), 0L));
    }
    write_services(text, "ssh 22/tcp\nhttp 80/tcp web\n", db); // renamed into place
    auto [web, again] = one_call(80);
    EXPECT_EQ(web, "http 80/tcp web");
    EXPECT_EQ(again, first);
    EXPECT_EQ(one_call(80), std::make_pair(std::string("http 80/tcp web"), 0L));
}

// The marker record names the services file the database was built from:
// one with a path of thousands of bytes does not fit the table of tables'
// first page, and its rest is read with a second read.
TEST(Reads, AMarkerWithALongSourcePathIsReadWhole) {
    TempDir dir;
    std::string deep = dir.file("");
    for (int i = 0; i < 12; ++i) {
        deep += std::string(250, char('a' + i)) + "/";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    std::string text = deep + "services", db = dir.file("services.cdb");
    ASSERT_GT(text.size(), 3000u);
    write_services(text, "ssh 22/tcp\n", db);
    for (int map : {0, 1}) {
        cdbr reader{};
        long reads = reads_of([&] { ASSERT_EQ(_cdbr_open(&reader, db.c_str(), map), 0); });
        // Opened again, the process's checked copy of it serves.
        EXPECT_EQ(reads, map == 0 ? 2 : 0) << "the first page, then the rest of the marker";
        db_marker marker;
        ASSERT_TRUE(cdbr_marker(reader, marker));
        EXPECT_EQ(std::string(marker.source.path, marker.source.path_len), text);
        _cdbr_close(&reader);
    }
}

// Kept open, a database is read a page at a time, each page once: opening
// it reads its table of tables alone, whatever its size; a lookup reads the
// pages of its slots and record it does not hold yet, and none after that.
TEST(Reads, KeptOpenReadsOnlyThePagesLookupsTouchOnce) {
    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    std::string file;
    for (unsigned port = 1; port <= 20000; ++port)
        file += "s" + std::to_string(port) + " " + std::to_string(port) + "/tcp a" +
                std::to_string(port) + " b" + std::to_string(port) + "\n";
    write_services(text, file, db);

    servent_state state{};
    state.db_path = db.c_str();
    long open_reads = reads_of([&] { ASSERT_EQ(_setservent_r(1, &state), 0); });
    EXPECT_EQ(open_reads, 1) << "the table of tables and marker";
    ASSERT_GT(servdb::priv(&state)->_cdbr._size, 200u * 4096) << "a file of many pages";
    EXPECT_EQ(cdbr_pages_held(servdb::priv(&state)->_cdbr), 0u);

    const unsigned ports[] = {1, 5000, 12345, 19999, 20000};
    for (unsigned port : ports) {
        std::string expected = "s" + std::to_string(port) + " " + std::to_string(port) + "/tcp a" +
                               std::to_string(port) + " b" + std::to_string(port);
        uint32_t held = cdbr_pages_held(servdb::priv(&state)->_cdbr);
        long first = reads_of([&] { EXPECT_EQ(lookup(state, port, "tcp"), expected); });
        uint32_t added = cdbr_pages_held(servdb::priv(&state)->_cdbr) - held;
        // The first page came with the table of tables; the first page read
        // lets it into the cache.
        uint32_t came_with_the_head = port == ports[0] ? 1 : 0;
        EXPECT_EQ(uint32_t(first) + came_with_the_head, added) << "one read per page, " << port;
        EXPECT_LE(added, 4u) << "slots and record, each on at most two pages";
        EXPECT_EQ(reads_of([&] { EXPECT_EQ(lookup(state, port, "tcp"), expected); }), 0);
    }
    EXPECT_LE(cdbr_pages_held(servdb::priv(&state)->_cdbr), 4u * std::size(ports));
    _endservent_r(&state);
}

// One table whose every slot holds `hash` and leads to `record`.
std::string crafted(uint32_t slots, uint32_t hash_of_slots) {
    std::string file(_CDBR_HEADSIZE, '\0');
    auto pack = [](uint32_t n) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[size_t(i)] = char(n >> (8 * i));
        return b;
    };
    std::string key = marker_key_bytes(), value = marker_value_bytes();
    file += pack(uint32_t(key.size())) + pack(uint32_t(value.size())) + key + value;
    uint32_t record = uint32_t(file.size());
    file += pack(5) + pack(1) + "other" + "v";
    uint32_t table = uint32_t(file.size());
    for (uint32_t i = 0; i < slots; ++i) file += pack(hash_of_slots) + pack(record);
    file.replace(8 * (hash_of_slots & 255), 8, pack(table) + pack(slots));
    return file;
}

TEST(Reads, ACraftedFileBoundsTheWorkOfALookup) {
    TempDir dir;
    std::string path = dir.file("crafted.cdb");
    unsigned char key[port_key_max];
    uint32_t keylen = make_port_key(htons(22), "tcp", key);
    uint32_t h = db_hash(0, key, keylen); // the seed of marker_value_bytes()
    // Every slot of the key's hash (a record to compare at each), or of the
    // hash of another key in the same table (only slots to read).
    for (uint32_t slot_hash : {h, h ^ 0x100u}) {
        write_file(path, crafted(200000, slot_hash));
        for (int map : {0, 1}) {
            cdbr db{};
            ASSERT_EQ(_cdbr_open(&db, path.c_str(), map), 0);
            const void *value;
            uint32_t length;
            long reads =
                reads_of([&] { EXPECT_NE(_cdbr_find(&db, key, keylen, &value, &length), 0); });
            // A generous bound: every slot probed in reads of 16, and a read
            // of each record compared.
            EXPECT_LE(reads, db_probe_slots_max / 16 + db_probe_records_max + 1)
                << "slots of hash " << slot_hash << ", map " << map;
            _cdbr_close(&db);
        }
    }
}

} // namespace
} // namespace servdb::test
