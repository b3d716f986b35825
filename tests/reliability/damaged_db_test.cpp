// SPDX-License-Identifier: MIT
// A small database damaged in every way one cut or one byte can damage it:
// every truncation from nothing to its full size, and every byte set to
// five other values.  Each damaged file is opened by the reader mapped and
// unmapped and looked up through getservbyport_r opened per lookup and kept
// open, for every key the intact database held.  A lookup gives nothing or
// the exact entry it gave before, never another; what the reader hands out
// lies inside the file; and neither a descriptor nor a mapping is left
// behind by any of the opens, the refused ones included.  Under
// AddressSanitizer this also shows that no read leaves the reader's buffers.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/db/value.h"
#include "netdb/source_db.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/stored.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

const char *const services = "echo 7/tcp ping\n"
                             "echo 7/udp ping\n"
                             "ssh 22/tcp\n"
                             "domain 53/udp dns\n"
                             "domain 53/tcp dns\n"
                             "http 80/tcp www www-http\n";

struct key_case {
    unsigned port;
    const char *proto;
    std::string expected; // the intact database's answer
};

// Mappings of files under `dir`: a mapped database left behind shows here,
// as the allocator's own mappings do not.
size_t mappings_under(const std::string &dir) {
    std::ifstream in("/proc/self/maps");
    size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(dir) != std::string::npos;
    return count;
}

size_t open_descriptors() {
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

class DamagedDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        write_services(text, services, db);
        {
            std::ifstream in(db, std::ios::binary);
            intact.assign(std::istreambuf_iterator<char>(in), {});
        }
        for (unsigned port : {7u, 22u, 53u, 80u, 81u})
            for (const char *proto : {static_cast<const char *>(nullptr), "tcp", "udp"}) {
                servent_state state{};
                state.db_path = db.c_str();
                keys.push_back({port, proto, lookup(state, port, proto)});
            }
        descriptors = open_descriptors();
        mappings = mappings_under(dir.path().string());
    }

    void TearDown() override {
        EXPECT_EQ(open_descriptors(), descriptors) << "a descriptor was left open";
        EXPECT_EQ(mappings_under(dir.path().string()), mappings) << "a mapping was left behind";
        if (files > 0)
            std::printf("%zu damaged files, %zu lookups: %zu exact, %zu nothing\n", files,
                        exact + none, exact, none);
    }

    // Probes the file as it is now, each key every way, and counts answers.
    void probe(const std::string &what) {
        ++files;
        for (int map : {0, 1}) probe_reader(map, what);
        for (uint32_t flags : {0u, SERVENT_KEEPOPEN}) {
            // Opened per lookup, one state serves every file in turn, as a
            // caller's does while the file changes under it.
            servent_state fresh{};
            servent_state &state = flags ? fresh : reused;
            state.db_path = db.c_str();
            state.flags = flags;
            for (const key_case &k : keys) {
                std::string found = lookup(state, k.port, k.proto);
                if (found == "-") {
                    ++none;
                    continue;
                }
                ++exact;
                ASSERT_EQ(found, k.expected)
                    << what << ", " << k.port << "/" << (k.proto ? k.proto : "(any)");
            }
            _endservent_r(&state);
        }
    }

    // The reader hands out a value only from inside the file, and one that
    // decodes to nothing or to the right entry.
    void probe_reader(int map, const std::string &what) {
        cdbr reader{};
        if (_cdbr_open(&reader, db.c_str(), map) != 0) return;
        for (const key_case &k : keys) {
            unsigned char key[SERVENT_KEY_MAX];
            uint32_t keylen = make_port_key(htons(uint16_t(k.port)), k.proto, key);
            const void *value;
            uint32_t length;
            if (_cdbr_find(&reader, key, keylen, &value, &length) != 0) continue;
            if (map) {
                auto *v = static_cast<const unsigned char *>(value);
                ASSERT_TRUE(v >= reader._map + _CDBR_HEADSIZE &&
                            v + length <= reader._map + reader._size)
                    << what << ": a value outside the file";
            }
            static servent_state state;
            servent entry{};
            servent *decoded = _servent_parsedb(&state, &entry, value, length);
            if (decoded) {
                ASSERT_EQ(entry_line(decoded), k.expected) << what;
            }
        }
        _cdbr_close(&reader);
    }

    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    std::string intact;
    std::vector<key_case> keys;
    size_t descriptors = 0, mappings = 0;
    size_t files = 0, exact = 0, none = 0;
    servent_state reused{};
};

// Ten keys with an entry (7, 53: any, tcp, udp; 22, 80: any, tcp) and five
// without, every one of which a damaged file must answer alike or not at all.
TEST_F(DamagedDatabase, IntactAnswersEveryKeyItHolds) {
    size_t held = 0;
    for (const key_case &k : keys) held += k.expected != "-";
    EXPECT_EQ(held, 10u);
    EXPECT_LT(intact.size(), 6144u) << "a handful of entries";
}

TEST_F(DamagedDatabase, EveryTruncation) {
    for (size_t size = 0; size <= intact.size(); ++size) {
        write_file(db, intact.substr(0, size));
        probe("cut to " + std::to_string(size) + " bytes");
        if (HasFatalFailure()) return;
    }
}

