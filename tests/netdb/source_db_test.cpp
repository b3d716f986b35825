// SPDX-License-Identifier: MIT
// Which database the library takes: only a services database of this
// format says so in its marker record, and anything else, an old database
// without one, a file of zeros, gives way to the text file, for lookups by
// port and by name alike.  And a database kept open is checked once.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netdb/compile/writer.h"
#include "netdb/db/format.h"
#include "netdb/db/marks.h"
#include "netdb/db/reader.h"
#include "netdb/db/reference.h"
#include "netdb/db/value.h"
#include "netdb/source.h"
#include "netdb/source_db.h"
#include "netdb/source_text.h"
#include "netdb/sources.h"
#include "netdb/state.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/marker.h"
#include "support/services_db.h"
#include "support/sources.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

const char *const services = "ssh 22/tcp\n"
                             "http 80/tcp www\n"
                             "domain 53/udp dns\n";

// A database as builders before the marker wrote it: the port keys and no
// marker record.
void write_old_database(const std::string &text, const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    db_writer writer(fd, 0);
    servent_state state{};
    state.file_path = text.c_str();
    _setservent_r(0, &state);
    servent entry{};
    while (_servent_getline(&state) != -1) {
        if (parse_servent_line(state, entry) != line_status::entry) continue;
        unsigned char value[SERVENT_VALUE_MAX], key[SERVENT_KEY_MAX];
        uint32_t length = encode_servent(entry, value);
        for (const char *proto :
             {static_cast<const char *>(entry.s_proto), static_cast<const char *>(nullptr)})
            ASSERT_TRUE(writer.add(key, make_port_key(entry.s_port, proto, key), value, length));
    }
    _servent_close(&state);
    ASSERT_TRUE(writer.finish());
    close(fd);
}

class Fallback : public ::testing::Test {
  protected:
    void SetUp() override { write_file(text, services); }
    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
};

TEST_F(Fallback, WhatIsNotAServicesDatabaseGivesWayToTheFile) {
    const struct {
        const char *name;
        std::function<void(const std::string &)> make;
    } cases[] = {
        {"old database", [&](const std::string &p) { write_old_database(text, p); }},
        {"zeros", [](const std::string &p) { write_file(p, std::string(4096, '\0')); }},
        {"sparse", [](const std::string &p) { write_file(p, ""), truncate(p.c_str(), 1 << 20); }},
    };
    for (const auto &c : cases)
        for (uint32_t keep : {0u, SERVENT_KEEPOPEN}) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", kept open" : ""));
            c.make(db);
            cdbr reader{};
            EXPECT_EQ(_cdbr_open(&reader, db.c_str(), 0), -1);
            EXPECT_EQ(errno, cdbr_not_a_database);
            servent_state state{};
            state.db_path = db.c_str();
            state.file_path = text.c_str();
            state.flags = keep;
            EXPECT_EQ(lookup(state, 80, "tcp"), "http 80/tcp www");
            EXPECT_EQ(lookup_name(state, "dns", nullptr), "domain 53/udp dns");
            EXPECT_EQ(lookup_name(state, "www", "tcp"), "http 80/tcp www");
            EXPECT_EQ(db_error(state), cdbr_not_a_database);
            EXPECT_EQ(enumerate(state).size(), 3u);
            _endservent_r(&state);
        }
}

// The mark of the value a kept-open state holds under `key`: set once the
// value has been checked whole.
bool value_marked(servent_state &state, const unsigned char *key, uint32_t keylen) {
    const void *value;
    uint32_t length;
    return _cdbr_find(&servdb::priv(&state)->_cdbr, key, keylen, &value, &length) == cdbr_found &&
           cdbr_checked(servdb::priv(&state)->_cdbr, value);
}

