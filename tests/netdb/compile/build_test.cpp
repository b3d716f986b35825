// SPDX-License-Identifier: MIT
// The compiler and its writer: the keys each entry is stored under, the
// marker record, and the size limit of the format.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "netdb/compile/build.h"
#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/db/reference.h"
#include "netdb/db/value.h"
#include "netdb/db/walk.h"
#include "netdb/source_db.h"
#include "support/crowded.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/marker.h"
#include "support/services_db.h"
#include "support/sources.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// Names shared across protocols, ports and aliases, and a line that repeats
// the port and protocol of an earlier one.
const char *const services = "echo 7/tcp ping\n"         // 0
                             "echo 7/udp ping\n"         // 1
                             "# a comment\n"             //
                             "sink 9/udp echo discard\n" // 2
                             "shared 10/udp both\n"      // 3
                             "shared 10/tcp both\n"      // 4
                             "ssh 22/tcp\n"              // 5
                             "repeat 22/tcp again ssh\n" // 6
                             "bad 70000/tcp\n"           //
                             "http 80/tcp www www\n"     // 7
                             "discard 9/tcp sink\n";     // 8
const char *const in_order[] = {
    "echo 7/tcp ping",         "echo 7/udp ping",     "sink 9/udp echo discard",
    "shared 10/udp both",      "shared 10/tcp both",  "ssh 22/tcp",
    "repeat 22/tcp again ssh", "http 80/tcp www www", "discard 9/tcp sink"};

class Compiled : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(text, services);
        before = now();
        ASSERT_EQ(write_services_db(text, db), 0);
        after = now();
        ASSERT_EQ(_cdbr_open(&reader, db.c_str(), 1), 0);
    }
    void TearDown() override { _cdbr_close(&reader); }

    // The entry stored under `key`, as a line, or "-".
    std::string stored(const unsigned char *key, uint32_t keylen) {
        const void *stored, *value;
        uint32_t stored_length, length;
        if (_cdbr_find(&reader, key, keylen, &stored, &stored_length) != 0) return "-";
        if (entry_value(reader, key, keylen, stored, stored_length, reader._rec, &value, &length) !=
            cdbr_found)
            return "damaged";
        auto state = std::make_unique<servent_state>();
        servent entry{};
        return entry_line(_servent_parsedb(state.get(), &entry, value, length));
    }
    std::string by_name(const char *name, const char *proto) {
        unsigned char key[name_key_max];
        return stored(key, make_name_key(name, proto, key));
    }
    std::string by_port(unsigned port, const char *proto) {
        unsigned char key[port_key_max];
        return stored(key, make_port_key(htons(uint16_t(port)), proto, key));
    }
    std::string by_order(uint32_t index) {
        unsigned char key[order_key_size];
        make_order_key(index, key);
        return stored(key, order_key_size);
    }

    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    time_t before = 0, after = 0;

    // The clock the build reads: time() may read a coarser one, up to a tick
    // behind, and so put a build at the end of a second after it.
    static time_t now() {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return t.tv_sec;
    }
    cdbr reader{};
};