TEST_F(DamagedDatabase, EverySingleByteChange) {
    int fd = open(db.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (size_t at = 0; at < intact.size(); ++at) {
        unsigned char was = static_cast<unsigned char>(intact[at]);
        // Bit 5 turns a letter into its other case: a value that still
        // decodes, with another name, which only its checksum tells.
        for (unsigned char to : {0x00, 0xff, was ^ 0x01, was ^ 0x20, was ^ 0x80}) {
            if (to == was) continue;
            ASSERT_EQ(pwrite(fd, &to, 1, off_t(at)), 1);
            probe("byte " + std::to_string(at) + " set to " + std::to_string(to));
            if (HasFatalFailure()) return;
        }
        ASSERT_EQ(pwrite(fd, &was, 1, off_t(at)), 1);
    }
    close(fd);
}

// Kept open, the database is read a page at a time as lookups touch it,
// into memory of the reader's own.  Whatever is then done to the file in
// place (cut short, which would fault a mapping of the file, emptied or
// rewritten with other bytes), a lookup gives the intact file's answer or
// none, never another, and nothing faults; what the first lookup read still
// answers as before.  A file renamed over it changes nothing: the reader
// still reads the file it opened.
TEST_F(DamagedDatabase, FileChangedWhileKeptOpen) {
    const struct {
        const char *what;
        std::string bytes;
        bool renamed;
    } changes[] = {
        {"emptied", "", false},
        {"cut to its table of tables", intact.substr(0, 2048), false},
        {"cut in half", intact.substr(0, intact.size() / 2), false},
        {"rewritten with zeros", std::string(intact.size(), '\0'), false},
        {"rewritten with other bytes", std::string(intact.size(), '\xa5'), false},
        {"replaced by zeros", std::string(intact.size(), '\0'), true},
    };
    for (const auto &change : changes) {
        write_file(db, intact);
        servent_state state{};
        state.db_path = db.c_str();
        state.flags = SERVENT_KEEPOPEN;
        cdbr reader{};
        ASSERT_EQ(_cdbr_open(&reader, db.c_str(), 1), 0);
        ASSERT_EQ(lookup(state, 22, "tcp"), "ssh 22/tcp");
        if (change.renamed) {
            write_file(db + ".new", change.bytes);
            ASSERT_EQ(rename((db + ".new").c_str(), db.c_str()), 0);
        } else {
            // In place: the same inode, as `: > db` or `cp new db` leave it.
            std::ofstream out(db, std::ios::binary | std::ios::trunc);
            out << change.bytes;
        }
        EXPECT_EQ(lookup(state, 22, "tcp"), "ssh 22/tcp") << change.what;
        for (const key_case &k : keys) {
            std::string got = lookup(state, k.port, k.proto);
            if (change.renamed || got != "-") {
                EXPECT_EQ(got, k.expected)
                    << change.what << ", " << k.port << "/" << (k.proto ? k.proto : "(any)");
            }
            unsigned char key[SERVENT_KEY_MAX];
            uint32_t keylen = make_port_key(htons(uint16_t(k.port)), k.proto, key);
            const void *value;
            uint32_t length;
            int found = _cdbr_find(&reader, key, keylen, &value, &length);
            if (change.renamed) {
                EXPECT_EQ(found == cdbr_found, k.expected != "-") << change.what;
            }
            if (found == cdbr_found) {
                EXPECT_NE(k.expected, "-") << change.what << ": a value the file never had";
            }
        }
        _cdbr_close(&reader);
        _endservent_r(&state);
    }
}

// A lookup that meets damage gives no entry and says so with EBADMSG; a
// miss, a hit and a lookup that meets none leave errno as it was.  Each
// damage spoils one byte: the checksum of the entry that 22/tcp and the
// name ssh lead to, or of the reference under the name ssh alone.
TEST(Damage, IsReportedAsEBADMSG) {
    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    ASSERT_EQ(write_services(text, services, db), 0);
    unsigned char port_key[port_key_max], name_key[name_key_max];
    uint32_t port_keylen = make_port_key(htons(22), "tcp", port_key);
    uint32_t name_keylen = make_name_key("ssh", nullptr, name_key);
    const struct {
        const char *what;
        std::pair<size_t, uint32_t> value; // the value whose last byte is spoilt
        bool port_damaged;
    } cases[] = {
        {"entry", stored_at(db, port_key, port_keylen), true},
        {"reference", stored_at(db, name_key, name_keylen), false},
    };
    const std::string intact = read_file(db);
    for (const auto &c : cases) {
        ASSERT_GT(c.value.first, 0u) << c.what;
        std::string damaged = intact;
        damaged[c.value.first + c.value.second - 1] ^= 0x20;
        write_file(db, damaged);
        for (uint32_t flags : {0u, SERVENT_KEEPOPEN}) {
            servent_state state{};
            state.db_path = db.c_str();
            state.flags = flags;
            servent entry{};
            auto by_port = [&](unsigned port, const char *proto) {
                return _getservbyport_r(htons(uint16_t(port)), proto, &entry, &state);
            };
            auto by_name = [&](const char *name) {
                return _getservbyname_r(name, nullptr, &entry, &state);
            };
            const struct {
                const char *query;
                std::function<servent *()> call;
                bool found;
                int error; // errno after the call, ENOTTY standing for "as it was"
            } calls[] = {
                {"22/tcp", [&] { return by_port(22, "tcp"); }, !c.port_damaged,
                 c.port_damaged ? EBADMSG : ENOTTY},
                {"ssh", [&] { return by_name("ssh"); }, false, EBADMSG},
                {"81/tcp", [&] { return by_port(81, "tcp"); }, false, ENOTTY},
                {"nosuch", [&] { return by_name("nosuch"); }, false, ENOTTY},
                {"80/tcp", [&] { return by_port(80, "tcp"); }, true, ENOTTY},
                {"www", [&] { return by_name("www"); }, true, ENOTTY},
            };
            for (const auto &call : calls) {
                errno = ENOTTY;
                servent *found = call.call();
                int error = errno;
                EXPECT_EQ(found != nullptr, call.found) << c.what << ", " << call.query;
                EXPECT_EQ(error, call.error) << c.what << ", " << call.query << ", " << flags;
            }
            _endservent_r(&state);
        }
    }
}

} // namespace
} // namespace servdb::test