TEST_F(Fallback, AValueKeptOpenIsCheckedOnceAndADamagedValueStillRefused) {
    write_services_db(text, db);
    unsigned char key[port_key_max];
    uint32_t keylen = make_port_key(htons(22), "tcp", key);
    servent_state state{};
    state.db_path = db.c_str();
    state.flags = SERVENT_KEEPOPEN;
    ASSERT_EQ(_setservent_r(1, &state), 0);
    EXPECT_FALSE(value_marked(state, key, keylen)) << "nothing checked at open";
    ASSERT_EQ(lookup(state, 22, "tcp"), "ssh 22/tcp");
    EXPECT_TRUE(value_marked(state, key, keylen)) << "checked by its first lookup";
    EXPECT_EQ(lookup(state, 22, "tcp"), "ssh 22/tcp");
    _endservent_r(&state);

    // A byte of every value of 53/udp changed (where the key is not the
    // name): the other entries still answer.
    std::string bytes;
    {
        std::ifstream in(db, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    size_t changed = 0;
    for (size_t at = bytes.find("dns"); at != std::string::npos; at = bytes.find("dns", at + 1))
        if (bytes[at - 1] == '\0' && bytes[at + 3] == '\0') bytes[at] = 'D', ++changed;
    ASSERT_GT(changed, 0u);
    write_file(db, bytes);
    state = servent_state{};
    state.db_path = db.c_str();
    state.flags = SERVENT_KEEPOPEN;
    EXPECT_EQ(lookup(state, 22, "tcp"), "ssh 22/tcp");
    for (int again = 0; again < 2; ++again) { // a refused value is not marked
        EXPECT_EQ(lookup(state, 53, "udp"), "-");
        EXPECT_EQ(lookup(state, 53, nullptr), "-");
        EXPECT_EQ(lookup_name(state, "domain", nullptr), "-");
    }
    keylen = make_port_key(htons(53), "udp", key);
    EXPECT_FALSE(value_marked(state, key, keylen));
    _endservent_r(&state);
}

// The reference a kept-open state holds under `key`, where the cache holds
// it; null when none is found.
const void *reference_of(servent_state &state, const unsigned char *key, uint32_t keylen) {
    const void *value;
    uint32_t length;
    cdbr &db = servdb::priv(&state)->_cdbr;
    if (_cdbr_find(&db, key, keylen, &value, &length) != cdbr_found) return nullptr;
    return length == reference_size && cdbr_in_cache(db, value, length) ? value : nullptr;
}

// The references under name keys, with and without protocol: resolved by
// the first lookup, each later one taking the entry without resolving
// again, which must be the same entry; a damaged reference is refused at
// each lookup and never marked.
TEST_F(Fallback, AReferenceKeptOpenIsResolvedOnceAndADamagedOneStillRefused) {
    write_services_db(text, db);
    unsigned char any_key[name_key_max], udp_key[name_key_max];
    const struct {
        const unsigned char *key;
        uint32_t keylen;
        std::function<std::string(servent_state &)> look;
        std::string entry;
    } cases[] = {
        {any_key, make_name_key("www", nullptr, any_key),
         [](servent_state &s) { return lookup_name(s, "www", nullptr); }, "http 80/tcp www"},
        {udp_key, make_name_key("dns", "udp", udp_key),
         [](servent_state &s) { return lookup_name(s, "dns", "udp"); }, "domain 53/udp dns"},
    };
    std::vector<uint32_t> at; // where each reference lies in the file
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        servent_state state{};
        state.db_path = db.c_str();
        state.flags = SERVENT_KEEPOPEN;
        ASSERT_EQ(_setservent_r(1, &state), 0);
        const void *reference = reference_of(state, c.key, c.keylen);
        ASSERT_NE(reference, nullptr);
        const cdbr &reader = servdb::priv(&state)->_cdbr;
        at.push_back(uint32_t(static_cast<const unsigned char *>(reference) - reader._map));
        EXPECT_FALSE(cdbr_resolved(reader, reference)) << "nothing resolved at open";
        EXPECT_EQ(c.look(state), c.entry);
        EXPECT_TRUE(cdbr_resolved(reader, reference)) << "resolved by its first lookup";
        EXPECT_EQ(c.look(state), c.entry);
        _endservent_r(&state);
    }

    // A byte of each reference's checksum changed.
    std::string bytes;
    {
        std::ifstream in(db, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (uint32_t a : at) bytes[a + 4] = char(bytes[a + 4] ^ 1);
    write_file(db, bytes);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        servent_state state{};
        state.db_path = db.c_str();
        state.flags = SERVENT_KEEPOPEN;
        EXPECT_EQ(lookup(state, 22, "tcp"), "ssh 22/tcp");
        for (int again = 0; again < 2; ++again) EXPECT_EQ(c.look(state), "-");
        const void *reference = reference_of(state, c.key, c.keylen);
        ASSERT_NE(reference, nullptr);
        EXPECT_FALSE(cdbr_resolved(servdb::priv(&state)->_cdbr, reference));
        _endservent_r(&state);
    }
}

// Slots that all lead to one record: the record answers its key, kept open
// as for one call.
TEST_F(Fallback, SlotsLeadingToOneRecordStillAnswerTheirKey) {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("alias-" + std::string(20, char('a' + i)));
    std::vector<char *> aliases;
    for (std::string &n : names) aliases.push_back(n.data());
    aliases.push_back(nullptr);
    servent entry{const_cast<char *>("ssh"), aliases.data(), htons(22), const_cast<char *>("tcp")};
    unsigned char value[SERVENT_VALUE_MAX], key[SERVENT_KEY_MAX];
    uint32_t vlen = encode_servent(entry, value), klen = make_port_key(htons(22), "tcp", key);
    ASSERT_GT(vlen, 500u);

    auto pack = [](uint32_t n) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[size_t(i)] = char(n >> (8 * i));
        return b;
    };
    std::string file(_CDBR_HEADSIZE, '\0');
    std::string marker_key = marker_key_bytes(), marker = marker_value_bytes();
    file += pack(uint32_t(marker_key.size())) + pack(uint32_t(marker.size())) + marker_key + marker;
    uint32_t record = uint32_t(file.size());
    file += pack(klen) + pack(vlen) + std::string(reinterpret_cast<char *>(key), klen) +
            std::string(reinterpret_cast<char *>(value), vlen);
    uint32_t h = db_hash(0, key, klen), table = uint32_t(file.size()), slots = 64;
    for (uint32_t i = 0; i < slots; ++i) file += pack(h) + pack(record);
    file.replace(8 * (h & 255), 8, pack(table) + pack(slots));
    write_file(db, file);

    for (unsigned keep : {0u, SERVENT_KEEPOPEN}) {
        servent_state state{};
        state.db_path = db.c_str();
        state.flags = keep;
        EXPECT_EQ(lookup(state, 22, "tcp").substr(0, 11), "ssh 22/tcp ");
        EXPECT_EQ(lookup(state, 22, "tcp").substr(0, 11), "ssh 22/tcp ");
        _endservent_r(&state);
    }
}

} // namespace
} // namespace servdb::test
