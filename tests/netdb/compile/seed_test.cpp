// SPDX-License-Identifier: MIT
// Reproducible builds: the seed derived from the entries, the same bytes for
// the same entries, and the probe limits still checked under the seed the
// database ends with.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "netdb/compile/build.h"
#include "netdb/compile/seed.h"
#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "support/crowded.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/sources.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// The test vector of the paper that defines SipHash-2-4: key 00 01 .. 0f,
// message 00 01 .. 0e; and the same message in pieces of any size.
TEST(EntryDigest, IsSipHash24) {
    const uint64_t key[2] = {0x0706050403020100u, 0x0f0e0d0c0b0a0908u};
    unsigned char message[15];
    for (unsigned i = 0; i < sizeof message; ++i) message[i] = static_cast<unsigned char>(i);
    for (uint32_t piece : {15u, 1u, 7u, 8u}) {
        entry_digest digest(key);
        for (uint32_t at = 0; at < sizeof message; at += piece)
            digest.add(message + at, std::min<uint32_t>(piece, sizeof message - at));
        EXPECT_EQ(digest.value(), 0xa129ca6149be45e5u) << piece;
    }
    EXPECT_EQ(entry_digest(key).value(), 0x726fdb47dd0e0e31u); // the empty message
}

db_marker marker_of(const std::string &db) {
    cdbr reader{};
    db_marker marker{};
    EXPECT_EQ(_cdbr_open(&reader, db.c_str(), 0), 0);
    EXPECT_TRUE(cdbr_marker(reader, marker));
    _cdbr_close(&reader);
    return marker;
}

const char *const services = "echo 7/tcp ping\n"
                             "echo 7/udp ping\n"
                             "ssh 22/tcp\n"
                             "http 80/tcp www www-http\n";

// Builds of one file made with different seeds for the builder's own index
// are the same bytes, placed by a seed that only the entries decide, and
// built at the time given; another entry, or the same ones in another
// order, give another seed.
TEST(ReproducibleBuild, GivesTheSameBytesForTheSameEntries) {
    TempDir dir;
    std::string text = dir.file("services"), a = dir.file("a.cdb"), b = dir.file("b.cdb");
    write_file(text, services);
    ASSERT_EQ(write_services_db(text, a, db_size_max, 1, 1700000000), 0);
    ASSERT_EQ(write_services_db(text, b, db_size_max, 2, 1700000000), 0);
    EXPECT_EQ(read_file(a), read_file(b));
    db_marker marker = marker_of(a);
    EXPECT_EQ(marker.built_sec, 1700000000);
    EXPECT_NE(marker.seed, 1u);

    servent_state state{};
    state.db_path = a.c_str();
    state.file_path = "/nonexistent";
    EXPECT_EQ(lookup_name(state, "www", "tcp"), "http 80/tcp www www-http");
    EXPECT_EQ(lookup(state, 7, "udp"), "echo 7/udp ping");
    EXPECT_EQ(lookup(state, 22, nullptr), "ssh 22/tcp");

    const std::string others[] = {
        std::string(services) + "x 9/tcp\n",
        "echo 7/udp ping\necho 7/tcp ping\nssh 22/tcp\nhttp 80/tcp www www-http\n",
        "echo 7/tcp ping\necho 7/udp ping\nssh 22/tcp\nhttp 80/tcp www www-htt\n",
    };
    for (const std::string &other : others) {
        write_file(text, other);
        ASSERT_EQ(write_services_db(text, b, db_size_max, 1, 1700000000), 0);
        EXPECT_NE(marker_of(b).seed, marker.seed) << other;
    }
}

// Keys crafted to crowd a table under the seed a database ends with are
// refused, whatever seed the builder's index took; keys crafted against
// that index's seed alone are no harm.
TEST(ReproducibleBuild, TheProbeLimitsHoldUnderTheSeedDerived) {
    TempDir dir;
    std::string path = dir.file("db");
    const uint64_t final_seed = 0x5eed, index_seed = 0x1de;
    crowded_file crowded = crowded_services(final_seed, 6000);
    crowded_file harmless = crowded_services(index_seed, 6000);
    for (const crowded_file *file : {&crowded, &harmless}) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        db_writer writer(fd, index_seed);
        for (const std::string &name : file->names) {
            unsigned char key[name_key_max];
            uint32_t earlier;
            ASSERT_EQ(writer.add_first(key, make_name_key(name.c_str(), "tcp", key),
                                       reinterpret_cast<const unsigned char *>("v"), 1, earlier),
                      db_writer::first::added);
        }
        ASSERT_TRUE(writer.reseed(final_seed));
        bool refused = file == &crowded;
        EXPECT_EQ(writer.finish(), !refused);
        EXPECT_EQ(writer.error(), refused ? db_crowded : 0);
        close(fd);
    }
}

} // namespace
} // namespace servdb::test