TEST_F(Compiled, NameKeysHoldTheFirstEntryOfEachNameWithAndWithoutProtocol) {
    struct Case {
        const char *name, *proto, *expected;
    } cases[] = {
        {"echo", nullptr, "echo 7/tcp ping"},
        {"echo", "tcp", "echo 7/tcp ping"},
        {"echo", "udp", "echo 7/udp ping"},
        {"ping", "udp", "echo 7/udp ping"},
        {"echo", "sctp", "-"},
        {"discard", nullptr, "sink 9/udp echo discard"}, // an alias before an official name
        {"discard", "tcp", "discard 9/tcp sink"},
        {"sink", "tcp", "discard 9/tcp sink"},
        {"shared", nullptr, "shared 10/udp both"},
        {"both", "tcp", "shared 10/tcp both"},
        {"repeat", nullptr, "repeat 22/tcp again ssh"}, // a repeated port and protocol
        {"again", "tcp", "repeat 22/tcp again ssh"},
        {"ssh", "tcp", "ssh 22/tcp"},
        {"www", "tcp", "http 80/tcp www www"}, // an alias given twice
        {"bad", nullptr, "-"},
        {"Echo", nullptr, "-"},
        {"ech", nullptr, "-"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(by_name(c.name, c.proto), c.expected)
            << c.name << "/" << (c.proto ? c.proto : "");
}

TEST_F(Compiled, PortKeysHoldTheFirstEntryOfEachPort) {
    EXPECT_EQ(by_port(22, "tcp"), "ssh 22/tcp");
    EXPECT_EQ(by_port(22, nullptr), "ssh 22/tcp");
    EXPECT_EQ(by_port(9, nullptr), "sink 9/udp echo discard");
    EXPECT_EQ(by_port(9, "tcp"), "discard 9/tcp sink");
    EXPECT_EQ(by_port(10, nullptr), "shared 10/udp both");
    EXPECT_EQ(by_port(22, "udp"), "-");
}

TEST_F(Compiled, OrderKeysHoldEveryEntryInFileOrderAndTheMarkerCountsThem) {
    for (uint32_t i = 0; i < std::size(in_order); ++i) EXPECT_EQ(by_order(i), in_order[i]) << i;
    EXPECT_EQ(by_order(std::size(in_order)), "-");

    db_marker marker;
    ASSERT_TRUE(cdbr_marker(reader, marker));
    EXPECT_EQ(marker.version, db_version);
    EXPECT_EQ(marker.entries, std::size(in_order));
    EXPECT_GE(marker.built_sec, before);
    EXPECT_LE(marker.built_sec, after);
    struct stat st;
    ASSERT_EQ(stat(text.c_str(), &st), 0);
    EXPECT_EQ(std::string(marker.source.path, marker.source.path_len), text);
    EXPECT_EQ(marker.source.dev, uint64_t(st.st_dev));
    EXPECT_EQ(marker.source.ino, uint64_t(st.st_ino));
    EXPECT_EQ(marker.source.size, uint64_t(st.st_size));
    EXPECT_EQ(marker.source.mtime_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(marker.source.mtime_nsec, uint32_t(st.st_mtim.tv_nsec));
    EXPECT_EQ(marker.source.ctime_sec, st.st_ctim.tv_sec);
    EXPECT_EQ(marker.source.ctime_nsec, uint32_t(st.st_ctim.tv_nsec));
}

// Every record of a database by its key: where it lies and its value.
struct located {
    uint32_t pos;
    std::string value;
};
std::map<std::string, located> records_of(const std::string &db) {
    cdbr reader{};
    std::map<std::string, located> records;
    if (_cdbr_open(&reader, db.c_str(), 1) != 0 || !cdbr_read_whole(reader)) return records;
    _cdbr_walk(
        &reader,
        [](void *context, const void *key, uint32_t keylen, const void *value, uint32_t vlen,
           uint32_t pos) {
            (*static_cast<std::map<std::string, located> *>(
                context))[std::string(static_cast<const char *>(key), keylen)] = {
                pos, std::string(static_cast<const char *>(value), vlen)};
            return 0;
        },
        &records);
    _cdbr_close(&reader);
    return records;
}

std::string name_key(const char *name, const char *proto) {
    unsigned char key[name_key_max];
    return std::string(reinterpret_cast<char *>(key), make_name_key(name, proto, key));
}

std::string port_key(unsigned port, const char *proto) {
    unsigned char key[port_key_max];
    return std::string(reinterpret_cast<char *>(key),
                       make_port_key(htons(uint16_t(port)), proto, key));
}

// Nine entries, nine values: each stored under its port key with its
// protocol, or under its order key for the one that repeats a port and
// protocol, and copied under the port key without protocol for the first
// entry of a port; every other key holds a reference.
TEST_F(Compiled, EachEntryIsStoredOnceAndItsOtherKeysReferToIt) {
    auto records = records_of(db);
    ASSERT_FALSE(records.empty());
    size_t values = 0;
    for (const auto &[key, record] : records) {
        if (key == marker_key_bytes()) continue;
        db_key parsed;
        ASSERT_TRUE(parse_key(reinterpret_cast<const unsigned char *>(key.data()),
                              uint32_t(key.size()), parsed));
        if (record.value.size() == reference_size) continue;
        // 00, 0, the port: the port key without protocol.
        if (key.size() == 4 && key[0] == 0 && key[1] == 0) continue;
        values++;
        EXPECT_TRUE(parsed.kind == db_key_kind::port || parsed.kind == db_key_kind::order);
    }
    EXPECT_EQ(values, std::size(in_order));
    EXPECT_EQ(records.at(port_key(22, nullptr)).value, records.at(port_key(22, "tcp")).value);
    EXPECT_EQ(records.at(port_key(7, nullptr)).value, records.at(port_key(7, "tcp")).value);
    EXPECT_EQ(records.at(name_key("again", "tcp")).value.size(), reference_size);
}

// A reference is followed only to the record it was written for: one that
// leads to another sound entry (here the second entry named "echo", which a
// lookup by that name would take as an answer), one moved under another key,
// one that leads to a reference or out of the records, gives no entry.
TEST_F(Compiled, ADamagedReferenceGivesNoEntryNeverAnotherOne) {
    auto records = records_of(db);
    const std::string echo = name_key("echo", nullptr);
    const uint32_t echo_udp = records.at(port_key(7, "udp")).pos;
    auto reference = [&](uint32_t pos) {
        unsigned char r[reference_size];
        encode_reference(reinterpret_cast<const unsigned char *>(echo.data()),
                         uint32_t(echo.size()), pos, r);
        return std::string(reinterpret_cast<char *>(r), reference_size);
    };
    std::string sound = records.at(echo).value;
    std::string moved = sound;
    for (int i = 0; i < 4; ++i) moved[size_t(i)] = char(echo_udp >> (8 * i));
    struct Case {
        const char *what;
        std::string value;
    } cases[] = {
        {"pointed at another entry named echo", moved},
        {"another key's reference", records.at(name_key("ping", "udp")).value},
        {"leading to a reference", reference(records.at(name_key("ssh", "tcp")).pos)},
        {"leading into the table of tables", reference(100)},
        {"leading past the records", reference(uint32_t(read_file(db).size()) - 4)},
    };
    _cdbr_close(&reader);
    const std::string original = read_file(db);
    const uint32_t at = records.at(echo).pos + 8 + uint32_t(echo.size());
    for (const Case &c : cases) {
        std::string bytes = original;
        bytes.replace(at, reference_size, c.value);
        write_file(db, bytes);
        ASSERT_EQ(_cdbr_open(&reader, db.c_str(), 0), 0);
        EXPECT_EQ(by_name("echo", nullptr), "damaged") << c.what;
        _cdbr_close(&reader);
        servent_state state{};
        state.db_path = db.c_str();
        EXPECT_EQ(lookup_name(state, "echo", nullptr), "-") << c.what;
        EXPECT_EQ(lookup_name(state, "echo", "udp"), "echo 7/udp ping") << c.what;
    }
    write_file(db, original);
    ASSERT_EQ(_cdbr_open(&reader, db.c_str(), 0), 0);
    EXPECT_EQ(by_name("echo", nullptr), "echo 7/tcp ping");
}

// A reference made anew, checksum and all, for a record whose entry lacks
// the name it is stored under (a crafted file) gives no entry, with
// EBADMSG, at every lookup of a state that keeps the file open, not only
// at the first: an entry is taken unchecked only once it was found to
// answer the key of the record that leads to it.  A sound name looked up
// between them answers each time.
TEST_F(Compiled, AReferenceToAnEntryWithoutTheNameGivesNoEntryAtEveryLookup) {
    auto records = records_of(db);
    const std::string echo = name_key("echo", nullptr);
    unsigned char r[reference_size];
    encode_reference(reinterpret_cast<const unsigned char *>(echo.data()), uint32_t(echo.size()),
                     records.at(port_key(22, "tcp")).pos, r);
    std::string bytes = read_file(db);
    bytes.replace(records.at(echo).pos + 8 + echo.size(), reference_size,
                  reinterpret_cast<const char *>(r), reference_size);
    write_file(db, bytes);
    servent_state state{};
    state.db_path = db.c_str();
    state.flags = SERVENT_KEEPOPEN;
    for (int round = 0; round < 3; ++round) {
        errno = 0;
        EXPECT_EQ(lookup_name(state, "echo", nullptr), "-") << round;
        EXPECT_EQ(errno, EBADMSG) << round;
        EXPECT_EQ(lookup_name(state, "again", "tcp"), "repeat 22/tcp again ssh") << round;
    }
    _endservent_r(&state);
}

TEST(SourceIdentity, IsAbsoluteForARelativePathAndNoneForAPipe) {
    TempDir dir;
    write_file(dir.file("services"), services);
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    int fd = open("services", O_RDONLY);
    db_source source;
    bool identified = source_identity(fd, "services", source);
    close(fd);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(identified);
    EXPECT_EQ(std::string(source.path), dir.file("services"));

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_TRUE(source_identity(pipe_fds[0], "-", source));
    EXPECT_EQ(source.path_len, 0u);
    EXPECT_EQ(source.ino, 0u);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// Every key the builder makes reads back as what it stands for; bytes whose
// lengths do not add up are no key.
TEST(Keys, ReadBackAsWhatTheyStandFor) {
    auto text = [](const unsigned char *s, uint32_t n) {
        return std::string(reinterpret_cast<const char *>(s), n);
    };
    unsigned char port[port_key_max], name[name_key_max], order[order_key_size];
    db_key k;
    ASSERT_TRUE(parse_key(port, make_port_key(htons(443), "tcp", port), k));
    EXPECT_EQ(k.kind, db_key_kind::port);
    EXPECT_EQ(k.port, 443u);
    EXPECT_EQ(text(k.proto, k.proto_len), "tcp");
    ASSERT_TRUE(parse_key(port, make_port_key(htons(65535), nullptr, port), k));
    EXPECT_EQ(k.port, 65535u);
    EXPECT_EQ(k.proto_len, 0u);
    ASSERT_TRUE(parse_key(name, make_name_key("https", "udp", name), k));
    EXPECT_EQ(k.kind, db_key_kind::name);
    EXPECT_EQ(text(k.name, k.name_len), "https");
    EXPECT_EQ(text(k.proto, k.proto_len), "udp");
    ASSERT_TRUE(parse_key(name, make_name_key(std::string(255, 'n').c_str(), nullptr, name), k));
    EXPECT_EQ(k.name_len, 255u);
    EXPECT_EQ(k.proto_len, 0u);
    make_order_key(0x01020304, order);
    ASSERT_TRUE(parse_key(order, order_key_size, k));
    EXPECT_EQ(k.kind, db_key_kind::order);
    EXPECT_EQ(k.index, 0x01020304u);
    ASSERT_TRUE(parse_key(marker_key, marker_key_size, k));
    EXPECT_EQ(k.kind, db_key_kind::marker);

    const std::string no_keys[] = {
        "",
        std::string("\x00\x03\x00\x50tc", 6),   // protocol shorter than said
        std::string("\x00\x01\x00\x50tc", 6),   // longer
        std::string("\x00\x00\x50", 3),         // no room for the port
        std::string("\x01\x00\x00", 3),         // empty name
        std::string("\x01\x03ssh\x01", 6),      // protocol missing
        std::string("\x01\x05ssh\x00", 6),      // name past the end
        std::string("\x02\x00\x00\x01", 4),     // order key too short
        std::string("\x03servd", 6),            // not the marker
        std::string("\x04\x00\x00\x00\x00", 5), // no kind
    };
    for (const std::string &bytes : no_keys)
        EXPECT_FALSE(parse_key(reinterpret_cast<const unsigned char *>(bytes.data()),
                               uint32_t(bytes.size()), k))
            << testing::PrintToString(bytes);
}

// First-wins keys are checked against the records written, in the buffer
// or already in the file, so keys of equal hash are told apart and a key
// added again is found however long ago it was written.
// Hosts without 128-bit numbers fold the product of 32-bit halves; it must
// be the same product.
TEST(Hash, TheFoldOfHalvesIsTheFoldOfTheWholeProduct) {
    const uint64_t edges[] = {0, 1, 0xffffffffu, 0x100000000u, ~uint64_t(0), 0x8000000000000000u};
    for (uint64_t a : edges)
        for (uint64_t b : edges) EXPECT_EQ(db_fold_halves(a, b), db_fold(a, b)) << a << " " << b;
    uint64_t x = 0x243f6a8885a308d3u;
    for (int i = 0; i < 1000; ++i, x = x * 6364136223846793005u + 1442695040888963407u)
        ASSERT_EQ(db_fold_halves(x, x >> 7 ^ x << 9), db_fold(x, x >> 7 ^ x << 9)) << x;
}

// Each table is laid out so that every key lies within one read of slots
// (db_slot_batch) from its start slot, without wrapping round the table's
// end: a one-call hit reads its slots once.  Tables of some 400 records, as
// nmap's file gives, often have a key that wraps at their first size.
TEST(Writer, EveryKeyLiesWithinOneReadOfItsStartSlot) {
    TempDir dir;
    std::string path = dir.file("db");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const uint64_t seed = 7;
    {
        db_writer writer(fd, seed);
        auto u = [](const std::string &s) {
            return reinterpret_cast<const unsigned char *>(s.data());
        };
        std::string marker = marker_key_bytes(), value = marker_value_bytes();
        ASSERT_TRUE(
            writer.add(u(marker), uint32_t(marker.size()), u(value), uint32_t(value.size())));
        for (int i = 0; i < 100000; ++i) {
            std::string key = "key-" + std::to_string(i);
            ASSERT_TRUE(writer.add(u(key), uint32_t(key.size()), u(key), uint32_t(key.size())));
        }
        ASSERT_TRUE(writer.finish());
    }
    close(fd);
    std::string file = read_file(path);
    auto number = [&](size_t at) {
        return db_number(reinterpret_cast<const unsigned char *>(file.data() + at));
    };
    uint32_t keys = 0;
    for (uint32_t t = 0; t < 256; ++t) {
        uint32_t table = number(8 * t), slots = number(8 * t + 4);
        for (uint32_t i = 0; i < slots; ++i) {
            uint32_t pos = number(table + 8 * i + 4);
            if (pos == 0) continue;
            const auto *key = reinterpret_cast<const unsigned char *>(file.data() + pos + 8);
            uint32_t start = db_first_slot(db_hash(seed, key, number(pos)), slots);
            ASSERT_GE(i, start) << "table " << t << " wraps";
            ASSERT_LT(i - start, db_slot_batch) << "table " << t;
            keys++;
        }
    }
    EXPECT_EQ(keys, 100001u);
}

TEST(Writer, AddFirstKeepsTheFirstRecordOfEachKey) {
    TempDir dir;
    std::string path = dir.file("db");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto u = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
    std::vector<std::string> keys = {std::string("\xf1\x45\xb8\x09", 4),
                                     std::string("\xe2\xf3\x07\xd0", 4)}; // equal hashes
    for (int i = 0; i < 3000; ++i)
        keys.push_back((i % 3 == 0 ? std::string(400, 'L') : "") + "key-" + std::to_string(i));
    {
        db_writer writer(fd, 0);
        std::string marker = marker_key_bytes(), value = marker_value_bytes();
        ASSERT_TRUE(
            writer.add(u(marker), uint32_t(marker.size()), u(value), uint32_t(value.size())));
        for (uint32_t i = 0; i < keys.size(); ++i) {
            uint32_t earlier = 0;
            std::string value = "first " + std::to_string(i);
            ASSERT_EQ(writer.add_first(u(keys[i]), uint32_t(keys[i].size()), u(value),
                                       uint32_t(value.size()), earlier),
                      db_writer::first::added)
                << i;
        }
        for (uint32_t i = 0; i < keys.size(); ++i) {
            uint32_t earlier = 0;
            ASSERT_EQ(writer.add_first(u(keys[i]), uint32_t(keys[i].size()), u(std::string("x")), 1,
                                       earlier),
                      db_writer::first::present)
                << i;
            EXPECT_EQ(earlier, i + 1); // after the marker
            unsigned char key[512];
            uint32_t keylen = 0;
            ASSERT_TRUE(writer.key_of(earlier, key, sizeof key, keylen));
            EXPECT_EQ(std::string(reinterpret_cast<char *>(key), keylen), keys[i]);
        }
        ASSERT_TRUE(writer.finish());
    }
    close(fd);
    cdbr reader{};
    ASSERT_EQ(_cdbr_open(&reader, path.c_str(), 1), 0);
    for (uint32_t i = 0; i < keys.size(); ++i) {
        const void *value;
        uint32_t length;
        ASSERT_EQ(_cdbr_find(&reader, keys[i].data(), uint32_t(keys[i].size()), &value, &length),
                  0);
        EXPECT_EQ(std::string(static_cast<const char *>(value), length),
                  "first " + std::to_string(i));
    }
    _cdbr_close(&reader);
}

// The format addresses 4 GiB; the limit the writer checks is a parameter so
// that its edge is reached with a small file.
TEST(SizeLimit, TheFileMayReachTheLimitButNotPassIt) {
    TempDir dir;
    write_file(dir.file("services"), services);
    std::string db = dir.file("db");
    // The slots of a table are rounded up, so the size depends a little on
    // how the seed spreads the keys over the tables: one seed throughout.
    const uint64_t seed = build_seed();
    ASSERT_EQ(write_services_db(dir.file("services"), db, db_size_max, seed), 0);
    struct stat st;
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    uint64_t size = uint64_t(st.st_size);

    EXPECT_EQ(write_services_db(dir.file("services"), db, size, seed), 0);
    EXPECT_EQ(write_services_db(dir.file("services"), db, size - 1, seed), db_too_large);
    EXPECT_EQ(write_services_db(dir.file("services"), db, 2100, seed), db_too_large);
    EXPECT_STREQ(describe_write_error(db_too_large),
                 "the database would exceed the format's 4 GiB");
    EXPECT_STREQ(describe_write_error(ENOSPC), strerror(ENOSPC));
}

// A key that a lookup would give up before reaching makes the build fail:
// one record of a hash too many to compare, or a key too far from its start
// slot, here keys crafted against the seed they are built with.  With a
// seed of its own, the crafted file answers every name from the database.
TEST(Crowding, NoKeyIsWrittenBeyondTheProbeLimits) {
    TempDir dir;
    std::string path = dir.file("db");
    auto u = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
    for (uint32_t copies : {db_probe_records_max, db_probe_records_max + 1}) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        db_writer writer(fd, 0);
        for (uint32_t i = 0; i < copies; ++i) ASSERT_TRUE(writer.add(u("key"), 3, u("v"), 1));
        EXPECT_EQ(writer.finish(), copies == db_probe_records_max) << copies;
        EXPECT_EQ(writer.error(), copies == db_probe_records_max ? 0 : db_crowded);
        close(fd);
    }

    crowded_file crowded = crowded_services(0);
    write_file(dir.file("services"), crowded.text);
    EXPECT_EQ(write_services_db(dir.file("services"), path, db_size_max, 0), db_crowded);
    EXPECT_STREQ(describe_write_error(db_crowded),
                 "a key would lie beyond the lookups' probe limits (keys crafted to collide?)");

    ASSERT_EQ(write_services_db(dir.file("services"), path), 0);
    servent_state state{};
    state.db_path = path.c_str();
    state.flags = SERVENT_KEEPOPEN;
    for (size_t i = 0; i < crowded.names.size(); ++i)
        ASSERT_EQ(lookup_name(state, crowded.names[i].c_str(), "tcp"),
                  crowded.names[i] + " " + std::to_string(i + 1) + "/tcp");
    _endservent_r(&state);
}

} // namespace
} // namespace servdb::test
